/*
 * Tests the command line's --all mode, in which one run flashes or compares several controllers. A
 * test puts simulated controllers on the fixture's bus, calls Run, and then checks the exit code,
 * the result table read through Row, and the flash and frames of the controllers themselves. In
 * these tests code 11 means that the run went through but some controller did not succeed or
 * match, while a refusal and an empty bus have codes of their own.
 */
#include "CliFixture.h"

#include <nlohmann/json.hpp>

#include <regex>

namespace {

class CliAllTest : public CliFixture {
protected:
    static constexpr const char* kPath2 = "/dev/hidraw-sim2";

    // The table's row for `path`, its cells apart.
    std::vector<std::string> Row(const std::string& path) const
    {
        // The search for the row starts at the table's heading, because the same path is also
        // printed in lines above it. Without a heading the second search starts at npos and finds
        // nothing, and the caller gets an empty row.
        const size_t table = out.find("\nController  ");
        // The two spaces after the path make it match a whole cell, not the beginning of a longer
        // path.
        const size_t at = out.find("\n" + path + "  ", table);
        if (table == std::string::npos || at == std::string::npos) return {};
        const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
        std::vector<std::string> cells;
        // Cells are parted by two or more spaces, so one with single spaces inside, such as "not
        // opened", stays whole. The -1 below asks for the text between the gaps.
        const std::regex gap("  +");
        for (std::sregex_token_iterator it(line.begin(), line.end(), gap, -1), end; it != end; ++it) {
            cells.push_back(*it);
        }
        return cells;
    }

    bool TwoSectionsHeld(const sim::SimController& controller) const
    {
        // For controllers that take two sections: the first is looked for at address 0, the second
        // at the load address in its header. A single-section controller takes sections[2]
        // instead.
        const std::vector<uint8_t> flash = controller.Flash();
        return FlashHolds(flash, 0, sections[0].image) &&
               FlashHolds(flash, sections[1].header.load_addr, sections[1].image);
    }
};

// Three kinds of controller at once, one of which falls silent: the other two are
// updated all the same, and the table and the exit code say which failed and why.
TEST_F(CliAllTest, OneSilentControllerFailsAloneAndTheTableSaysWhy)
{
    sim::SimController& first = bus->AddController(kPath0, 0x710C);
    sim::SimController& silent = bus->AddController(kPath1, 0x710E);
    sim::SimController& whole = bus->AddController(kPath2, 0x710C);
    sim::Report reply{};
    // Reads as v5, with no beta, and makes this 0x710C a single-section controller; its neighbour
    // keeps the default v1.00 and takes two sections.
    reply[6] = 5;
    reply[7] = 0x80;
    whole.SetVersionReply(reply);
    // Late enough for the update to be under way, yet before the restart that ends a successful
    // one, hence the restart count of 0 below.
    silent.StallAfterFrames(60);

    EXPECT_EQ(Run({"flash", "--all", "--yes", sample}), 11) << out;
    EXPECT_EQ(Row(kPath0), (std::vector<std::string>{kPath0, "v1.00", "two-section", "success"})) << out;
    EXPECT_EQ(Row(kPath1), (std::vector<std::string>{kPath1, "-", "two-section", "failed",
                                                     "the controller stopped answering."}))
        << out;
    EXPECT_EQ(Row(kPath2), (std::vector<std::string>{kPath2, "v5", "single-section", "success"})) << out;
    EXPECT_TRUE(TwoSectionsHeld(first));
    EXPECT_TRUE(FlashHolds(whole.Flash(), sections[2].header.load_addr, sections[2].image));
    EXPECT_EQ(first.RestartCount(), 1);
    EXPECT_EQ(whole.RestartCount(), 1);
    EXPECT_EQ(silent.RestartCount(), 0);
    // Off a terminal: one line per controller as it ends.
    EXPECT_TRUE(OutHas(std::string("\n") + kPath1 + ": failed: the controller stopped answering.\n")) << out;
}

TEST_F(CliAllTest, ExitsZeroOnlyWhenEveryControllerSucceeded)
{
    const struct {
        const char* name;
        bool denySecond;
        int code;
    } cases[] = {
        {"both updated", false, 0},
        {"one cannot be opened", true, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case, so flash and frames of the one before cannot satisfy the
        // checks. Run picks up `bus` when it is called, so it must be replaced first.
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& a = bus->AddController(kPath0, 0x710E);
        sim::SimController& b = bus->AddController(kPath1, 0x710E);
        bus->DenyOpen(kPath1, c.denySecond);
        EXPECT_EQ(Run({"flash", "--all", "--yes", sample}), c.code) << out;
        EXPECT_TRUE(TwoSectionsHeld(a));
        EXPECT_EQ(TwoSectionsHeld(b), !c.denySecond);
        if (c.denySecond) {
            const std::vector<std::string> row = Row(kPath1);
            // Fatal when short, because the checks below index up to the fifth cell.
            ASSERT_GE(row.size(), 5u) << out;
            EXPECT_EQ(row[3], "not opened");
            // rfind from position 0 tests for a prefix; the rest of the message is left open.
            EXPECT_EQ(row[4].rfind("permission denied", 0), 0u) << row[4];
            EXPECT_EQ(WritingFrames(b), 0u);
        }
    }
}

// A 0x710C that never tells its version is not updated: no failure, yet no
// success either, so the run is not one where every controller succeeded.
TEST_F(CliAllTest, ControllerThatGivesNoVersionIsNoSuccess)
{
    sim::SimController& mute = bus->AddController(kPath0, 0x710C);
    sim::SimController& other = bus->AddController(kPath1, 0x710C);
    mute.SetAnswerVersion(false);

    EXPECT_EQ(Run({"flash", "--all", "--yes", sample}), 11) << out;
    EXPECT_EQ(Row(kPath0), (std::vector<std::string>{kPath0, "not reported", "unknown", "no version",
                                                     "no version reply, so the sections it takes are unknown"}))
        << out;
    EXPECT_EQ(Row(kPath1), (std::vector<std::string>{kPath1, "v1.00", "two-section", "success"})) << out;
    EXPECT_EQ(WritingFrames(mute), 0u);
    EXPECT_TRUE(TwoSectionsHeld(other));

    EXPECT_EQ(Run({"flash", "--all", "--yes", "--json", sample}), 11) << err;
    // parse throws on anything that is not one JSON document, so this also checks that --json
    // prints nothing else to standard output.
    const nlohmann::json document = nlohmann::json::parse(out);
    ASSERT_EQ(document["controllers"].size(), 2u) << out;
    EXPECT_EQ(document["controllers"][0]["verdict"], "no version");
    EXPECT_EQ(document["controllers"][0]["succeeded"], false);
    EXPECT_EQ(document["controllers"][1]["succeeded"], true);
}

// One question for all of them, before anything is written; no is no for every one.
TEST_F(CliAllTest, OneQuestionForAllAndNoWritesNothing)
{
    sim::SimController& a = bus->AddController(kPath0, 0x710E);
    sim::SimController& b = bus->AddController(kPath1, 0x710E);
    // Without --yes the command asks, and reads this answer from standard input.
    input = "n\n";
    EXPECT_EQ(Run({"flash", "--all", sample}), 5) << out;
    EXPECT_TRUE(OutHas("on the 2 controllers above?")) << out;
    EXPECT_EQ(WritingFrames(a) + WritingFrames(b), 0u);
}

TEST_F(CliAllTest, CompareTellsEachControllerApart)
{
    bus->AddController(kPath0, 0x710E);
    sim::SimController& differs = bus->AddController(kPath1, 0x710E);
    ASSERT_EQ(Run({"flash", "--all", "--yes", sample}), 0) << out;
    // After a full flash both controllers match; 4096 zero bytes at 0x3000 then spoil a single
    // page, hence 1 of 15.
    differs.LoadFlash(0x3000, std::vector<uint8_t>(4096, 0));
    // Frames pile up across runs, so the count from flashing is taken first and must stay the
    // same.
    const size_t writtenBefore = WritingFrames(differs);

    EXPECT_EQ(Run({"compare", "--all", sample}), 11) << out;
    EXPECT_EQ(Row(kPath0), (std::vector<std::string>{kPath0, "-", "two-section", "match", "all 15 pages"})) << out;
    EXPECT_EQ(Row(kPath1), (std::vector<std::string>{kPath1, "-", "two-section", "differs", "1 of 15 pages differ"}))
        << out;
    EXPECT_EQ(WritingFrames(differs), writtenBefore); // compare sends no erase or write
}

TEST_F(CliAllTest, NoControllerIsTheUsualMissingController)
{
    // An empty bus gives code 3, not the 11 of a run in which some controller did not succeed.
    EXPECT_EQ(Run({"flash", "--all", "--yes", sample}), 3);
    EXPECT_TRUE(OutHas("No controller found.")) << out;
}

// --sim-count keeps each controller's flash in its own file of the folder named:
// the second run finds every page in place.
TEST_F(CliAllTest, SimulatedControllersKeepTheirFlashApart)
{
    const std::string folder = (dir.Path() / "flashes").string();
    std::filesystem::create_directory(folder);
    const std::vector<std::string> args = {"flash",   "--all", "--yes", "--simulate", "--sim-count=2",
                                           "--sim-flash=" + folder, sample};
    // Fatal on failure, since the second run only means something if the first one filled the
    // flash files.
    ASSERT_EQ(Run(args), 0) << out;
    EXPECT_TRUE(OutHas("Simulated controller /dev/hidraw-sim1: ")) << out;
    EXPECT_TRUE(std::filesystem::exists(folder + "/controller-0.bin"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/controller-1.bin"));
    ASSERT_EQ(Run(args), 0) << out;
    for (const char* path : {kPath0, kPath1}) {
        // The number of reports is left open. The 0 pages erased is the point: the second run
        // found the first one's flash again in the files.
        EXPECT_TRUE(std::regex_search(out, std::regex(std::string(path) + ": [0-9]+ reports received, 0 pages erased")))
            << out;
    }
}

} // namespace
