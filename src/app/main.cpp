// The dialog: finds the controller, and on "USB_Update" flashes the chosen file.

#include "app/SimPanel.h"
#include "app/UpdateApp.h"
#include "diag/Trace.h"
#include "hid/linux/HidapiBackend.h"
#include "sim/SimOptions.h"
#include "sim/SimulatedBus.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: morvane-update-gui [--simulate [--sim-NAME=VALUE ...]] [--trace]\n"
    "\n"
    "  --simulate      a simulated controller instead of a real one, with a small\n"
    "                  window to plug and unplug it; the --sim-* options are those\n"
    "                  of morvane-update (see morvane-update --help)\n"
    "  --trace         trace lines on standard error\n";

} // namespace

int main(int argc, char** argv)
{
    bool simulate = false;
    bool trace = false;
    SimOptions simOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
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
            std::fprintf(stderr, "morvane-update-gui: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (!trace) DiscardTrace();
    QApplication application(argc, argv);

    std::unique_ptr<SimulatedBus> simulated;
    std::shared_ptr<HidBackend> backend;
    if (simulate) {
        simulated = std::make_unique<SimulatedBus>(simOptions, SystemClock::Instance());
        backend = simulated->Backend();
    } else {
        backend = std::make_shared<HidapiBackend>();
    }

    CUpdateApp app(*backend, CUpdateDlg::Options{});
    app.InitInstance();
    app.Window().show();
    std::unique_ptr<SimPanel> panel;
    if (simulated) {
        panel = std::make_unique<SimPanel>(static_cast<sim::SimBackend&>(*backend), SimulatedBus::kPath);
        panel->show();
    }
    QObject::connect(&app.Window(), &QDialog::finished, &application, &QApplication::quit);
    application.exec();

    // Closing ends the program at once, even mid-update: no worker is waited for,
    // and the system closes the device and the monitor with the process.
    if (app.ThreadsRunning()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
