// The dialog on Windows: finds the controller, and on "USB_Update" flashes the chosen file.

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
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: morvane-update-gui [--simulate [--sim-NAME=VALUE ...]] [--trace]\n"
    "\n"
    "  --simulate      a simulated controller instead of a real one; the --sim-*\n"
    "                  options are those of morvane-update (see morvane-update --help)\n"
    "  --trace         trace lines on standard error (they always go to the\n"
    "                  debugger output)\n";

std::vector<std::string> Arguments()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

} // namespace

int main()
{
    bool simulate = false;
    bool trace = false;
    SimOptions simOptions;
    for (const std::string& argument : Arguments()) {
        const std::string_view arg = argument;
        const size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals).substr(arg.rfind("--", 0) == 0 ? 2 : 0);
        if (arg == "--simulate") {
            simulate = true;
        } else if (arg == "--trace") {
            trace = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg.rfind("--", 0) == 0 && IsSimOption(name) && equals != std::string_view::npos) {
            const std::string error = ParseSimOption(name, arg.substr(equals + 1), simOptions);
            if (!error.empty()) {
                std::fprintf(stderr, "morvane-update-gui: %s\n", error.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "morvane-update-gui: unknown option %s\n%s", argument.c_str(), kUsage);
            return 2;
        }
    }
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
    // Closing ends the program at once, even mid-update: no worker is waited for.
    if (app.ThreadsRunning()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
