#pragma once

#include "sim/SimOptions.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The window's command line, the same on every system: --simulate with the
// --sim-* options of morvane-update, --trace, --help, --version.
struct GuiArgs {
    bool simulate = false;
    bool trace = false;
    bool help = false;
    bool version = false;
    SimOptions sim;
    std::string error;      // set when the arguments do not fit; the program then exits with 2
    bool showUsage = false; // an option the window does not know: the usage follows the error
};

// `args` without the program name.
GuiArgs ParseGuiArgs(const std::vector<std::string>& args);

// For --help, prints `usage` and gives 0; for --version, the program's version and
// the libraries in `builtWith`, and gives 0; for a line that does not fit, prints
// the error (and the usage when it helps) on standard error and gives 2; otherwise
// nothing, and the window opens. `out` and `err` stand for standard output and error.
std::optional<int> AnswerWithoutWindow(const GuiArgs& args, const char* usage,
                                       const std::vector<std::string>& builtWith = {}, std::FILE* out = stdout,
                                       std::FILE* err = stderr);
