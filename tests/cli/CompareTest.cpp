#include "CliFixture.h"

namespace {

class CliCompareTest : public CliFixture {};

TEST_F(CliCompareTest, FindsTheDifferingPagesAndWritesNothing)
{
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    EXPECT_EQ(Run({"compare", sample}), 1);
    EXPECT_TRUE(OutHas("image 0, page 0 at 0x00000000 differs\n"));
    EXPECT_TRUE(OutHas("image 1, page 4 at 0x00024000 differs\n"));
    EXPECT_TRUE(OutHas("15 of 15 pages differ"));
    EXPECT_EQ(WritingFrames(controller), 0u);

    ASSERT_EQ(Run({"flash", "--yes", sample}), 0);
    EXPECT_EQ(Run({"compare", sample}), 0);
    EXPECT_TRUE(OutHas("All 15 pages match."));

    controller.LoadFlash(sections[1].header.load_addr + 4096 + 7, {0x00});
    EXPECT_EQ(Run({"compare", sample}), 1);
    EXPECT_TRUE(OutHas("image 1, page 1 at 0x00021000 differs\n1 of 15 pages differ")) << out;
}

TEST_F(CliCompareTest, WholeNumberVersionComparesSectionTwo)
{
    sim::Report reply{};
    reply[6] = 5;
    reply[7] = 0x80;
    bus->AddController(kPath0, 0x710C).SetVersionReply(reply);
    EXPECT_EQ(Run({"compare", sample}), 1);
    EXPECT_TRUE(OutHas("Comparing firmware V42 (section 2)"));
    EXPECT_TRUE(OutHas("image 2, page 0 at 0x00008000 differs\n"));
    EXPECT_TRUE(OutHas("8 of 8 pages differ"));
}

TEST_F(CliCompareTest, EndsLikeFlashWhenItCannotCompare)
{
    EXPECT_EQ(Run({"compare", sample}), 3);
    bus->AddController(kPath0, 0x710C, sim::FlashLayout{.eraseUnitSize = 512});
    EXPECT_EQ(Run({"compare", sample}), 8);
    EXPECT_TRUE(OutHas("erase unit is 512 bytes"));
    std::vector<uint8_t> other = BuildFirmwareFile(sections);
    other[12] = 0x11;
    EXPECT_EQ(Run({"compare", WriteFile("other.dat", other)}), 4);
}

} // namespace
