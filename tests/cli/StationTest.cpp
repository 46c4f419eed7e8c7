#include "StationFixture.h"

#include "base/Sha256.h"
#include "protocol/BootFrame.h"
#include "support/FileText.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <regex>

namespace {

class CliStationTest : public StationFixture {
protected:
    std::string JournalText() const
    {
        std::ifstream in(journal, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

};

// Each visit one line as it ends, valid JSON with every field, after the lines
// the journal already held.
TEST_F(CliStationTest, TheJournalKeepsOneLinePerVisitAfterWhatItHeld)
{
    {
        std::ofstream earlier(journal, std::ios::binary);
        earlier << "{\"earlier\":true}\n";
    }
    Plug("/dev/hidraw-a", "p1");
    Plug("/dev/hidraw-b", "p2");
    bus->SetRestartReturn("/dev/hidraw-b", sim::RestartReturn::kApplication);

    EXPECT_EQ(Run({"station", "--yes", "--count", "2", "--journal", journal, sample}), 0) << out << err;
    const std::vector<std::string> lines = JournalLines();
    ASSERT_EQ(lines.size(), 3u) << JournalText();
    EXPECT_EQ(lines[0], "{\"earlier\":true}");
    const std::vector<uint8_t> bytes = BuildFirmwareFile(sections);
    std::map<std::string, std::string> verdicts;
    for (size_t i = 1; i < lines.size(); ++i) {
        const nlohmann::json line = nlohmann::json::parse(lines[i], nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << lines[i];
        for (const char* field : {"time", "port", "node", "productId", "versionBefore", "versionAfter", "kind",
                                  "verdict", "cause", "pagesCompared", "pagesWritten", "pagesVerified", "elapsedMs",
                                  "file", "sha256"}) {
            EXPECT_TRUE(line.contains(field)) << field << " in " << lines[i];
        }
        EXPECT_TRUE(std::regex_match(line.value("time", ""),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
            << line["time"];
        EXPECT_EQ(line["sha256"], Sha256Hex(bytes.data(), bytes.size()));
        EXPECT_EQ(line["file"], sample);
        EXPECT_EQ(line["productId"], "0x710C");
        EXPECT_EQ(line["versionBefore"], "v1.00");
        EXPECT_GT(line["pagesWritten"].get<int>(), 0);
        verdicts[line["port"]] = line["verdict"];
    }
    EXPECT_EQ(verdicts, (std::map<std::string, std::string>{{"p1", "confirmed"}, {"p2", "returned"}}));
    // Off a terminal: a plain line per visit.
    EXPECT_TRUE(OutHas("p1 (/dev/hidraw-a): confirmed v1.00\n")) << out;
    EXPECT_TRUE(OutHas("p2 (/dev/hidraw-b): returned: came back as 0x7100\n")) << out;
}

// A journal that cannot be opened stops the station before any controller is touched.
TEST_F(CliStationTest, AJournalThatCannotBeOpenedStopsTheStationFirst)
{
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"in a folder that does not exist", (dir.Path() / "none" / "journal.jsonl").string()},
        {"a folder", dir.Path().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
        EXPECT_EQ(Run({"station", "--yes", "--count", "1", "--journal", c.path, sample}), 13) << out << err;
        EXPECT_NE(err.find("cannot open the journal " + c.path), std::string::npos) << err;
        EXPECT_TRUE(controller.Frames().empty());
        EXPECT_EQ(bus->OpenCount("/dev/hidraw-a"), 0);
    }
}

// The worst visit gives the exit code.
TEST_F(CliStationTest, TheWorstVisitGivesTheExitCode)
{
    const struct {
        const char* name;
        std::function<void(sim::SimBackend&)> setUp;
        int code;
    } cases[] = {
        {"confirmed and returned", [](sim::SimBackend& b) {
             b.SetRestartReturn("/dev/hidraw-b", sim::RestartReturn::kApplication);
         }, 0},
        {"one not back", [](sim::SimBackend& b) { b.SetRestartReturn("/dev/hidraw-b", sim::RestartReturn::kNothing); },
         1},
        {"one unplugged", [](sim::SimBackend& b) { b.UnplugAfterFrames("/dev/hidraw-b", 100); }, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus = std::make_shared<sim::SimBackend>(clock);
        Plug("/dev/hidraw-a", "p1");
        Plug("/dev/hidraw-b", "p2");
        c.setUp(*bus);
        EXPECT_EQ(Run({"station", "--yes", "--count", "2", sample}), c.code) << out << err;
    }
}

// A stop while both controllers are written: each visit journalled interrupted,
// every line whole, and the stop's exit code.
TEST_F(CliStationTest, AStopJournalsEveryRunningVisitAsInterrupted)
{
    sim::SimController& a = Plug("/dev/hidraw-a", "p1");
    sim::SimController& b = Plug("/dev/hidraw-b", "p2");
    std::mutex mutex;
    std::condition_variable met;
    int arrived = 0;
    const auto meet = [&] {
        std::unique_lock lock(mutex);
        if (++arrived == 2) {
            stop = StopRequest::kInterrupt;
            met.notify_all();
        } else {
            met.wait_for(lock, std::chrono::seconds(30), [&] { return stop.load() != StopRequest::kNone; });
        }
    };
    a.BeforeFrameOf(kCmdEraseFlash, [&] { a.AtReport(20, meet); });
    b.BeforeFrameOf(kCmdEraseFlash, [&] { b.AtReport(20, meet); });

    EXPECT_EQ(Run({"station", "--yes", "--journal", journal, sample}), 130) << out << err;
    const std::string text = JournalText();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const std::vector<std::string> lines = JournalLines();
    ASSERT_EQ(lines.size(), 2u) << text;
    for (const std::string& line : lines) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << line;
        EXPECT_EQ(parsed["verdict"], "interrupted") << line;
        EXPECT_EQ(parsed["cause"], "stopped while it was written") << line;
    }
    EXPECT_NE(err.find("Stopping"), std::string::npos) << err;
    EXPECT_EQ(a.RestartCount() + b.RestartCount(), 0);
}

// On a terminal the board is drawn again in place: a line per port and the tally.
TEST_F(CliStationTest, TheBoardIsDrawnInPlaceOnATerminal)
{
    terminal = true;
    movesCursor = true;
    Plug("/dev/hidraw-a", "p1");
    Plug("/dev/hidraw-b", "port two");
    bus->SetRestartReturn("/dev/hidraw-b", sim::RestartReturn::kNothing);

    EXPECT_EQ(Run({"station", "--yes", "--count", "2", sample}), 1) << out;
    // Every drawing after the first goes back up over the three lines before it.
    const size_t last = out.rfind("\x1b[3A");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_EQ(out.substr(last), "\x1b[3A"
                                "\rp1        confirmed v1.00\x1b[K\n"
                                "\rport two  failed: not back on its port within 10 s\x1b[K\n"
                                "\rconfirmed 1, current 0, returned 0, failed 1, in progress 0\x1b[K\n");
    EXPECT_TRUE(std::regex_search(out, std::regex("\rp1        [1-9][0-9]? %\x1b\\[K\n"))) << out;
    EXPECT_NE(out.find("restarting"), std::string::npos);
    EXPECT_EQ(out.find("p1 (/dev/hidraw-a)"), std::string::npos) << "no plain lines on a terminal";
}

// The simulated bench: controllers plugged in on a schedule, one of which comes
// back as its application; --json gives the journal's lines, and --count ends it.
TEST_F(CliStationTest, TheSimulatedBenchFollowsItsPlugSchedule)
{
    EXPECT_EQ(Run({"station", "--simulate", "--yes", "--json", "--count", "2", "--sim-plug=p1@0",
                   "--sim-plug=p2@3000-60000", "--sim-fault=return-app@1", "--sim-plug=p3@4000", sample}),
              0)
        << out << err;
    std::vector<nlohmann::json> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_EQ(lines.size(), 2u) << out;
    EXPECT_EQ(lines[0]["port"], "p1");
    EXPECT_EQ(lines[0]["verdict"], "confirmed");
    EXPECT_EQ(lines[0]["node"], "/dev/hidraw-sim0");
    EXPECT_EQ(lines[0]["returnNode"], "/dev/hidraw-sim0.1");
    EXPECT_EQ(lines[1]["port"], "p2");
    EXPECT_EQ(lines[1]["verdict"], "returned");
    EXPECT_EQ(lines[1]["returnedProductId"], "0x7100");
    // Two visits had begun when the third was plugged in: it is never touched.
    EXPECT_NE(err.find("Simulated controller /dev/hidraw-sim2: 0 reports received"), std::string::npos) << err;
}

TEST_F(CliStationTest, OptionsOfTheStationAreItsOwn)
{
    EXPECT_EQ(Run({"flash", "--journal", journal, sample}), 2);
    EXPECT_NE(err.find("--journal is for station"), std::string::npos) << err;
    EXPECT_EQ(Run({"station", "--count", "0", sample}), 2);
    EXPECT_EQ(Run({"station", "--simulate", "--sim-plug=p1", sample}), 2);
    EXPECT_NE(err.find("--sim-plug: expected PORT@MS"), std::string::npos) << err;
}

// The one question of the session says how long it runs, and a "no" touches nothing.
TEST_F(CliStationTest, TheQuestionSaysHowLongTheStationRuns)
{
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    const struct {
        std::vector<std::string> count;
        const char* asked;
    } cases[] = {
        {{}, "on every controller plugged in until the station is stopped?"},
        {{"--count", "1"}, "on every controller plugged in for the next 1 visit or until the station is stopped?"},
        {{"--count", "3"}, "on every controller plugged in for the next 3 visits or until the station is stopped?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        input = "n\n";
        std::vector<std::string> args{"station"};
        args.insert(args.end(), c.count.begin(), c.count.end());
        args.push_back(sample);
        EXPECT_EQ(Run(args), 5) << out << err;
        EXPECT_NE(out.find(c.asked), std::string::npos) << out;
        EXPECT_NE(out.find("Cancelled. Nothing was written."), std::string::npos) << out;
    }
    EXPECT_TRUE(controller.Frames().empty());
}

// A stop that cuts a visit short outranks a visit that failed: the stop's exit code.
TEST_F(CliStationTest, AnInterruptedVisitOutranksAFailedOne)
{
    Plug("/dev/hidraw-a", "p1");
    sim::SimController& b = Plug("/dev/hidraw-b", "p2");
    bus->FailOpen("/dev/hidraw-a", true);
    b.BeforeFrameOf(kCmdEraseFlash, [this] { stop = StopRequest::kInterrupt; });

    EXPECT_EQ(Run({"station", "--yes", "--count", "2", sample}), 130) << out << err;
    EXPECT_TRUE(OutHas("p1 (/dev/hidraw-a): failed: could not be opened\n")) << out;
    EXPECT_TRUE(OutHas("p2 (/dev/hidraw-b): interrupted: stopped while it was written\n")) << out;
}

// The tally counts an unplugged visit among the failed, never among the returned.
TEST_F(CliStationTest, TheTallyCountsAnUnpluggedVisitAsFailed)
{
    terminal = true;
    movesCursor = true;
    Plug("/dev/hidraw-a", "p1");
    Plug("/dev/hidraw-b", "p2");
    bus->UnplugAfterFrames("/dev/hidraw-a", 100);
    bus->SetRestartReturn("/dev/hidraw-b", sim::RestartReturn::kApplication);

    EXPECT_EQ(Run({"station", "--yes", "--count", "2", sample}), 11) << out;
    const size_t last = out.rfind("\x1b[3A");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.find("\rp1  unplugged: ", last), std::string::npos) << out.substr(last);
    EXPECT_NE(out.find("\rconfirmed 0, current 0, returned 1, failed 1, in progress 0\x1b[K\n", last),
              std::string::npos)
        << out.substr(last);
}

// The line before the first visit says how many visits the station is for.
TEST_F(CliStationTest, TheStartLineCountsTheVisits)
{
    Plug("/dev/hidraw-a", "p1");
    EXPECT_EQ(Run({"station", "--yes", "--count", "1", sample}), 0) << out << err;
    EXPECT_TRUE(OutHas("Station running: plug controllers in (1 visit); Ctrl+C stops it.\n")) << out;
}

} // namespace
