// The machine is kept up from an update's confirmation to its ending, whatever
// the ending, and not at all for an update that writes nothing.
#include "support/FlowRig.h"
#include "support/RecordingInhibitor.h"

#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

bool Writes(int code)
{
    return code == kCmdEraseFlash || code == kCmdWriteFlash || code == kCmdWriteStream;
}

// An engine over one identified controller, on virtual time, its inhibitor recorded.
struct InhibitRig : UpdateObserver {
    explicit InhibitRig(const std::vector<uint8_t>& firmware = Sample())
        : controller(backend.AddController(kPath, 0x710E)), engine(backend, Options())
    {
        engine.Identify();
        file.OpenBytes(firmware);
        ReadSectionHeaders(file, sections, 0);
        controller.ClearFrames();
        inhibitor.noteAt = [this] { return controller.Frames().size(); };
    }

    UpdateEngine::Options Options()
    {
        UpdateEngine::Options options;
        options.clock = &clock;
        options.language = [] { return uint16_t{0x0409}; };
        options.stopAsked = [this] { return stopAsked && stopAsked(); };
        options.inhibitor = &inhibitor;
        return options;
    }

    UpdateOutcome Run() { return engine.Run(file, sections, *this, nullptr); }

    bool Confirm(const std::string&) override { return answer; }
    void KeepMachineUp(bool keep) override { keeps.push_back(keep); }
    void Tell(FlowEnding, const std::string&) override { heldWhenTold = inhibitor.Held(); }

    // Index of the first frame that may change the flash; the count of frames when none did.
    size_t FirstWritingFrame() const
    {
        const auto frames = controller.Frames();
        for (size_t i = 0; i < frames.size(); ++i) {
            if (Writes(FrameCode(frames[i]))) return i;
        }
        return frames.size();
    }

    size_t WritingFrames() const
    {
        size_t count = 0;
        for (const auto& frame : controller.Frames()) count += Writes(FrameCode(frame)) ? 1 : 0;
        return count;
    }

    TraceCapture trace;
    ManualClock clock;
    sim::SimBackend backend{clock};
    sim::SimController& controller;
    RecordingInhibitor inhibitor;
    std::function<bool()> stopAsked;
    bool answer = true;
    UpdateEngine engine;
    FirmwareFile file;
    SectionHeaders sections;
    std::vector<bool> keeps;
    std::optional<size_t> heldWhenTold;
};

TEST(Inhibit, HeldFromBeforeTheFirstWriteUntilAfterTheLastCommandWhateverTheEnding)
{
    struct Case {
        const char* name;
        std::function<void(InhibitRig&)> arrange;
        FlowEnding ending;
        FailureCause::Kind cause;
    };
    const Case cases[] = {
        {"success", [](InhibitRig&) {}, FlowEnding::kSuccess, FailureCause::Kind::kNone},
        {"pages that do not verify", [](InhibitRig& rig) { rig.controller.SetWritesStick(false); },
         FlowEnding::kFailed, FailureCause::Kind::kNotVerified},
        {"unplugged while writing",
         [](InhibitRig& rig) { rig.controller.BeforeFrameOf(kCmdWriteStream, [&rig] { rig.backend.Unplug(kPath); }); },
         FlowEnding::kFailed, FailureCause::Kind::kUnplugged},
        {"stopped while writing", [](InhibitRig& rig) { rig.stopAsked = [&rig] { return rig.WritingFrames() > 0; }; },
         FlowEnding::kFailed, FailureCause::Kind::kInterrupted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InhibitRig rig;
        c.arrange(rig);
        const UpdateOutcome outcome = rig.Run();
        ASSERT_EQ(outcome.ending, c.ending);
        EXPECT_EQ(outcome.cause.kind, c.cause);

        const auto events = rig.inhibitor.Events();
        ASSERT_EQ(events.size(), 2u);
        EXPECT_TRUE(events[0].taken);
        EXPECT_FALSE(events[1].taken);
        // Something was written, and all of it while held.
        const size_t firstWrite = rig.FirstWritingFrame();
        EXPECT_LT(firstWrite, rig.controller.Frames().size());
        EXPECT_LE(events[0].note, firstWrite);
        EXPECT_EQ(events[1].note, rig.controller.Frames().size());
        // Windows keeps the execution state per thread: let go where it was taken.
        EXPECT_EQ(events[0].thread, std::this_thread::get_id());
        EXPECT_EQ(events[1].thread, std::this_thread::get_id());
        // Let go before the ending is told: a box may wait long for its answer.
        ASSERT_TRUE(rig.heldWhenTold.has_value());
        EXPECT_EQ(*rig.heldWhenTold, 0u);
        EXPECT_EQ(rig.keeps, (std::vector<bool>{true, false}));
        EXPECT_EQ(rig.inhibitor.Who(), "Morvane Update");
        EXPECT_EQ(rig.inhibitor.Why(), "Updating a game controller's firmware");
    }
}

TEST(Inhibit, NotAskedForAnUpdateThatWritesNothing)
{
    std::vector<FirmwareSection> otherGamepad = SampleFirmwareSections();
    otherGamepad[0].header.pid = kGamepadType + 1;
    struct Case {
        const char* name;
        std::vector<uint8_t> firmware;
        bool answer;
        FlowEnding ending;
    };
    const Case cases[] = {
        // The question waits for its answer: a machine left at it may sleep.
        {"cancelled at the question", Sample(), false, FlowEnding::kCancelled},
        {"a file for another gamepad", BuildFirmwareFile(otherGamepad), true, FlowEnding::kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InhibitRig rig(c.firmware);
        rig.answer = c.answer;
        ASSERT_EQ(rig.Run().ending, c.ending);
        EXPECT_EQ(rig.WritingFrames(), 0u);
        EXPECT_EQ(rig.inhibitor.Asked(), 0u);
        EXPECT_TRUE(rig.keeps.empty());
    }
}

TEST(Inhibit, WithoutAnInhibitorTheUpdateGoesOnAndTheTraceSaysWhyOnce)
{
    InhibitRig rig;
    rig.inhibitor.refusal = "no system bus (No such file or directory)";
    EXPECT_EQ(rig.Run().ending, FlowEnding::kSuccess);
    EXPECT_EQ(rig.inhibitor.Asked(), 1u);
    EXPECT_EQ(rig.trace.Count("nothing keeps the machine from sleeping or shutting down: no system bus (No such "
                              "file or directory)\n"),
              1u);
    // The window's own refusal of a shutdown does not rest on the system's inhibitor.
    EXPECT_EQ(rig.keeps, (std::vector<bool>{true, false}));
}

// The window refuses a shutdown over the same stretch: not while its question or
// its closing box waits for the user, only while the controller is written.
TEST(Inhibit, TheWindowBlocksShutdownBetweenItsQuestionAndItsClosingBox)
{
    struct Case {
        const char* name;
        std::function<void(FlowRig&)> arrange;
        FlowEnding ending;
    };
    const Case cases[] = {
        {"success", [](FlowRig&) {}, FlowEnding::kSuccess},
        {"pages that do not verify", [](FlowRig& rig) { rig.controller.SetWritesStick(false); }, FlowEnding::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.Start();
        c.arrange(rig);
        ASSERT_EQ(rig.Flash(Sample()), c.ending);
        EXPECT_EQ(rig.toolkit.ShutdownBlocks(), (std::vector<bool>{true, false}));
        const auto boxes = rig.toolkit.Boxes();
        ASSERT_EQ(boxes.size(), 2u); // the question, then the ending
        EXPECT_FALSE(boxes[0].shutdownBlocked);
        EXPECT_FALSE(boxes[1].shutdownBlocked);
        EXPECT_EQ(rig.inhibitor.Events().size(), 2u);
    }
    FlowRig cancelled;
    cancelled.Start();
    cancelled.toolkit.ScriptAnswers({BoxAnswer::kCancel});
    ASSERT_EQ(cancelled.Flash(Sample()), FlowEnding::kCancelled);
    EXPECT_TRUE(cancelled.toolkit.ShutdownBlocks().empty());
}

// Two controllers updated side by side: each update holds its own, both at once,
// and each lets go of its own on its own thread.
TEST(Inhibit, TwoEnginesAtOnceEachHoldTheirOwn)
{
    static constexpr const char* kPath1 = "/dev/hidraw-sim1";
    TraceCapture trace;
    ManualClock clock;
    sim::SimBackend backend(clock);
    RecordingInhibitor inhibitor;
    struct Side : UpdateObserver {
        bool Confirm(const std::string&) override { return true; }
        sim::SimController* controller = nullptr;
        std::unique_ptr<UpdateEngine> engine;
        SectionHeaders sections;
        size_t heldWhenBothErase = 0;
    };
    Side sides[2];
    std::mutex barrierMutex;
    std::condition_variable barrier;
    int atFirstErase = 0;
    int haveLooked = 0;
    FirmwareFile file;
    ASSERT_TRUE(file.OpenBytes(Sample()));
    SectionHeaders headers;
    ReadSectionHeaders(file, headers, 0);
    const char* paths[2] = {kPath, kPath1};
    for (size_t i = 0; i < 2; ++i) {
        Side& side = sides[i];
        side.controller = &backend.AddController(paths[i], 0x710E);
        UpdateEngine::Options options;
        options.clock = &clock;
        options.language = [] { return uint16_t{0x0409}; };
        options.inhibitor = &inhibitor;
        side.engine = std::make_unique<UpdateEngine>(backend, options);
        side.engine->Connection().SetDeviceFilter(paths[i]);
        ASSERT_TRUE(side.engine->Identify());
        side.sections = headers;
        // Neither erases before the other is at its first erase too: both have
        // taken theirs by then. Neither goes on before both have looked, so neither
        // can have let go however late the other thread is woken.
        side.controller->BeforeFrameOf(kCmdEraseFlash, [&] {
            std::unique_lock lock(barrierMutex);
            ++atFirstErase;
            barrier.notify_all();
            if (!barrier.wait_for(lock, std::chrono::seconds(20), [&] { return atFirstErase == 2; })) return;
            side.heldWhenBothErase = inhibitor.Held();
            ++haveLooked;
            barrier.notify_all();
            barrier.wait_for(lock, std::chrono::seconds(20), [&] { return haveLooked == 2; });
        });
    }
    for (Side& side : sides) {
        ASSERT_TRUE(side.engine->Claim());
        ASSERT_TRUE(side.engine->Start(file, side.sections, side, nullptr));
    }
    for (Side& side : sides) side.engine->Wait();

    for (Side& side : sides) {
        EXPECT_EQ(side.engine->LastEnding(), FlowEnding::kSuccess);
        EXPECT_EQ(side.heldWhenBothErase, 2u);
    }
    EXPECT_EQ(inhibitor.MostHeld(), 2u);
    EXPECT_EQ(inhibitor.Held(), 0u);
    const auto events = inhibitor.Events();
    ASSERT_EQ(events.size(), 4u);
    // Each thread took one and let go of one.
    for (const auto& event : events) {
        const auto same = std::count_if(events.begin(), events.end(),
                                        [&](const RecordingInhibitor::Event& e) { return e.thread == event.thread; });
        EXPECT_EQ(same, 2);
        EXPECT_NE(event.thread, std::this_thread::get_id());
    }
}

} // namespace
