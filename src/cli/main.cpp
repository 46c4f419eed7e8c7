// The command-line front end: wires the real streams, clock and HID backend.

#include "base/Clock.h"
#include "cli/CliEnvironment.h"
#include "cli/linux/StopSignals.h"
#include "hid/linux/HidapiBackend.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    stop_signals::Install();
    const std::vector<std::string> args(argv + 1, argv + argc);
    CliEnvironment env{
        .in = stop_signals::Input(),
        .out = std::cout,
        .err = std::cerr,
        .outIsTerminal = ::isatty(STDOUT_FILENO) != 0,
        .errIsTerminal = ::isatty(STDERR_FILENO) != 0,
        .outMovesCursor = ::isatty(STDOUT_FILENO) != 0,
        .clock = SystemClock::Instance(),
        .exePath = RunningExecutablePath,
        .stateDir = UserStateDirectory,
        .language = {},
        .makeBackend = [] { return std::make_shared<HidapiBackend>(); },
        .fileExists = {},
        .stop = &stop_signals::Request(),
    };
    return stop_signals::RunShielded([&] { return RunCli(args, env); });
}
