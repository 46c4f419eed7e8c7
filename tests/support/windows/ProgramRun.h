#pragma once

// A program in a child process, its standard output and error into one file;
// every wait bounded, a child that outlasts it ended.

#include <filesystem>
#include <string>

namespace program_run {

inline constexpr unsigned kBoundMs = 120000; // Wine's start alone takes seconds, more on a busy machine

struct Outcome {
    int code = -1; // -1: it did not start, or did not end within the bound
    std::string output;
};

// `commandLine` is UTF-8, the program quoted as it needs.
Outcome RunCaptured(const std::string& commandLine, const std::filesystem::path& outputFile,
                    unsigned boundMs = kBoundMs);

} // namespace program_run
