// The dialog on Windows: finds the controller, and on "USB_Update" flashes the chosen file.

#include "app/args/GuiArgs.h"
#include "app/windows/UpdateDialog.h"
#include "base/windows/WideText.h"
#include "diag/Trace.h"
#include "hid/windows/WindowsHidBackend.h"
#include "sim/SimOptions.h"
#include "sim/SimulatedBus.h"

#include "app/windows/Win32.h"

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: morvane-update-gui [--simulate [--sim-NAME=VALUE ...]] [--trace]\n"
    "\n"
    "  --simulate      a simulated controller instead of a real one; the --sim-*\n"
    "                  options are those of morvane-update (see morvane-update --help)\n"
    "  --trace         trace lines on standard error (they always go to the\n"
    "                  debugger output)\n"
    "  --version       the program's version\n";

// Standard output or error that goes somewhere already: a file, a pipe, a device
// (NUL, or a console handed over explicitly).
bool Redirected(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = ::GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

// A window program started from cmd.exe gets neither the console nor standard
// handles, so --help, --version and a usage error would print nowhere: they go to
// the console it was started from, when there is one. What was redirected stays so.
// The console is written through a stream of its own: the C runtime reopens no
// standard stream that started without a handle.
struct Answers {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

Answers AnswerOnParentConsole()
{
    Answers answers;
    const bool out = Redirected(STD_OUTPUT_HANDLE);
    const bool err = Redirected(STD_ERROR_HANDLE);
    if (out && err) return answers;
    // Denied: a console is ours already (Wine gives one to a window program started from it).
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return answers;
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return answers;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY | _O_TEXT);
    std::FILE* stream = fd < 0 ? nullptr : ::_fdopen(fd, "w");
    if (stream == nullptr) {
        if (fd >= 0) {
            ::_close(fd);
        } else {
            ::CloseHandle(console);
        }
        return answers;
    }
    if (!out) answers.out = stream;
    if (!err) answers.err = stream;
    return answers;
}

} // namespace

int main()
{
    // What is loaded by name from here on comes from System32, never from the
    // program's folder, where a planted copy of a system library would wait.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    const GuiArgs args = ParseGuiArgs(CommandLineArguments());
    if (args.help || args.version || !args.error.empty()) {
        const Answers answers = AnswerOnParentConsole();
        const std::optional<int> code = AnswerWithoutWindow(args, kUsage, {}, answers.out, answers.err);
        std::fflush(nullptr);
        return code.value_or(2);
    }
    const bool simulate = args.simulate;
    const bool trace = args.trace;
    const SimOptions& simOptions = args.sim;
    // The debugger output gets every line either way; standard error only on request.
    if (!trace) {
        DiscardTrace();
    } else if (::GetStdHandle(STD_ERROR_HANDLE) == nullptr && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        // A window program has no standard error of its own: use the console it was started from.
        std::freopen("CONOUT$", "w", stderr);
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    std::unique_ptr<SimulatedBus> simulated;
    std::shared_ptr<HidBackend> backend;
    std::function<void(HWND)> onWindow;
    if (simulate) {
        simulated = std::make_unique<SimulatedBus>(simOptions, SystemClock::Instance());
        std::string error;
        if (simulated->LoadFlash({}, error) != SimFlashFile::Status::kLoaded) {
            std::fprintf(stderr, "morvane-update-gui: %s\n", error.c_str());
            return 2;
        }
        backend = simulated->Backend();
    } else {
        auto windows = std::make_shared<WindowsHidBackend>();
        onWindow = [windows](HWND window) { windows->SetNotifyWindow(window); };
        backend = windows;
    }

    CUpdateApp app(*backend, CUpdateDlg::Options{}, onWindow);
    app.DoModal();

    if (simulated) {
        if (std::string error; !simulated->SaveFlash(error)) std::fprintf(stderr, "morvane-update-gui: %s\n", error.c_str());
    }
    // An update has been stopped and waited for before the dialog ended; what may
    // still run is not waited for.
    if (app.ThreadsRunning()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
