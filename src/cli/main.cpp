// The command-line front end: wires the real streams, clock and HID backend.

#include "base/Clock.h"
#include "cli/CliEnvironment.h"
#include "cli/linux/StandardDescriptors.h"
#include "cli/linux/StopSignals.h"
#include "cli/linux/SystemdService.h"
#include "hid/linux/HidapiBackend.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (!standard_descriptors::FillClosed()) {
        std::fputs("morvane-update: cannot open /dev/null in place of a closed standard descriptor\n", stderr);
        return kExitFailed;
    }
    stop_signals::Install();
    const std::vector<std::string> args(argv + 1, argv + argc);
    SystemdService service;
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
        .service = &service,
        .watchStop = stop_signals::WatchStop,
    };
    const int code = stop_signals::RunShielded([&] { return RunCli(args, env); });
    // Every thread is joined and every file of ours closed by now. What is left, the
    // runtime's and the libraries' own freeing, the system does at once; only the
    // streams need their last bytes out. A sanitizer build ends in full, for its
    // leak check.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#ifndef MORVANE_FULL_EXIT
    std::_Exit(code);
#endif
    return code;
}
