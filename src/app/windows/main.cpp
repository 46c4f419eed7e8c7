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


} // namespace

int main()
{
    // What is loaded by name from here on comes from System32, never from the
    // program's folder, where a planted copy of a system library would wait.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    const GuiArgs args = ParseGuiArgs(CommandLineArguments());
    if (const std::optional<int> code = AnswerWithoutWindow(args, kUsage)) return *code;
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
