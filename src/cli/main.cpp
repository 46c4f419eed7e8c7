// The command-line front end: wires the real streams, clock and HID backend.

#include "base/Clock.h"
#include "cli/CliEnvironment.h"
#include "hid/linux/HidapiBackend.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    CliEnvironment env{
        .in = std::cin,
        .out = std::cout,
        .err = std::cerr,
        .outIsTerminal = ::isatty(STDOUT_FILENO) != 0,
        .errIsTerminal = ::isatty(STDERR_FILENO) != 0,
        .clock = SystemClock::Instance(),
        .exePath = RunningExecutablePath,
        .stateDir = UserStateDirectory,
        .language = {},
        .makeBackend = [] { return std::make_shared<HidapiBackend>(); },
        .fileExists = {},
    };
    return RunCli(args, env);
}
