#pragma once

#include "sim/SimOptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint32_t kDefaultWaitSeconds = 300;

struct CliOptions {
    std::string command;
    std::string file;
    bool help = false;
    bool version = false;
    bool yes = false;
    bool trace = false;
    bool json = false; // one JSON document on standard output; the words go to standard error
    bool all = false; // every supported controller present, each in an engine of its own
    std::optional<uint32_t> waitSeconds;
    std::string device;
    std::string journal;           // station: the journal's file
    std::optional<uint32_t> count; // station: ends after this many visits
    bool simulate = false;
    bool simOptionGiven = false;
    SimOptions sim;
};

// The options as given, or why they make no command line.
struct ParsedArgs {
    CliOptions options;
    std::string error;
};

ParsedArgs ParseCliArgs(const std::vector<std::string>& args);

// Whether the command exists and has the file it needs; an error message otherwise.
std::string CheckCommand(const CliOptions& options);

std::string HelpText();
// Its paragraph on where flash's update log goes, as this system places it.
const char* UpdateLogHelp();
