#pragma once

#include "cli/Commands.h"

#include <span>
#include <string>
#include <string_view>

// Every command of the command line: what it is called, what it takes, what
// --help says of it, and what runs it. --help, the argument checks and the
// dispatch read this table and nothing else.
struct CommandSpec {
    std::string_view name;
    std::string_view argument; // "FILE", or empty for none
    std::string_view help;
    int (*run)(CommandContext&);
    bool needsController; // a backend is made, and a simulated bus set up
    bool simulationSummary; // with --simulate, what the simulated controllers saw is told at the end
    bool takesAll;          // --all: every controller present at once
    // Runs until stopped: --json is a line per record as it comes, and a stop is
    // its normal end, so the exit code it gives stands.
    bool runsUntilStopped = false;
};

std::span<const CommandSpec> CommandTable();
// Null for a name that is no command.
const CommandSpec* FindCommand(std::string_view name);
// The "Commands:" lines of --help.
std::string CommandHelp();
// "flash and compare": the commands that take --all.
std::string AllCommands();
