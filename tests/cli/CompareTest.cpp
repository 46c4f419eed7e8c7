/*
 * Runs the compare command against simulated controllers and checks its text, its exit code and
 * the frames it sends. The fixture holds the bus, the sample file and the captured output, so a
 * test prepares the bus, calls Run and then looks at out and err. Sections 0 and 1 make 15 pages
 * of 4096 bytes: 40000 bytes take 10 and 20000 bytes take 5. DifferingRuns, which joins
 * neighbouring pages into runs, is tested directly on lists of pages.
 */
#include "CliFixture.h"

#include "update/Compare.h"

namespace {

class CliCompareTest : public CliFixture {};

TEST_F(CliCompareTest, FindsTheDifferingPagesAndWritesNothing)
{
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    EXPECT_EQ(Run({"compare", sample}), 1);
    EXPECT_TRUE(OutHas("image 0, pages 0-9 at 0x00000000-0x00009FFF differ\n"
                       "image 1, pages 0-4 at 0x00020000-0x00024FFF differ\n"
                       "15 of 15 pages differ"))
        << out;
    EXPECT_EQ(WritingFrames(controller), 0u);

    ASSERT_EQ(Run({"flash", "--yes", sample}), 0);
    EXPECT_EQ(Run({"compare", sample}), 0);
    EXPECT_TRUE(OutHas("All 15 pages match."));

    // Changes one byte without going through a command: 0x20000 + 4096 + 7 lies in page 1, which
    // is reported by its start, 0x00021000. The sample must not hold 0x00 at that place, or
    // nothing would differ.
    controller.LoadFlash(sections[1].header.load_addr + 4096 + 7, {0x00});
    EXPECT_EQ(Run({"compare", sample}), 1);
    EXPECT_TRUE(OutHas("image 1, page 1 at 0x00021000 differs\n1 of 15 pages differ")) << out;
}

TEST_F(CliCompareTest, NeighbouringDifferencesReadAsOneRange)
{
    sim::SimController& controller = bus->AddController(kPath0, 0x710C);
    ASSERT_EQ(Run({"flash", "--yes", sample}), 0);
    const uint32_t base = sections[1].header.load_addr;
    for (const uint32_t page : {0u, 2u, 3u}) controller.LoadFlash(base + page * 4096 + 9, {0x00});
    controller.LoadFlash(9 * 4096, {0x00}); // the last page of image 0 and the first of image 1 are not neighbours
    EXPECT_EQ(Run({"compare", sample}), 1);
    // The expected text begins with the end of the heading line, so a range printed ahead of image
    // 0 would break the match.
    EXPECT_TRUE(OutHas("; nothing is written.\n"
                       "image 0, page 9 at 0x00009000 differs\n"
                       "image 1, page 0 at 0x00020000 differs\n"
                       "image 1, pages 2-3 at 0x00022000-0x00023FFF differ\n"
                       "4 of 15 pages differ"))
        << out;
}

// Image and page number both decide. Pages 2 and 3 of image 2 join into a run of 2 at 0xA000,
// while page 7 of image 0 and page 0 of image 1 stay apart although their addresses, 0x7000 and
// 0x8000, are one page apart.
TEST(DifferingRunsTest, JoinsOnlyNeighboursOfOneImage)
{
    const struct {
        const char* name;
        std::vector<PageDifference> pages;
        std::vector<std::array<uint32_t, 4>> runs; // image, first page, pages, address
    } cases[] = {
        {"none", {}, {}},
        {"one", {{0, 5, 0x5000}}, {{0, 5, 1, 0x5000}}},
        {"a run", {{0, 0, 0}, {0, 1, 0x1000}, {0, 2, 0x2000}}, {{0, 0, 3, 0}}},
        {"a gap", {{0, 0, 0}, {0, 2, 0x2000}}, {{0, 0, 1, 0}, {0, 2, 1, 0x2000}}},
        {"across images", {{0, 7, 0x7000}, {1, 0, 0x8000}}, {{0, 7, 1, 0x7000}, {1, 0, 1, 0x8000}}},
        {"every other page",
         {{2, 0, 0x8000}, {2, 2, 0xA000}, {2, 3, 0xB000}, {2, 5, 0xD000}},
         {{2, 0, 1, 0x8000}, {2, 2, 2, 0xA000}, {2, 5, 1, 0xD000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::array<uint32_t, 4>> runs;
        for (const PageRun& run : DifferingRuns(c.pages)) {
            runs.push_back({static_cast<uint32_t>(run.image), run.firstPage, run.pages, run.address});
        }
        EXPECT_EQ(runs, c.runs);
    }
}

// Progress is for someone watching: a bar on whichever stream is a terminal,
// standard output first, and not a byte of it into pipes.
TEST_F(CliCompareTest, ProgressOnlyOnATerminal)
{
    bus->AddController(kPath0, 0x710C);
    const std::string fullBar = "\r[" + std::string(40, '#') + "] 100%\n";
    const struct {
        const char* name;
        bool outTerminal;
        bool errTerminal;
        bool barOnOut;
        bool barOnErr;
    } cases[] = {
        {"both terminals", true, true, true, false},
        {"output piped", false, true, false, true},
        {"error piped", true, false, true, false},
        {"both piped", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row that expects no bar follows one that drew it, so out and err must hold the latest
        // run alone.
        terminal = c.outTerminal;
        errTerminal = c.errTerminal;
        EXPECT_EQ(Run({"compare", sample}), 1);
        EXPECT_EQ(out.find(fullBar) != std::string::npos, c.barOnOut) << out;
        EXPECT_EQ(err.find(fullBar) != std::string::npos, c.barOnErr) << err;
        EXPECT_EQ((out + err).find("progress"), std::string::npos);
        // A carriage return also gives away a partly drawn bar, which the search for the full one
        // would miss.
        EXPECT_EQ(out.find('\r') != std::string::npos, c.barOnOut);
        EXPECT_EQ(err.find('\r') != std::string::npos, c.barOnErr);
        // Redrawn only when the number moves: 15 pages give 15 steps at most.
        EXPECT_LE(std::count(out.begin(), out.end(), '\r') + std::count(err.begin(), err.end(), '\r'), 15);
    }
}

TEST_F(CliCompareTest, WholeNumberVersionComparesSectionTwo)
{
    sim::Report reply{};
    // With 5 and 0x80 in these two bytes the reply reads as a whole-number version, and compare
    // then takes section 2 in place of sections 0 and 1.
    reply[6] = 5;
    reply[7] = 0x80;
    bus->AddController(kPath0, 0x710C).SetVersionReply(reply);
    EXPECT_EQ(Run({"compare", sample}), 1);
    EXPECT_TRUE(OutHas("Comparing firmware V42 (section 2)"));
    // Pages are counted from the image's load address: 30000 bytes from 0x8000 need 8 pages, the
    // last ending at 0xFFFF.
    EXPECT_TRUE(OutHas("image 2, pages 0-7 at 0x00008000-0x0000FFFF differ\n"));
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
    // The controller with 512-byte erase units is still plugged in, yet the code is 4: the file's
    // gamepad type is judged before the erase unit.
    EXPECT_EQ(Run({"compare", WriteFile("other.dat", other)}), 4);
}

} // namespace
