// The command-line front end on Windows: wires the real streams, clock and the
// Windows HID backend. Arguments arrive as UTF-16 and are handed on as UTF-8.

#include "base/Clock.h"
#include "base/windows/WideText.h"
#include "cli/CliEnvironment.h"
#include "hid/windows/WindowsHidBackend.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <iostream>

int main()
{
    // Texts are UTF-8 throughout; a console shows them as such.
    ::SetConsoleOutputCP(CP_UTF8);
    const std::vector<std::string> args = CommandLineArguments();
    CliEnvironment env{
        .in = std::cin,
        .out = std::cout,
        .err = std::cerr,
        .outIsTerminal = ::_isatty(::_fileno(stdout)) != 0,
        .errIsTerminal = ::_isatty(::_fileno(stderr)) != 0,
        .clock = SystemClock::Instance(),
        .exePath = RunningExecutablePath,
        .stateDir = UserStateDirectory,
        .language = {},
        .makeBackend = [] { return std::make_shared<WindowsHidBackend>(); },
        .fileExists = {},
    };
    return RunCli(args, env);
}
