#include "CliFixture.h"

namespace {

class CliListTest : public CliFixture {};

TEST_F(CliListTest, NoneIsAFailureWithAHint)
{
    bus->AddForeignDevice("/dev/hidraw-mouse", 0x046D, 0xC077);
    EXPECT_EQ(Run({"list"}), 1);
    EXPECT_TRUE(OutHas("No controller found."));
    EXPECT_TRUE(OutHas("hold LB + RB"));
}

TEST_F(CliListTest, ShowsEachControllerAndWhichCannotBeOpened)
{
    bus->AddController(kPath0, 0x710C);
    bus->AddController(kPath1, 0x710E);
    bus->FailOpen(kPath1, true);
    ASSERT_EQ(Run({"list"}), 0);
    EXPECT_TRUE(OutHas("/dev/hidraw-sim0  0x710C\n")) << out;
    EXPECT_TRUE(OutHas("/dev/hidraw-sim1  0x710E  cannot be opened — check permissions (udev rule "
                       "packaging/70-morvane-update.rules)\n"))
        << out;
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

} // namespace
