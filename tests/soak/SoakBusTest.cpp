// Two to four controllers on one bus, updated at once: an engine of its own for
// each, filtered to its controller's path, identified and run on its own thread,
// all from one firmware file. Each controller is drawn as the dialog soak draws
// one (kind, layout, flash, faults; one of them always clean, one always struck;
// none of the system's faults that reach past its own path)
// and judged on its own by the same judge. Then each is updated again alone on a
// fresh bus from the same draws: it must hear the very same frames and come to
// the same ending and flash, so no engine ever reached another's controller and
// no failure changed another's verdict. Controllers nobody updates hear nothing.
//
// Each controller and its engine keep a virtual clock of their own: one shared by
// all would run each update's time-outs faster for the others' waits, and an
// update among others could not be held to the same update alone.
//
//   MORVANE_SOAK_RUNS=N   N/3 runs of several controllers (at least one)
//   MORVANE_SOAK_SEED=S   first seed; a failing seed replays with MORVANE_SOAK_RUNS=1
#include "soak/SoakJudge.h"

#include "support/FlowRig.h"

#include "diag/Trace.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace soak {
namespace {

constexpr uint32_t kSliceMs = 2;
constexpr uint32_t kMaxSlices = 60000; // two minutes of real time: a hang, not a slow machine

// One controller of a run, drawn once and set up on every bus it is updated on.
struct Member {
    uint64_t seed = 0; // the run's, for the message of a hang
    ControllerDraws drawn;
    std::string path;
    std::string otherPath;
};

// A controller nobody updates: its engine is made and filtered to it, never started.
struct Idle {
    std::string path;
    std::vector<uint8_t> flash;
};

// What the user would be told, and the question answered as drawn.
class Recorder final : public UpdateObserver {
public:
    explicit Recorder(bool cancel) : m_cancel(cancel) {}
    bool Confirm(const std::string& text) override
    {
        told.push_back(text);
        return !m_cancel;
    }
    void Tell(FlowEnding ending, const std::string& text) override
    {
        told.push_back(text);
        successShown = successShown || ending == FlowEnding::kSuccess;
    }

    std::vector<std::string> told;
    bool successShown = false;

private:
    bool m_cancel;
};

// One stop for every update at once, as an interrupt reaches the command line's
// engines: it comes as one controller takes in a given report.
struct StopForAll {
    size_t lane = 0;
    uint32_t at = 0;
};

// One controller, its time and its engine.
class Lane {
public:
    Lane(sim::SimBackend& backend, const Member& member, const std::atomic<bool>& stopForAll)
        : m_member(member),
          m_stopForAll(stopForAll),
          m_controller(backend.AddController(member.path, member.drawn.ProductId(), member.drawn.layout, &m_clock)),
          m_target{backend, m_controller, member.path, member.otherPath},
          m_recorder(member.drawn.cancel),
          m_engine(backend, EngineOptions())
    {
        m_target.requestStop = [this] { m_engine.RequestStop(); };
        m_engine.Connection().SetDeviceFilter(member.path);
        Prepare(member.drawn, m_target);
    }

    // Identification on connect, then the update on the engine's own thread.
    void Update(const FirmwareFile& firmware, const SectionHeaders& selected)
    {
        m_engine.Identify();
        m_target.base = m_controller.Frames().size();
        m_target.started = true;
        // The selection stops at a first header cut short: no update starts.
        if (!selected.Complete(0)) return;
        m_sections = selected;
        if (!m_engine.Claim()) {
            m_broken = "a fresh engine refused its claim";
            return;
        }
        const uint64_t startMs = m_clock.NowMs();
        if (!m_engine.Start(firmware, m_sections, m_recorder, nullptr)) {
            m_engine.GiveBackClaim();
            m_broken = "no thread for the update";
            return;
        }
        for (uint32_t slices = 0; !m_engine.WaitFor(kSliceMs);) {
            if (++slices > kMaxSlices) {
                std::fprintf(stderr, "soak: seed %llu, the update at %s did not end in two minutes\n",
                             static_cast<unsigned long long>(m_member.seed), m_member.path.c_str());
                std::abort();
            }
        }
        m_elapsedMs = m_clock.NowMs() - startMs;
    }

    Seen Outcome() const
    {
        Seen seen;
        seen.ending = m_engine.LastEnding();
        seen.cause = m_engine.LastOutcome().cause.kind;
        seen.told = m_recorder.told;
        seen.successShown = m_recorder.successShown;
        seen.updating = m_engine.Updating();
        seen.holdsController = m_engine.OwnsDevice() || m_engine.FlowRunning();
        seen.elapsedMs = m_elapsedMs;
        return seen;
    }

    const Target& GetTarget() const { return m_target; }
    sim::SimController& Controller() { return m_controller; }
    // Called once the stop for all is visible to the engine.
    void NoteStopForAll() { m_target.NoteStop(); }
    const std::string& Broken() const { return m_broken; }

private:
    UpdateEngine::Options EngineOptions()
    {
        UpdateEngine::Options options;
        options.clock = &m_clock;
        options.language = [] { return uint16_t{0x0409}; };
        options.stopAsked = [this] { return m_stopForAll.load(); };
        return options;
    }

    const Member& m_member;
    const std::atomic<bool>& m_stopForAll;
    ManualClock m_clock;
    sim::SimController& m_controller;
    Target m_target;
    Recorder m_recorder;
    SectionHeaders m_sections;
    uint64_t m_elapsedMs = 0;
    std::string m_broken;
    // Last: its thread reaches everything above, and goes first.
    UpdateEngine m_engine;
};

// What one controller came to on one bus.
struct Result {
    std::string broken;
    Seen seen;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint64_t> frameTimes;
    std::vector<uint8_t> flash;
    int collisions = 0;
};

struct BusOutcome {
    std::vector<Result> controllers; // in the order of the members
    std::string idleBroken;          // what reached the controller nobody updates
};

// Updates `members` at once on one fresh bus, `idle` beside them (before member
// `idleAt` in the bus's order), maybe stopping them all at once, and judges each.
BusOutcome UpdateTogether(const DrawnFile& file, const std::vector<const Member*>& members,
                          const Idle* idle = nullptr, size_t idleAt = 0, const StopForAll* stop = nullptr)
{
    // One file for all, read as a selection reads it; each engine gets its own headers.
    FirmwareFile firmware;
    firmware.OpenBytes(file.bytes);
    SectionHeaders selected;
    uint8_t header[kSectionHeaderSize] = {};
    selected.bytesRead[0] = firmware.ReadAt(0, header, kSectionHeaderSize);
    if (selected.Complete(0)) selected.headers[0] = zq_firmware_header::Parse(header);

    ManualClock busClock; // foreign devices and monitors only: each controller keeps its lane's time
    sim::SimBackend backend(busClock);
    std::atomic<bool> stopForAll = false;
    std::vector<std::unique_ptr<Lane>> lanes;
    sim::SimController* idleController = nullptr;
    std::unique_ptr<UpdateEngine> idleEngine;
    for (size_t i = 0; i <= members.size(); ++i) {
        if (idle != nullptr && i == idleAt) {
            sim::FlashLayout layout;
            layout.flashSize = kFlashSize;
            idleController = &backend.AddController(idle->path, 0x710C, layout);
            idleController->LoadFlash(0, idle->flash);
            UpdateEngine::Options options;
            options.clock = &busClock;
            idleEngine = std::make_unique<UpdateEngine>(backend, options);
            idleEngine->Connection().SetDeviceFilter(idle->path);
        }
        if (i < members.size()) lanes.push_back(std::make_unique<Lane>(backend, *members[i], stopForAll));
    }
    if (stop != nullptr && stop->lane < lanes.size()) {
        lanes[stop->lane]->Controller().AtReport(stop->at, [&stopForAll, &lanes] {
            // Raised before the frames are counted: a frame sent between the two is taken
            // as sent before the stop, and no frame sent before it as after.
            stopForAll = true;
            for (auto& lane : lanes) lane->NoteStopForAll();
        });
    }

    std::vector<std::thread> threads;
    for (auto& lane : lanes) {
        threads.emplace_back([&lane = *lane, &firmware, &selected] { lane.Update(firmware, selected); });
    }
    for (std::thread& thread : threads) thread.join();

    BusOutcome outcome;
    for (size_t i = 0; i < lanes.size(); ++i) {
        const Lane& lane = *lanes[i];
        const Target& target = lane.GetTarget();
        Result result;
        result.seen = lane.Outcome();
        result.frames = target.controller.Frames();
        result.frameTimes = target.controller.FrameTimesMs();
        result.flash = target.controller.Flash();
        result.broken = lane.Broken();
        if (result.broken.empty()) {
            result.broken = Judge(file.bytes, members[i]->drawn, target, result.seen, result.collisions);
        }
        // Filtered to their own paths, the engines leave a second controller alone.
        if (result.broken.empty() && target.other != nullptr && !target.other->Frames().empty()) {
            result.broken = "the second controller at " + members[i]->otherPath + " heard " +
                            std::to_string(target.other->Frames().size()) + " frames";
        }
        outcome.controllers.push_back(std::move(result));
    }
    if (idleController != nullptr) {
        if (!idleController->Frames().empty()) {
            outcome.idleBroken = "the controller nobody updates heard " +
                                 std::to_string(idleController->Frames().size()) + " frames";
        } else if (idleController->Flash() != idle->flash) {
            outcome.idleBroken = "the flash of the controller nobody updates changed";
        }
    }
    return outcome;
}

// Where a controller's update among others differs from the same update alone.
std::string Difference(const Result& together, const Result& alone)
{
    if (together.seen.ending != alone.seen.ending) {
        return std::string("ended as ") + FlowEndingName(together.seen.ending) + ", alone as " +
               FlowEndingName(alone.seen.ending);
    }
    if (together.seen.cause != alone.seen.cause) return "failed for another cause than alone";
    if (together.frames.size() != alone.frames.size()) {
        return "heard " + std::to_string(together.frames.size()) + " frames, alone " +
               std::to_string(alone.frames.size());
    }
    for (size_t i = 0; i < together.frames.size(); ++i) {
        if (together.frames[i] != alone.frames[i]) {
            const auto code = [](const std::vector<uint8_t>& frame) {
                return Hex(static_cast<uint32_t>(FrameCode(frame)));
            };
            return "frame " + std::to_string(i) + " (code " + code(together.frames[i]) +
                   ") is not the one heard alone (code " + code(alone.frames[i]) + ")";
        }
    }
    if (together.frameTimes != alone.frameTimes) return "frames came at other times than alone";
    if (together.flash != alone.flash) return "the flash differs from the flash updated alone";
    if (together.seen.told != alone.seen.told) return "told other words than alone";
    return {};
}

class BusRun {
public:
    explicit BusRun(uint64_t seed)
    {
        Draw draw(seed);
        const uint32_t count = draw.In(2, 4);
        m_file = DrawFile(draw, m_story);
        // Faults strike some, never all: one controller is always clean, another always struck.
        const uint32_t clean = draw.In(0, count - 1);
        const uint32_t struck = (clean + draw.In(1, count - 1)) % count;
        if (draw.Chance(40)) {
            m_idle.path = "/dev/hidraw-sim8";
            m_idle.flash = PseudoRandomBytes(kFlashSize, static_cast<uint32_t>(draw.Next()));
            m_idleAt = draw.In(0, count);
            m_hasIdle = true;
        }
        for (uint32_t i = 0; i < count; ++i) {
            auto member = std::make_unique<Member>();
            member->seed = seed;
            member->path = "/dev/hidraw-sim" + std::to_string(i);
            member->otherPath = "/dev/hidraw-sim" + std::to_string(i + 4);
            Draw own(draw.Next());
            DrawKind(own, member->drawn);
            DrawRest(own, m_file, member->drawn, i == struck ? 1 : 0, i == clean ? 0 : 3, false);
            m_members.push_back(std::move(member));
        }
        // An interrupt stops every update at once, wherever each is.
        if (draw.Chance(15)) {
            m_stop.lane = draw.In(0, count - 1);
            m_stop.at = draw.In(0, 400);
            m_stopForAll = true;
            m_story.Note("one stop for all at report " + std::to_string(m_stop.at) + " of controller " +
                         std::to_string(m_stop.lane));
        }
    }

    // Empty when every controller's verdict held, else which one broke and how.
    std::string Go()
    {
        std::vector<const Member*> all;
        for (const auto& member : m_members) all.push_back(member.get());
        const BusOutcome bus =
            UpdateTogether(m_file, all, m_hasIdle ? &m_idle : nullptr, m_idleAt, m_stopForAll ? &m_stop : nullptr);
        const std::vector<Result>& together = bus.controllers;
        for (size_t i = 0; i < together.size(); ++i) {
            const std::string ending = FlowEndingName(together[i].seen.ending);
            ++m_endings[ending];
            m_members[i]->drawn.story.Note("ended: " + ending);
        }
        if (!bus.idleBroken.empty()) return Blame(m_members.size(), bus.idleBroken);
        for (size_t i = 0; i < together.size(); ++i) {
            m_collisions += together[i].collisions;
            if (!together[i].broken.empty()) return Blame(i, together[i].broken);
            // Where the stop for all found each update cannot be had again alone.
            if (m_stopForAll) continue;
            const std::vector<Result> alone = UpdateTogether(m_file, {all[i]}).controllers;
            if (!alone[0].broken.empty()) return Blame(i, "alone: " + alone[0].broken);
            const std::string difference = Difference(together[i], alone[0]);
            if (!difference.empty()) return Blame(i, difference);
        }
        return {};
    }

    size_t Count() const { return m_members.size(); }
    int Collisions() const { return m_collisions; }
    const std::map<std::string, int>& Endings() const { return m_endings; }

private:
    // `i` past the members blames the bus as a whole.
    std::string Blame(size_t i, const std::string& broken) const
    {
        const std::string who = i < m_members.size() ? "controller " + std::to_string(i) : "the bus";
        std::string text = who + " of " + std::to_string(m_members.size()) + ": " + broken + "\n  " +
                           m_story.Text() + (m_hasIdle ? "; one nobody updates" : "");
        for (size_t k = 0; k < m_members.size(); ++k) {
            text += "\n  " + std::to_string(k) + ": " + m_members[k]->drawn.story.Text();
        }
        return text;
    }

    Story m_story;
    DrawnFile m_file;
    std::vector<std::unique_ptr<Member>> m_members;
    Idle m_idle;
    size_t m_idleAt = 0;
    bool m_hasIdle = false;
    StopForAll m_stop;
    bool m_stopForAll = false;
    int m_collisions = 0;
    std::map<std::string, int> m_endings;
};

TEST(Soak, ControllersSideBySideKeepTheVerdictTheyGetAlone)
{
    const uint64_t runs = std::max<uint64_t>(1, EnvNumber("MORVANE_SOAK_RUNS", 3000) / 3);
    const uint64_t first = EnvNumber("MORVANE_SOAK_SEED", 1);
    // Four updates' trace lines at once would bury the failure messages.
    DiscardTrace();
    struct TraceBack {
        ~TraceBack() { SetTraceSink({}); }
    } traceBack;
    int collisions = 0;
    int failures = 0;
    size_t controllers = 0;
    std::map<std::string, int> endings;
    for (uint64_t seed = first; seed < first + runs; ++seed) {
        BusRun run(seed);
        const std::string broken = run.Go();
        controllers += run.Count();
        collisions += run.Collisions();
        for (const auto& [ending, count] : run.Endings()) endings[ending] += count;
        if (!broken.empty()) {
            ADD_FAILURE() << "seed " << seed << ", " << broken << "\n  replay: MORVANE_SOAK_SEED=" << seed
                          << " MORVANE_SOAK_RUNS=1";
            if (++failures >= 5) break;
        }
    }
    std::printf("soak: %llu runs of several controllers from seed %llu, %zu controllers, %d checksum collisions\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first), controllers,
                collisions);
    for (const auto& [ending, count] : endings) std::printf("  %-16s %d\n", ending.c_str(), count);
}

} // namespace
} // namespace soak
