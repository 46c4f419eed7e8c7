// The dialog: finds the controller, and on "USB_Update" flashes the chosen file.

#include "app/UpdateApp.h"
#include "diag/Trace.h"
#include "hid/linux/HidapiBackend.h"
#include "sim/SimBackend.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--simulate") == 0) {
            simulate = true;
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("usage: morvane-update-gui [--simulate]");
            return 0;
        } else {
            std::fprintf(stderr, "morvane-update-gui: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    std::unique_ptr<HidBackend> backend;
    if (simulate) {
        auto bus = std::make_unique<sim::SimBackend>(SystemClock::Instance());
        bus->AddController("/dev/hidraw-sim0", 0x710E);
        backend = std::move(bus);
    } else {
        backend = std::make_unique<HidapiBackend>();
    }

    CUpdateApp app(*backend, CUpdateDlg::Options{});
    app.InitInstance();
    app.Window().show();
    application.exec();

    // Closing ends the program at once, even mid-update: the device is closed and
    // the monitor released, and no worker is waited for.
    if (app.ThreadsRunning()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
