// The dialog: finds the controller, and on "USB_Update" flashes the chosen file.

#include "app/SimPanel.h"
#include "app/UpdateApp.h"
#include "app/args/GuiArgs.h"
#include "diag/Trace.h"
#include "hid/linux/HidapiBackend.h"
#include "sim/SimOptions.h"
#include "sim/SimulatedBus.h"

#include <QApplication>
#include <QtGlobal>
#include <hidapi/hidapi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Printed on standard output for --help and on standard error after an unknown option.
constexpr const char* kUsage =
    "Usage: morvane-update-gui [--simulate [--sim-NAME=VALUE ...]] [--trace]\n"
    "\n"
    "  --simulate      a simulated controller instead of a real one, with a small\n"
    "                  window to plug and unplug it; the --sim-* options are those\n"
    "                  of morvane-update (see morvane-update --help)\n"
    "  --trace         trace lines on standard error\n"
    "  --version       the program's version and the libraries it was built with\n";

} // namespace

int main(int argc, char** argv)
{
    // Skips the program name; with argc 0 the range is empty instead of running backwards.
    const GuiArgs args = ParseGuiArgs(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    // QT_VERSION_STR is fixed at compile time, while qVersion() reports the library loaded now, so
    // the two can differ.
    const std::vector<std::string> builtWith = {std::string("Qt ") + QT_VERSION_STR + " (running " + qVersion() + ")",
                                                "hidapi " HID_API_VERSION_STR};
    // Answered before QApplication exists, so --help and --version work without a display.
    if (const std::optional<int> code = AnswerWithoutWindow(args, kUsage, builtWith)) return *code;
    const bool simulate = args.simulate;
    const bool trace = args.trace;
    const SimOptions& simOptions = args.sim;
    if (!trace) DiscardTrace();
    QApplication application(argc, argv);

    // Both are declared before app, which is built on a reference to the backend, so they are
    // destroyed after it.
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
        // The downcast relies on the backend having come from SimulatedBus, which holds because
        // simulated is set only in that branch.
        panel = std::make_unique<SimPanel>(static_cast<sim::SimBackend&>(*backend), SimulatedBus::kPath);
        panel->show();
    }
    // Quits when the dialog ends even if the simulation panel is still open; otherwise that
    // remaining window would keep the event loop going.
    QObject::connect(&app.Window(), &QDialog::finished, &application, &QApplication::quit);
    application.exec();

    // An update has been stopped and waited for before the window closed; what
    // may still run is not waited for, and the system closes the device and the
    // monitor with the process.
    if (app.ThreadsRunning()) {
        // _Exit runs no destructors, so app is not torn down under a running thread. It need not
        // flush stdio either, hence the explicit flush of all output streams first.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
