#include "sim/SimBackend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

// A loop that waits on its workers is woken by the bus for every event, including a
// plug that falls due while only a connection's reads touch the bus.
TEST(SimMonitorWaker, EveryEventWakesTheWaiterWhoeverAppliesIt)
{
    ManualClock clock;
    sim::SimBackend bus{clock};
    bus.AddController("/dev/hidraw0", 0x710C);
    bus.AddController("/dev/hidraw1", 0x710C);
    bus.Unplug("/dev/hidraw1");
    std::unique_ptr<DeviceMonitor> monitor = bus.CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    int wakes = 0;
    ASSERT_TRUE(monitor->SetWaker([&wakes] { ++wakes; }));

    bus.Unplug("/dev/hidraw0");
    EXPECT_EQ(wakes, 2); // the removal and the set's change
    EXPECT_EQ(monitor->TakeEvents().size(), 2u);

    bus.Plug("/dev/hidraw0");
    std::unique_ptr<HidConnection> connection = bus.Open("/dev/hidraw0");
    ASSERT_NE(connection, nullptr);
    bus.PlugAt("/dev/hidraw1", 500);
    wakes = 0;
    clock.SleepMs(400);
    uint8_t report[64];
    connection->Read(report, sizeof report, 0);
    EXPECT_EQ(wakes, 0) << "not due yet";
    clock.SleepMs(200);
    connection->Read(report, sizeof report, 0);
    EXPECT_EQ(wakes, 2) << "due, and applied by a read alone";

    ASSERT_TRUE(monitor->SetWaker(nullptr));
    bus.Unplug("/dev/hidraw1");
    EXPECT_EQ(wakes, 2);
}

} // namespace
