// The command-line front end on Windows: wires the real streams, clock and the
// Windows HID backend. Arguments arrive as UTF-16 and are handed on as UTF-8.

#include "base/Clock.h"
#include "base/windows/WideText.h"
#include "cli/CliEnvironment.h"
#include "cli/windows/SessionWindow.h"
#include "hid/windows/WindowsHidBackend.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <io.h>
#include <iostream>

namespace {

std::atomic<StopRequest> g_stop{StopRequest::kNone};

// The console's output code page and mode as the user had them; the console
// outlives us, and the next program in it would otherwise show its texts in
// UTF-8 and meet escapes it did not ask for.
std::atomic<UINT> g_userCodePage{0};
std::atomic<HANDLE> g_console{nullptr};
std::atomic<DWORD> g_userMode{0};

void RestoreConsole()
{
    const UINT codePage = g_userCodePage.exchange(0);
    if (codePage != 0) ::SetConsoleOutputCP(codePage);
    if (const HANDLE console = g_console.exchange(nullptr); console != nullptr) ::SetConsoleMode(console, g_userMode);
}

// Restores on every return from main.
struct ConsoleRestorer {
    ~ConsoleRestorer() { RestoreConsole(); }
};

std::mutex g_stopWatcherMutex;
std::function<void()> g_stopWatcher;

void WakeStopWatcher()
{
    std::lock_guard lock(g_stopWatcherMutex);
    if (g_stopWatcher) g_stopWatcher();
}

// The console handler runs on a thread of its own, so it tells the watcher itself.
void WatchStop(std::function<void()> wake)
{
    std::lock_guard lock(g_stopWatcherMutex);
    g_stopWatcher = std::move(wake);
    if (g_stopWatcher && g_stop.load() != StopRequest::kNone) g_stopWatcher();
}

// The console's events in the place of signals. Ctrl+C asks as SIGINT does,
// and a second one ends the program at once. Ctrl+Break is the event other
// programs send to ask a console program to end, so it answers as SIGTERM.
// Closing the console takes the terminal away, as SIGHUP does; the process ends
// when this handler returns, so it waits instead and leaves the flow the
// system's grace time to reach a command boundary and main to return. The
// handler runs on a thread of its own. Log-off and shutdown events never come
// to a program that loads user32: the session window hears of those.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    StopRequest request = StopRequest::kNone;
    switch (event) {
    case CTRL_C_EVENT:
        request = StopRequest::kInterrupt;
        break;
    case CTRL_BREAK_EVENT:
        request = StopRequest::kTerminate;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        request = StopRequest::kHangUp;
        break;
    default:
        return FALSE;
    }
    StopRequest none = StopRequest::kNone;
    const bool first = g_stop.compare_exchange_strong(none, request);
    if (first) WakeStopWatcher();
    if (!first && event == CTRL_C_EVENT) {
        RestoreConsole();
        ::TerminateProcess(::GetCurrentProcess(), kExitInterrupted);
    }
    if (request == StopRequest::kHangUp) ::Sleep(INFINITE);
    return TRUE;
}

} // namespace

int main()
{
    // What is loaded by name from here on comes from System32, never from the
    // program's folder, where a planted copy of a system library would wait.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Texts are UTF-8 throughout; a console shows them as such. Without a console
    // (output to a pipe) there is no code page to take back.
    const ConsoleRestorer restorer;
    if (const UINT codePage = ::GetConsoleOutputCP(); codePage != 0 && codePage != CP_UTF8) {
        g_userCodePage = codePage;
        ::SetConsoleOutputCP(CP_UTF8);
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // Several controllers' lines are drawn again in place with ANSI escapes, which
    // a console follows only when asked to (Windows 10 and later).
    bool movesCursor = false;
    if (const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE); out != INVALID_HANDLE_VALUE) {
        if (DWORD mode = 0; ::GetConsoleMode(out, &mode)) {
            movesCursor = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
            if (!movesCursor) {
                // The mode first: a stop's restore may read them from another thread.
                g_userMode = mode;
                g_console = out;
                movesCursor = ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
                if (!movesCursor) g_console = nullptr;
            }
        }
    }
    const std::vector<std::string> args = CommandLineArguments();
    CliEnvironment env{
        .in = std::cin,
        .out = std::cout,
        .err = std::cerr,
        .outIsTerminal = ::_isatty(::_fileno(stdout)) != 0,
        .errIsTerminal = ::_isatty(::_fileno(stderr)) != 0,
        .outMovesCursor = movesCursor,
        .clock = SystemClock::Instance(),
        .exePath = RunningExecutablePath,
        .stateDir = UserStateDirectory,
        .language = {},
        .makeBackend = [] { return std::make_shared<WindowsHidBackend>(); },
        .fileExists = {},
        .stop = &g_stop,
        .inhibitor = nullptr,
        .watchStop = WatchStop,
    };
    // Log-off and shutdown reach the command line only through a window of its own.
    // Its window's thread is its own too: the station's loop may be asleep.
    SessionWindow session(SystemInhibitor(), SessionEndRefusedReason(), [](StopRequest request) {
        StopRequest none = StopRequest::kNone;
        if (g_stop.compare_exchange_strong(none, request)) WakeStopWatcher();
    });
    env.inhibitor = &session;
    const int code = RunCli(args, env);
    session.CommandReturned();
    return code;
}
