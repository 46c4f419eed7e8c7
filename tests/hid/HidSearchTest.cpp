#include "hid/Hid.h"

#include "sim/SimBackend.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

namespace {

struct SearchRig {
    ManualClock clock;
    sim::SimBackend backend{clock};
    std::atomic<uint32_t> updating{0};
    TraceCapture trace;
    CHid hid{backend, updating};

    void SetFlags(uint32_t found710E, uint32_t seen710C, uint32_t lastPid)
    {
        hid.g_found710E = found710E;
        hid.g_seen710C = seen710C;
        hid.g_lastPid = lastPid;
    }
};

TEST(HidSearch, NothingSupportedLeavesFlagsAlone)
{
    struct Case {
        const char* name;
        uint16_t vendorId;
        uint16_t productId;
    };
    const Case cases[] = {
        {"no devices", 0, 0},
        {"foreign vendor", 0x046D, 0x710E},
        {"our vendor, product not in table", 0x3A73, 0x7109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig rig;
        if (c.vendorId != 0) rig.backend.AddForeignDevice("/dev/hidraw3", c.vendorId, c.productId);
        rig.SetFlags(1, 1, 0x7109);

        EXPECT_EQ(rig.hid.FindDevice(), 0);
        EXPECT_EQ(rig.trace.Texts(), std::vector<std::string>{"My Device not detected.\n"});
        EXPECT_EQ(rig.hid.g_found710E, 1u);
        EXPECT_EQ(rig.hid.g_seen710C, 1u);
        EXPECT_EQ(rig.hid.g_lastPid, 0x7109u);
        EXPECT_EQ(rig.hid.DevicePath(), "");
    }
}

// A backend that tells ids unopened has only our controllers opened: by the
// search each device event runs, and by a listing.
TEST(HidSearch, ForeignDevicesAreNeverOpened)
{
    SearchRig rig;
    const char* const foreign[] = {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw4"};
    rig.backend.AddForeignDevice(foreign[0], 0x046D, 0xC52B);
    rig.backend.AddForeignDevice(foreign[1], 0x1B1C, 0x0A51);
    rig.backend.AddForeignDevice(foreign[2], 0x3A73, 0x7100); // our vendor, a product not in the table
    rig.backend.AddController("/dev/hidraw3", 0x710E);
    rig.backend.AddForeignDevice(foreign[3], 0x046D, 0x710E);

    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(CHid::ListSupportedDevices(rig.backend).size(), 1u);
    rig.backend.Unplug("/dev/hidraw3");
    EXPECT_EQ(rig.hid.FindDevice(), 0);
    for (const char* path : foreign) EXPECT_EQ(rig.backend.OpenCount(path), 0) << path;
    EXPECT_EQ(rig.backend.OpenCount("/dev/hidraw3"), 3);
}

TEST(HidSearch, MatchTracesPathThenDetectionAndKeepsItsHandleForTheOpen)
{
    SearchRig rig;
    rig.backend.AddForeignDevice("/dev/hidraw0", 0x046D, 0xC52B);
    rig.backend.AddController("/dev/hidraw1", 0x710C);

    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.hid.DevicePath(), "/dev/hidraw1");
    EXPECT_EQ(rig.hid.g_lastPid, 0x7109u);
    EXPECT_EQ(rig.hid.g_seen710C, 1u);
    EXPECT_EQ(rig.hid.g_found710E, 0u);
    // The path line is plain: no file, line or category.
    const auto reports = rig.trace.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "m_DevicePath:/dev/hidraw1\n");
    EXPECT_EQ(rig.trace.Texts()[1], "My Device detected.\n");
    // Kept aside, not for reports: nothing is open for them until OpenDevice.
    EXPECT_EQ(rig.backend.OpenConnections(), 1u);
    EXPECT_FALSE(rig.hid.IsOpen());
    uint8_t buffer[64];
    EXPECT_EQ(rig.hid.ReadHid(buffer, 64), kReadNotOpen);

    // Searched again: the controller is never left without an opener between the two.
    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.backend.OpenConnections(), 1u);
    EXPECT_EQ(rig.backend.OpenCount("/dev/hidraw1"), 2);

    // The open is the search's handle: one open for the search and the update.
    EXPECT_EQ(rig.hid.OpenDevice(), 1);
    EXPECT_EQ(rig.backend.OpenCount("/dev/hidraw1"), 2);
    EXPECT_EQ(rig.backend.OpenConnections(), 1u);

    // Beside the open handle, a later search's; one that finds nothing keeps nothing.
    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.backend.OpenConnections(), 2u);
    rig.backend.Unplug("/dev/hidraw1");
    EXPECT_EQ(rig.hid.FindDevice(), 0);
    EXPECT_EQ(rig.backend.OpenConnections(), 1u);
    EXPECT_TRUE(rig.hid.IsOpen()); // the open handle stays until replaced, as ever
}

// The search's handle serves only the path the open is for, and never a controller
// another update holds: that one is not opened at all.
TEST(HidSearch, TheSearchsHandleServesOnlyItsOwnFreeController)
{
    SearchRig rig;
    rig.backend.AddController("/dev/hidraw1", 0x710E);
    rig.backend.AddController("/dev/hidraw2", 0x710E);

    ASSERT_EQ(rig.hid.FindDevice(), 1);
    std::string holder;
    std::unique_ptr<DeviceLock> elsewhere = rig.backend.LockExclusive("/dev/hidraw1", holder);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(rig.hid.OpenDevice(), 0);
    EXPECT_FALSE(rig.hid.HeldBy().empty());
    EXPECT_EQ(rig.backend.OpenConnections(), 0u);
    elsewhere.reset();

    // A filter for the other: the search's handle is of that one.
    rig.hid.SetDeviceFilter("/dev/hidraw2");
    ASSERT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.hid.OpenDevice(), 1);
    EXPECT_EQ(rig.backend.OpenCount("/dev/hidraw2"), 1);
    EXPECT_EQ(rig.backend.OpenConnections(), 1u);
}

TEST(HidSearch, LatchTable)
{
    struct Case {
        const char* name;
        uint32_t lastPidBefore;
        uint32_t updating;
        uint16_t product;
        int result;
        uint32_t lastPidAfter;
        uint32_t found710EAfter;
        uint32_t seen710CAfter;
    };
    // Flags before every case: g_found710E 1, g_seen710C 0.
    const Case cases[] = {
        {"first 710C", 0, 0, 0x710C, 1, 0x7109, 0, 1},
        {"first 710E during update", 0, 1, 0x710E, 1, 0x710E, 1, 0},
        {"same kind, idle", 0x7109, 0, 0x710C, 1, 0x7109, 0, 1},
        {"same kind during update is refused", 0x7109, 1, 0x710C, 0, 0x7109, 0, 0},
        {"710E refused during update", 0x710E, 1, 0x710E, 0, 0x710E, 0, 0},
        {"other kind resets latch", 0x7109, 1, 0x710E, 1, 0, 1, 0},
        {"other kind resets latch (710C)", 0x710E, 0, 0x710C, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchRig rig;
        rig.backend.AddController("/dev/hidraw0", c.product);
        rig.SetFlags(1, 0, c.lastPidBefore);
        rig.updating = c.updating;

        EXPECT_EQ(rig.hid.FindDevice(), c.result);
        EXPECT_EQ(rig.hid.g_lastPid, c.lastPidAfter);
        EXPECT_EQ(rig.hid.g_found710E, c.found710EAfter);
        EXPECT_EQ(rig.hid.g_seen710C, c.seen710CAfter);
        // Even a refused match has taken the path.
        EXPECT_EQ(rig.hid.DevicePath(), "/dev/hidraw0");
    }
}

TEST(HidSearch, RefusalLooksNoFurther)
{
    SearchRig rig;
    rig.backend.AddController("/dev/hidraw0", 0x710E);
    rig.backend.AddController("/dev/hidraw1", 0x710C);
    rig.SetFlags(1, 0, 0x710E);
    rig.updating = 1;

    EXPECT_EQ(rig.hid.FindDevice(), 0);
    EXPECT_EQ(rig.hid.g_found710E, 0u);
    EXPECT_EQ(rig.hid.g_seen710C, 0u);
    EXPECT_EQ(rig.hid.DevicePath(), "/dev/hidraw0");
    EXPECT_EQ(rig.backend.OpenCount("/dev/hidraw1"), 0);
    EXPECT_EQ(rig.trace.Texts().back(), "My Device not detected.\n");
}

TEST(HidSearch, KindsAlternate)
{
    SearchRig rig;
    rig.backend.AddController("/dev/hidraw0", 0x710C);
    ASSERT_EQ(rig.hid.FindDevice(), 1);
    rig.backend.Unplug("/dev/hidraw0");
    rig.backend.AddController("/dev/hidraw1", 0x710E);

    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.hid.g_lastPid, 0u);
    EXPECT_EQ(rig.hid.g_found710E, 1u);
    EXPECT_EQ(rig.hid.g_seen710C, 1u);

    // Unplugged: nothing found, flags still describe the last controller.
    rig.backend.Unplug("/dev/hidraw1");
    EXPECT_EQ(rig.hid.FindDevice(), 0);
    EXPECT_EQ(rig.hid.g_found710E, 1u);
    EXPECT_EQ(rig.hid.DevicePath(), "/dev/hidraw1");
}

TEST(HidSearch, FirstInOrderWinsAndUnopenableIsSkipped)
{
    SearchRig rig;
    rig.backend.AddController("/dev/hidraw4", 0x710E);
    rig.backend.AddController("/dev/hidraw2", 0x710C);
    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.hid.DevicePath(), "/dev/hidraw4");

    rig.backend.FailOpen("/dev/hidraw4", true);
    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.hid.DevicePath(), "/dev/hidraw2");
}

TEST(HidSearch, DeviceFilterIgnoresCaseOnlyOnWindows)
{
#ifdef _WIN32
    constexpr bool kCaseBlind = true;
#else
    constexpr bool kCaseBlind = false;
#endif
    const std::string path = R"(\\?\hid#vid_3a73&pid_710e#7&2a1b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    struct Case {
        std::string filter;
        bool found;
    };
    const Case cases[] = {
        {path, true},
        {R"(\\?\HID#VID_3A73&PID_710E#7&2A1B3C4D&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030})", kCaseBlind},
        {R"(\\?\hid#vid_3a73&pid_710e#7&2a1b3c4d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})", false},
        {path.substr(0, path.size() - 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        SearchRig rig;
        rig.backend.AddController(path, 0x710E);
        rig.hid.SetDeviceFilter(c.filter);
        EXPECT_EQ(rig.hid.FindDevice(), c.found ? 1 : 0);
        EXPECT_EQ(rig.hid.DevicePath(), c.found ? path : "");
    }
}

TEST(HidSearch, PathReadRetriesAreBounded)
{
    {
        SCOPED_TRACE("a failing read succeeds on retry");
        SearchRig rig;
        rig.backend.AddController("/dev/hidraw0", 0x710E);
        rig.backend.FailPathReads(0, CHid::kPathReadRetries);
        EXPECT_EQ(rig.hid.FindDevice(), 1);
    }
    {
        SCOPED_TRACE("an interface that never reads is skipped");
        SearchRig rig;
        rig.backend.AddController("/dev/hidraw0", 0x710C);
        rig.backend.AddController("/dev/hidraw1", 0x710E);
        rig.backend.FailPathReads(0, 1000);
        EXPECT_EQ(rig.hid.FindDevice(), 1);
        EXPECT_EQ(rig.hid.DevicePath(), "/dev/hidraw1");
    }
    {
        SCOPED_TRACE("a size hint that is always too small ends the search");
        SearchRig rig;
        rig.backend.AddController("/dev/hidraw0", 0x710E);
        rig.backend.SetPathSizeHint(4);
        EXPECT_EQ(rig.hid.FindDevice(), 0);
    }
}

TEST(HidSearch, RegistersOnceEvenWithoutController)
{
    SearchRig rig;
    EXPECT_FALSE(rig.hid.NotifyRegistered());
    EXPECT_EQ(rig.hid.FindDevice(), 0);
    EXPECT_TRUE(rig.hid.NotifyRegistered());
    EXPECT_EQ(rig.backend.MonitorsCreated(), 1);
    rig.hid.FindDevice();
    rig.hid.FindDevice();
    EXPECT_EQ(rig.backend.MonitorsCreated(), 1);
}

TEST(HidSearch, FailedRegistrationIsNotRetriedAndSearchStillAnswers)
{
    SearchRig rig;
    rig.backend.FailMonitor(true);
    rig.backend.AddController("/dev/hidraw0", 0x710E);
    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.hid.FindDevice(), 1);
    EXPECT_EQ(rig.backend.MonitorsCreated(), 1);
    EXPECT_EQ(rig.hid.DeviceEventFd(), -1);
    EXPECT_EQ(rig.hid.DispatchDeviceEvents(), 0u);
}

TEST(HidSearch, DeviceEventsReachTheReceiver)
{
    SearchRig rig;
    rig.backend.AddController("/dev/hidraw0", 0x710E);
    std::vector<uint32_t> received;
    rig.hid.m_hNotifyWnd = [&](uint32_t event) { received.push_back(event); };
    rig.hid.FindDevice();
    EXPECT_EQ(rig.hid.DispatchDeviceEvents(), 0u);

    rig.backend.Unplug("/dev/hidraw0");
    rig.backend.Plug("/dev/hidraw0");
    EXPECT_EQ(rig.hid.DispatchDeviceEvents(), 4u);
    EXPECT_EQ(received, (std::vector<uint32_t>{0x8004, 0x0007, 0x8000, 0x0007}));
    EXPECT_EQ(rig.hid.DispatchDeviceEvents(), 0u);
}

} // namespace

namespace {

TEST(HidSearch, ListTellsAControllerWithoutPermissionFromOneThatFailsToOpen)
{
    ManualClock clock;
    sim::SimBackend backend{clock};
    backend.AddController("/dev/hidraw0", 0x710C);
    backend.AddController("/dev/hidraw1", 0x710E);
    backend.AddController("/dev/hidraw2", 0x710E);
    backend.AddForeignDevice("/dev/hidraw3", 0x046D, 0xC077);
    backend.DenyOpen("/dev/hidraw1", true);
    backend.FailOpen("/dev/hidraw2", true);

    const std::vector<CHid::PresentDevice> devices = CHid::ListSupportedDevices(backend);
    ASSERT_EQ(devices.size(), 3u);
    const struct {
        bool openable;
        bool denied;
    } expected[] = {{true, false}, {false, true}, {false, false}};
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i].path);
        EXPECT_EQ(devices[i].openable, expected[i].openable);
        EXPECT_EQ(devices[i].denied, expected[i].denied);
    }
}

} // namespace
