#include "CliFixture.h"

#include "cli/TerminalText.h"

namespace {

class CliListTest : public CliFixture {};

TEST_F(CliListTest, NoneIsAFailureWithAHint)
{
    bus->AddForeignDevice("/dev/hidraw-mouse", 0x046D, 0xC077);
    EXPECT_EQ(Run({"list"}), 1);
    EXPECT_TRUE(OutHas("No controller found."));
    EXPECT_TRUE(OutHas("hold LB + RB"));
}

TEST_F(CliListTest, ShowsEachControllerAndWhyItCannotBeOpened)
{
    bus->AddController(kPath0, 0x710C);
    bus->AddController(kPath1, 0x710E);
    bus->AddController("/dev/hidraw-sim2", 0x710E);
    bus->AddController("/dev/hidraw-sim3", 0x710C);
    bus->DenyOpen(kPath1, true);
    bus->DenyOpen("/dev/hidraw-sim2", true);
    bus->FailOpen("/dev/hidraw-sim3", true);
    ports = {{kPath0, "1-2.3"}, {kPath1, "1-4"}, {"/dev/hidraw-sim3", "usb-dummy_hcd.1-1"}};
    ASSERT_EQ(Run({"list"}), 0);
    // The port each is plugged into, "-" where the system does not tell it.
    EXPECT_TRUE(OutHas("/dev/hidraw-sim0  0x710C  1-2.3\n")) << out;
    EXPECT_TRUE(OutHas("/dev/hidraw-sim1  0x710E  1-4  permission denied\n")) << out;
    EXPECT_TRUE(OutHas("/dev/hidraw-sim2  0x710E  -  permission denied\n")) << out;
    EXPECT_TRUE(OutHas("/dev/hidraw-sim3  0x710C  usb-dummy_hcd.1-1  cannot be opened\n")) << out;
    // The remedy once, after the list, for the first controller it applies to.
    EXPECT_TRUE(OutHas("The controller at /dev/hidraw-sim1 is there, but this user may not open it")) << out;
    EXPECT_EQ(out.find("udevadm trigger"), out.rfind("udevadm trigger")) << out;
}

// A port is whatever text the system (or a uhid device's maker) gave: printed
// as any other name, so it cannot move the terminal's cursor.
TEST_F(CliListTest, APortIsPrintedAsAName)
{
    bus->AddController(kPath0, 0x710C);
    ports = {{kPath0, "vm\x1b[2Jport"}};
    ASSERT_EQ(Run({"list"}), 0);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_TRUE(OutHas("/dev/hidraw-sim0  0x710C  " + ForTerminal("vm\x1b[2Jport") + "\n")) << out;
}

TEST_F(CliListTest, DeviceNarrowsTheList)
{
    bus->AddController(kPath0, 0x710C);
    bus->AddController(kPath1, 0x710E);
    ASSERT_EQ(Run({"list", "--device", kPath1}), 0);
    EXPECT_FALSE(OutHas(kPath0));
    EXPECT_TRUE(OutHas("/dev/hidraw-sim1  0x710E"));
}

TEST_F(CliListTest, WaitsForAControllerPluggedInLater)
{
    bus->AddController(kPath0, 0x710E);
    bus->Unplug(kPath0);
    clock.At(1500, [this] { bus->Plug(kPath0); });
    ASSERT_EQ(Run({"list", "--wait=10"}), 0);
    EXPECT_TRUE(OutHas("hold LB + RB"));
    EXPECT_TRUE(OutHas("/dev/hidraw-sim0  0x710E"));
    EXPECT_LT(clock.NowMs(), 10'000u);
}

TEST_F(CliListTest, WaitSearchesOnlyWhenSomethingArrives)
{
    bus->AddForeignDevice("/dev/hidraw-mouse", 0x046D, 0xC077);
    bus->AddController(kPath0, 0x710E);
    bus->Unplug(kPath0);
    int searchesBeforeArrival = -1;
    clock.At(5000, [&] {
        searchesBeforeArrival = bus->Enumerations();
        bus->Plug(kPath0);
    });
    ASSERT_EQ(Run({"list", "--wait=10"}), 0) << out;
    // The listing before the wait, and one look once the monitor is in place.
    EXPECT_EQ(searchesBeforeArrival, 2);
    EXPECT_TRUE(OutHas("/dev/hidraw-sim0  0x710E"));
}

} // namespace
