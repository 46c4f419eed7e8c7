// The dialog answers a device notification at once: the search and the
// identification it brings run afterwards, from a message of the dialog's own,
// on the dialog's thread and in the order the notifications came.
#include "app/windows/UpdateDialog.h"
#include "app/windows/resource.h"
#include "sim/SimBackend.h"
#include "support/TempDir.h"

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

template <typename Condition>
bool WaitFor(Condition condition)
{
    const ULONGLONG deadline = ::GetTickCount64() + 20000;
    while (!condition()) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(20);
    }
    return true;
}

TEST(UpdateDialog, IdentifiesAfterTheNotificationHasReturned)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ASSERT_TRUE(::InitCommonControlsEx(&controls));
    ManualClock clock;
    sim::SimBackend bus(clock);
    // No simulated events: only the notifications sent below reach the dialog.
    bus.FailMonitor(true);
    sim::SimController& controller = bus.AddController(sim::kDevicePath, 0x710C);
    bus.Unplug(sim::kDevicePath);
    std::atomic<int> reportsInsideNotification{0};
    std::atomic<int> reportsOffTheDialogThread{0};
    std::atomic<DWORD> dialogThread{0};
    controller.AtReport(0, [&] {
        // The system sends WM_DEVICECHANGE: inside it, the sender waits.
        if (::InSendMessage()) ++reportsInsideNotification;
        if (::GetCurrentThreadId() != dialogThread) ++reportsOffTheDialogThread;
    });

    TempDir dir;
    CUpdateDlg::Options options;
    options.clock = &clock;
    options.exePath = [&] { return (dir.Path() / "morvane-update-gui.exe").string(); };
    options.stateDir = [&] { return (dir.Path() / "state").string(); };
    std::atomic<HWND> window{nullptr};
    CUpdateApp app(bus, options, [&](HWND created) {
        dialogThread = ::GetCurrentThreadId();
        window = created;
    });

    bool buttonEnabled = false;
    std::thread notifier([&] {
        if (!WaitFor([&] { return window.load() != nullptr; })) return;
        const HWND dialog = window;
        bus.Plug(sim::kDevicePath);
        DEV_BROADCAST_DEVICEINTERFACE_W broadcast{};
        broadcast.dbcc_size = sizeof broadcast;
        broadcast.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        ::SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&broadcast));
        ::SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
        buttonEnabled = WaitFor([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, IDC_BUTTON_UPDATE)) != FALSE; });
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    app.DoModal();
    notifier.join();

    ASSERT_NE(window.load(), nullptr);
    EXPECT_TRUE(buttonEnabled);
    EXPECT_FALSE(controller.Frames().empty()); // the version was asked
    EXPECT_EQ(reportsInsideNotification, 0);
    EXPECT_EQ(reportsOffTheDialogThread, 0);
}

} // namespace
