#include "update/Station.h"

#include "protocol/BootFrame.h"
#include "samplefw/FirmwareBuilder.h"
#include "sim/SimBackend.h"
#include "support/TraceCapture.h"
#include "support/WireFrame.h"
#include "protocol/VersionRequest.h"
#include "update/LangText.h"
#include "update/VisitOutcome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

// What the station told: every ending, and the stages each port went through.
class Recorder final : public StationObserver {
public:
    void PortSeen(const std::string& port) override { portsSeen.push_back(port); }
    void Stage(const std::string& port, VisitStage stage, uint32_t percent) override
    {
        stages[port].insert(stage);
        if (onStage) onStage(port, stage, percent);
    }
    bool Ended(const Visit& visit) override
    {
        ended.push_back(visit);
        if (onEnded) onEnded(visit);
        return keep;
    }
    void Turned() override
    {
        if (onTurned) onTurned();
    }

    std::vector<Visit> ended;
    std::vector<std::string> portsSeen;
    std::map<std::string, std::set<VisitStage>> stages;
    std::function<void(const std::string&, VisitStage, uint32_t)> onStage;
    std::function<void(const Visit&)> onEnded;
    std::function<void()> onTurned;
    bool keep = true;
};

size_t Erases(const sim::SimController& controller)
{
    const auto frames = DecodeFrames(controller.Frames());
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [](const WireFrame& f) { return f.code == kCmdEraseFlash; }));
}

// A bench on virtual time: the sample firmware, and controllers plugged into named ports.
class StationTest : public ::testing::Test {
protected:
    StationTest()
    {
        file.OpenBytes(BuildFirmwareFile(SampleFirmwareSections()));
        ReadSectionHeaders(file, headers, 0);
    }

    sim::SimController& Plug(const std::string& path, const std::string& port)
    {
        sim::SimController& controller = bus.AddController(path, 0x710C);
        if (!port.empty()) bus.SetPort(path, port);
        return controller;
    }

    // Runs a station until `limit` visits have ended (or the stop); its visits, in order.
    // A station that would wait for good is stopped after a virtual hour instead.
    std::vector<Visit> Run(uint32_t limit, std::function<bool()> stop = {})
    {
        if (!stop) stop = [this] { return clock.NowMs() > 3600000; };
        recorder.ended.clear();
        Station::Options options = {.clock = &clock,
                                    .language = [] { return kLangEnglishUs; },
                                    .stopAsked = std::move(stop),
                                    .visitLimit = limit};
        if (adjust) adjust(options);
        Station station(bus, file, headers, recorder, std::move(options));
        kept = station.Run();
        return recorder.ended;
    }

    // A restart that brings the controller back on `node` only `afterMs` later.
    void BackLate(sim::SimController& controller, const std::string& node, uint64_t afterMs)
    {
        std::function<void()> restart = controller.m_onRestart;
        controller.m_onRestart = [this, restart, node, afterMs] {
            restarted = clock.NowMs();
            restart();
            bus.Unplug(node);
            bus.PlugAt(node, clock.NowMs() + afterMs);
        };
    }

    TraceCapture trace; // quiet, and --trace's lines are looked at
    ManualClock clock;
    sim::SimBackend bus{clock};
    FirmwareFile file;
    SectionHeaders headers;
    Recorder recorder;
    bool kept = true;
    std::function<void(Station::Options&)> adjust; // the options of the next Run
    uint64_t restarted = 0;                        // when BackLate's controller last restarted
};

// The visit table: what comes back after the restart decides the verdict, and a
// visit writes at most once.
TEST_F(StationTest, WhatComesBackDecidesTheVerdict)
{
    const struct {
        const char* name;
        sim::RestartReturn back;
        VisitVerdict verdict;
        const char* cause;
        const char* versionAfter;
    } cases[] = {
        {"its boot loader, every page matching", sim::RestartReturn::kBootLoader, VisitVerdict::kConfirmed, "",
         "v1.00"},
        {"the application", sim::RestartReturn::kApplication, VisitVerdict::kReturned, "came back as 0x7100", ""},
        {"nothing", sim::RestartReturn::kNothing, VisitVerdict::kFailed, "not back on its port within 10 s", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/dev/hidraw-") + c.name;
        sim::SimController& controller = Plug(path, std::string("port of ") + c.name);
        bus.SetRestartReturn(path, c.back);
        const uint64_t start = clock.NowMs();

        const std::vector<Visit> visits = Run(1);
        ASSERT_EQ(visits.size(), 1u);
        const Visit& visit = visits[0];
        EXPECT_EQ(visit.verdict, c.verdict);
        EXPECT_EQ(visit.cause, c.cause);
        EXPECT_EQ(visit.port, std::string("port of ") + c.name);
        EXPECT_EQ(visit.node, path);
        EXPECT_EQ(visit.versionBefore, "v1.00");
        EXPECT_EQ(visit.versionAfter, c.versionAfter);
        EXPECT_EQ(visit.kind, "two-section");
        EXPECT_GT(visit.pagesWritten, 0u);
        EXPECT_EQ(visit.pagesVerified, visit.pagesCompared);
        // One update: a page erased once for each page written, one restart.
        EXPECT_EQ(Erases(controller), visit.pagesWritten);
        EXPECT_EQ(controller.RestartCount(), 1);
        if (c.back == sim::RestartReturn::kNothing) {
            EXPECT_GE(clock.NowMs() - start, kReturnBoundMs);
            EXPECT_TRUE(visit.returnNode.empty());
        } else {
            // Known by its port: it came back on a node of its own.
            EXPECT_EQ(visit.returnNode, path + ".1");
        }
        bus.Unplug(bus.PathOnPort(visit.port));
    }
}

TEST_F(StationTest, AControllerThatAlreadyMatchesIsCurrentAndNothingIsWritten)
{
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    ASSERT_EQ(Run(1).at(0).verdict, VisitVerdict::kConfirmed);
    controller.ClearFrames();

    const std::vector<Visit> visits = Run(1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kCurrent);
    EXPECT_EQ(visits[0].node, "/dev/hidraw-a.1");
    EXPECT_GT(visits[0].pagesCompared, 0u);
    EXPECT_EQ(visits[0].pagesWritten, 0u);
    EXPECT_EQ(Erases(controller), 0u);
    EXPECT_EQ(controller.RestartCount(), 1); // the first visit's alone
}

// After its restart a page differs: told, never written again in the same visit.
TEST_F(StationTest, AVisitThatDoesNotConfirmIsNotUpdatedTwice)
{
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    std::function<void()> restart = controller.m_onRestart;
    controller.m_onRestart = [&controller, restart] {
        controller.LoadFlash(0, std::vector<uint8_t>(kPageSize, 0x00));
        restart();
    };

    const std::vector<Visit> visits = Run(1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kFailed);
    EXPECT_NE(visits[0].cause.find("pages differ after its restart"), std::string::npos) << visits[0].cause;
    EXPECT_EQ(Erases(controller), visits[0].pagesWritten);
    EXPECT_EQ(controller.RestartCount(), 1);
}

// Unplugged while it is written, the visit ends so; plugged in again, at once or
// later, it is a new visit, which updates it again. Its node may stay listed a while
// after its link is lost, and back on the same node: that stale node is no visit.
TEST_F(StationTest, UnpluggedMidUpdateThenPluggedInAgainIsANewVisit)
{
    const struct {
        const char* name;
        uint64_t backAfterMs; // 0: before the station looks at the bus again
        uint64_t listedForMs; // after the link is lost; 0: gone with it
        bool instancesTold;   // false: only removals tell the station it went
    } cases[] = {{"a second later", 1000, 0, true},
                 {"at once", 0, 0, true},
                 {"listed a while, then back at once", 0, 2000, true},
                 {"listed a while, then back a second later", 1000, 2000, true},
                 {"at once, no instance told", 0, 0, false},
                 {"listed a while, then back at once, no instance told", 0, 2000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus.TellInstances(c.instancesTold);
        const std::string path = std::string("/dev/hidraw-") + c.name;
        sim::SimController& controller = Plug(path, std::string("port ") + c.name);
        controller.BeforeFrameOf(kCmdEraseFlash, [&] {
            controller.AtReport(40, [&] {
                const uint64_t now = clock.NowMs();
                if (c.listedForMs == 0) {
                    bus.Unplug(path);
                } else {
                    bus.CutLink(path);
                    bus.UnplugAt(path, now + c.listedForMs);
                }
                if (c.backAfterMs == 0 && c.listedForMs == 0) {
                    bus.Plug(path);
                } else {
                    bus.PlugAt(path, now + c.listedForMs + c.backAfterMs);
                }
            });
        });

        const std::vector<Visit> visits = Run(2);
        ASSERT_EQ(visits.size(), 2u);
        EXPECT_EQ(visits[0].verdict, VisitVerdict::kUnplugged);
        EXPECT_EQ(visits[1].verdict, VisitVerdict::kConfirmed) << visits[1].cause;
        EXPECT_EQ(visits[1].node, path);
        EXPECT_GT(visits[1].pagesWritten, 0u);
        // The first visit had begun to erase; the second wrote its own pages.
        EXPECT_GT(Erases(controller), visits[1].pagesWritten);
        EXPECT_EQ(controller.RestartCount(), 1);
        bus.Unplug(bus.PathOnPort(visits[1].port));
    }
}

// A controller swapped for another before the station looks at the bus again:
// the port was never seen empty, yet the newcomer is a visit of its own, on a node
// of its own or on the very node the first one left (as hidraw numbers them).
TEST_F(StationTest, AControllerSwappedInBetweenTwoLooksIsVisited)
{
    Plug("/dev/hidraw-a", "p1");
    sim::SimController* second = nullptr;
    recorder.onEnded = [&](const Visit& visit) {
        if (second != nullptr) return;
        bus.Unplug(visit.returnNode);
        second = &Plug("/dev/hidraw-b", "p1");
    };

    const std::vector<Visit> visits = Run(2);
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kConfirmed) << visits[0].cause;
    EXPECT_EQ(visits[1].verdict, VisitVerdict::kConfirmed) << visits[1].cause;
    EXPECT_EQ(visits[1].node, "/dev/hidraw-b");
    ASSERT_NE(second, nullptr);
    EXPECT_GT(Erases(*second), 0u);

    // The same one plugged in again on its node: told apart by the system, so visited again.
    recorder.onEnded = [&](const Visit& visit) {
        recorder.onEnded = nullptr;
        bus.Unplug(visit.node);
        bus.Plug(visit.node);
    };
    const std::vector<Visit> again = Run(2);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].verdict, VisitVerdict::kCurrent) << again[0].cause;
    EXPECT_EQ(again[1].verdict, VisitVerdict::kCurrent) << again[1].cause;
    EXPECT_EQ(again[1].node, again[0].node);
}

// Where the backend tells no port, the node stands for it.
TEST_F(StationTest, WithoutAPortThePathStandsForIt)
{
    Plug("/dev/hidraw-a", "");
    const std::vector<Visit> visits = Run(1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].port, "/dev/hidraw-a");
    EXPECT_TRUE(visits[0].portFromPath);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kConfirmed) << visits[0].cause;
    const std::vector<std::string> texts = trace.Texts();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("no port known for /dev/hidraw-a; its path stands for its port") != std::string::npos;
    }));
}

// A node listed without a port for a moment only, as one being taken away is, is
// no visit and no port of the board; one that stays is visited once it has settled.
TEST_F(StationTest, APortlessNodeListedForAMomentIsNoVisit)
{
    sim::SimController& fleeting = Plug("/dev/hidraw-a", "");
    bus.UnplugAt("/dev/hidraw-a", clock.NowMs() + kPortlessSettleMs / 2);
    EXPECT_TRUE(Run(1, [this] { return clock.NowMs() > 5000; }).empty());
    EXPECT_TRUE(fleeting.Frames().empty());
    EXPECT_TRUE(recorder.portsSeen.empty());

    Plug("/dev/hidraw-b", "");
    ASSERT_EQ(Run(1).size(), 1u);
    EXPECT_EQ(recorder.portsSeen, std::vector<std::string>{"/dev/hidraw-b"});
}

TEST_F(StationTest, ALimitEndsTheStationAfterThatManyVisits)
{
    Plug("/dev/hidraw-a", "p1");
    Plug("/dev/hidraw-b", "p2");
    sim::SimController& third = Plug("/dev/hidraw-c", "p3");

    const std::vector<Visit> visits = Run(2);
    EXPECT_EQ(visits.size(), 2u);
    // The ports are taken in their order; the third was never touched.
    EXPECT_TRUE(third.Frames().empty());
    EXPECT_EQ(recorder.stages.count("p3"), 0u);
}

// A stop while two controllers are being written reaches both at their next
// command: each visit ends interrupted, and nothing more is started.
TEST_F(StationTest, AStopInterruptsEveryRunningVisit)
{
    sim::SimController& a = Plug("/dev/hidraw-a", "p1");
    sim::SimController& b = Plug("/dev/hidraw-b", "p2");
    // The moment: both controllers some reports past their first erase. The first
    // there waits for the other, which asks for the stop.
    std::mutex mutex;
    std::condition_variable met;
    int arrived = 0;
    std::atomic<bool> stop{false};
    const auto meet = [&] {
        std::unique_lock lock(mutex);
        if (++arrived == 2) {
            stop = true;
            met.notify_all();
        } else {
            met.wait_for(lock, std::chrono::seconds(30), [&] { return stop.load(); });
        }
    };
    a.BeforeFrameOf(kCmdEraseFlash, [&] { a.AtReport(20, meet); });
    b.BeforeFrameOf(kCmdEraseFlash, [&] { b.AtReport(20, meet); });

    const std::vector<Visit> visits = Run(0, [&] { return stop.load(); });
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(arrived, 2);
    for (const Visit& visit : visits) {
        EXPECT_EQ(visit.verdict, VisitVerdict::kInterrupted) << visit.port;
        EXPECT_EQ(visit.cause, "stopped while it was written") << visit.port;
    }
    EXPECT_EQ(a.RestartCount() + b.RestartCount(), 0);
}

// A record that cannot be kept stops the station: nothing more is started.
TEST_F(StationTest, ARecordThatCannotBeKeptStopsTheStation)
{
    Plug("/dev/hidraw-a", "p1");
    sim::SimController& later = Plug("/dev/hidraw-b", "p2");
    bus.Unplug("/dev/hidraw-b");
    bus.PlugAt("/dev/hidraw-b", 60000);
    recorder.keep = false;

    EXPECT_EQ(Run(0).size(), 1u);
    EXPECT_FALSE(kept);
    EXPECT_TRUE(later.Frames().empty());
}

// The return bound runs from the restart, however long the update before it took.
TEST_F(StationTest, TheReturnBoundRunsFromTheRestart)
{
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    constexpr uint32_t kBound = 1000;
    adjust = [](Station::Options& options) { options.returnBoundMs = kBound; };
    BackLate(controller, "/dev/hidraw-a.1", kBound * 8 / 10);
    uint64_t began = 0;
    recorder.onStage = [&](const std::string&, VisitStage stage, uint32_t) {
        if (stage == VisitStage::kIdentifying) began = clock.NowMs();
    };

    const std::vector<Visit> visits = Run(1);
    ASSERT_EQ(visits.size(), 1u);
    // The update alone took longer than the bound: counted from the visit's start, it is missed.
    ASSERT_GT(restarted - began, kBound);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kConfirmed) << visits[0].cause;
    EXPECT_EQ(visits[0].returnNode, "/dev/hidraw-a.1");
}

// Back on the very node it left, where the system does not tell one arrival from
// the next: its port seen empty in between, what is there now came back.
TEST_F(StationTest, BackOnItsOwnNodeAfterItWasSeenGoneIsBack)
{
    bus.TellInstances(false);
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    controller.m_onRestart = [this] {
        bus.Unplug("/dev/hidraw-a");
        bus.PlugAt("/dev/hidraw-a", clock.NowMs() + 1000);
    };

    const std::vector<Visit> visits = Run(1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kConfirmed) << visits[0].cause;
    EXPECT_EQ(visits[0].returnNode, "/dev/hidraw-a");
    EXPECT_EQ(controller.RestartCount(), 1);
}

// Taken away while it is asked for its version: unplugged, not failed.
TEST_F(StationTest, TakenAwayDuringIdentificationIsUnplugged)
{
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    controller.BeforeFrameOf(kVersionRequestCode, [this] { bus.Unplug("/dev/hidraw-a"); });

    const std::vector<Visit> visits = Run(1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kUnplugged) << visits[0].cause;
    EXPECT_EQ(visits[0].cause, VersionAnswerCause(VersionAnswer::kGone));
    EXPECT_TRUE(visits[0].versionBefore.empty());
    EXPECT_EQ(Erases(controller), 0u);
}

// A stop once the comparison is done, before anything is written: interrupted, nothing erased.
TEST_F(StationTest, AStopBetweenTheComparisonAndTheFirstWriteInterrupts)
{
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    std::atomic<bool> stop{false};
    recorder.onStage = [&](const std::string&, VisitStage stage, uint32_t percent) {
        if (stage == VisitStage::kComparing && percent == 100) stop = true;
    };

    const std::vector<Visit> visits = Run(0, [&] { return stop.load(); });
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kInterrupted) << visits[0].cause;
    EXPECT_EQ(visits[0].cause, "stopped before anything was written");
    EXPECT_GT(visits[0].pagesCompared, 0u);
    EXPECT_EQ(visits[0].pagesWritten, 0u);
    EXPECT_EQ(Erases(controller), 0u);
}

// Of the pages compared, only those that differ are written, and counted so.
TEST_F(StationTest, PagesWrittenAreThePagesThatDiffered)
{
    sim::SimController& controller = Plug("/dev/hidraw-a", "p1");
    ASSERT_EQ(Run(1).at(0).verdict, VisitVerdict::kConfirmed);
    uint32_t lastErased = 0;
    for (const WireFrame& frame : DecodeFrames(controller.Frames())) {
        if (frame.code == kCmdEraseFlash && frame.kind == WireFrame::Kind::kStandard) lastErased = frame.address;
    }
    controller.LoadFlash(lastErased, std::vector<uint8_t>(kPageSize, 0x00));
    controller.ClearFrames();

    const std::vector<Visit> visits = Run(1);
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].verdict, VisitVerdict::kConfirmed) << visits[0].cause;
    EXPECT_GT(visits[0].pagesCompared, 1u);
    EXPECT_EQ(visits[0].pagesWritten, 1u);
    EXPECT_EQ(Erases(controller), 1u);
}

// Every ending has its row: a verdict, and a cause for all but confirmed and current.
TEST(VisitOutcome, EveryEndingHasItsVerdictAndCause)
{
    for (int end = static_cast<int>(VisitEnd::kConfirmed); end <= static_cast<int>(VisitEnd::kPagesDiffer); ++end) {
        const VisitOutcome outcome{static_cast<VisitEnd>(end), "DETAIL"};
        const VisitVerdict verdict = VerdictOf(outcome.end);
        const std::string cause = DescribeVisitOutcome(outcome);
        SCOPED_TRACE(cause);
        const bool well = verdict == VisitVerdict::kConfirmed || verdict == VisitVerdict::kCurrent;
        EXPECT_EQ(cause.empty(), well);
        EXPECT_EQ(cause.find("{}"), std::string::npos);
    }
    EXPECT_EQ(VerdictOf(VisitEnd::kCameBackAs), VisitVerdict::kReturned);
    EXPECT_EQ(VerdictOf(VisitEnd::kTakenAway), VisitVerdict::kUnplugged);
    EXPECT_EQ(VerdictOf(VisitEnd::kStoppedRestarting), VisitVerdict::kInterrupted);
    EXPECT_EQ(DescribeVisitOutcome({VisitEnd::kPagesDiffer, "2 of 15"}), "2 of 15 pages differ after its restart");
}

// The loop sleeps until it has something to do. Over a visit whose controller never
// comes back it looks at the bus when woken, not once a tick through the ten seconds;
// with nothing plugged in it waits untimed until the stop wakes it, the clock standing still.
TEST_F(StationTest, TheLoopSleepsUntilThereIsSomethingToDo)
{
    std::function<void()> wake;
    std::atomic<bool> stop{false};
    bool idle = false;
    std::vector<std::optional<uint32_t>> idleWaits;
    adjust = [&](Station::Options& options) {
        options.watchStop = [&](std::function<void()> waker) {
            wake = std::move(waker);
            if (wake && stop) wake();
        };
        // The stop comes as the loop goes to sleep: a wait that blocks is then woken, and
        // one on the clock shows as timed.
        options.waiting = [&](std::optional<uint32_t> ms) {
            if (!idle) return;
            idleWaits.push_back(ms);
            stop = true;
            if (wake) wake();
        };
    };

    Plug("/dev/hidraw-a", "p1");
    bus.SetRestartReturn("/dev/hidraw-a", sim::RestartReturn::kNothing);
    const int before = bus.Enumerations();
    const std::vector<Visit> visits = Run(1, [] { return false; });
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].cause, "not back on its port within 10 s");
    // The engine's own searches are among these; a tick's look would add a hundred.
    EXPECT_LT(bus.Enumerations() - before, 20);

    bus.Unplug("/dev/hidraw-a");
    const int idleBefore = bus.Enumerations();
    const uint64_t idleSince = clock.NowMs();
    idle = true;
    EXPECT_TRUE(Run(0, [&] { return stop.load(); }).empty());
    EXPECT_EQ(idleWaits, std::vector<std::optional<uint32_t>>{std::nullopt});
    EXPECT_EQ(clock.NowMs(), idleSince);
    EXPECT_LE(bus.Enumerations() - idleBefore, 2);
}

// A loop that sleeps until woken still turns as often as its watcher (a service
// manager's watchdog) asks, with nothing plugged in and nothing else to wake it.
TEST_F(StationTest, AWatchedLoopTurnsAtLeastAsOftenAsAsked)
{
    constexpr uint32_t kEvery = 1000;
    adjust = [](Station::Options& options) {
        options.turnEveryMs = kEvery;
        options.tickMs = 60000; // the stop, looked at only when the loop turns, would wake it no sooner
    };
    std::vector<uint64_t> turns;
    recorder.onTurned = [&] { turns.push_back(clock.NowMs()); };

    EXPECT_TRUE(Run(0, [&] { return clock.NowMs() >= 10 * kEvery; }).empty());
    ASSERT_GE(turns.size(), 10u);
    for (size_t i = 1; i < turns.size(); ++i) EXPECT_LE(turns[i] - turns[i - 1], kEvery) << "turn " << i;
}

} // namespace
