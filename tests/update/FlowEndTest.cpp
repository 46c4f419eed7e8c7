// How the update ends at its two edges: a controller that leaves before the
// writing begins, and the restart and hand-back after the pages are verified.
#include "support/FlowRig.h"

#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Unplugged at the flash information query: told as unplugged, never as a
// controller that did not answer, and nothing is written.
TEST(FlowEnd, UnpluggedAtTheFlashInformationQueryIsToldAsUnplugged)
{
    struct Case {
        const char* name;
        uint16_t productId;
        size_t boxes; // a 0x710C is asked before its question: then none is put
    };
    const Case cases[] = {
        {"0x710E, asked after the question", 0x710E, 2},
        {"0x710C, asked before the question too", 0x710C, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig(c.productId);
        rig.Start();
        rig.controller.BeforeFrameOf(kCmdGetFlashInfo, [&rig] { rig.backend.Unplug(kPath); });
        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kFailed);
        EXPECT_EQ(rig.dlg->LastFailure().kind, FailureCause::Kind::kUnplugged);
        EXPECT_EQ(DescribeFailure(rig.dlg->LastFailure()).rfind("the controller was unplugged", 0), 0u);
        const auto boxes = rig.BoxTexts();
        ASSERT_EQ(boxes.size(), c.boxes);
        EXPECT_EQ(boxes.back(), "Updated failed!");
        EXPECT_FALSE(rig.Wrote());
        EXPECT_EQ(rig.FrameCounts()[kCmdGetFlashInfo], 1);
        EXPECT_TRUE(rig.toolkit.ButtonEnabled());
        EXPECT_FALSE(rig.dlg->Updating());
    }
}

// An engine over one controller, on virtual time, with a stop source and an
// observer the test can look through.
struct EngineRig : UpdateObserver {
    EngineRig() : controller(backend.AddController(kPath, 0x710E)), engine(backend, Options())
    {
        engine.Identify();
        file.OpenBytes(Sample());
        ReadSectionHeaders(file, sections, 0);
    }

    UpdateEngine::Options Options()
    {
        UpdateEngine::Options options;
        options.clock = &clock;
        options.language = [] { return uint16_t{0x0409}; };
        options.stopAsked = [this] { return stopAsked && stopAsked(); };
        return options;
    }

    UpdateOutcome Run() { return engine.Run(file, sections, *this, nullptr); }

    bool Confirm(const std::string&) override { return true; }
    void Tell(FlowEnding ending, const std::string& text) override
    {
        if (ending != FlowEnding::kSuccess) return;
        told = text;
        std::string holder;
        heldWhileTold = backend.HeldElsewhere(kPath, holder);
    }

    TraceCapture trace;
    ManualClock clock;
    sim::SimBackend backend{clock};
    sim::SimController& controller;
    std::function<bool()> stopAsked;
    UpdateEngine engine;
    FirmwareFile file;
    SectionHeaders sections;
    std::optional<std::string> told;
    std::optional<bool> heldWhileTold;
};

// A stop is looked at before the restart's 2000 ms, not after: one asked
// meanwhile must not leave a verified controller in its boot loader.
TEST(FlowEnd, AStopAskedDuringTheRestartsDelayStillRestartsTheController)
{
    uint64_t imageInfoAt = 0;
    {
        EngineRig quiet;
        ASSERT_EQ(quiet.Run().ending, FlowEnding::kSuccess);
        const auto wire = quiet.controller.Frames();
        const auto times = quiet.controller.FrameTimesMs();
        for (size_t i = 0; i < wire.size(); ++i) {
            if (FrameCode(wire[i]) == kCmdSetImageInfo) imageInfoAt = times[i];
        }
        ASSERT_GT(imageInfoAt, 0u);
    }
    EngineRig rig;
    // The image information is answered at once; the delay then runs from that moment.
    rig.stopAsked = [&rig, imageInfoAt] { return rig.clock.NowMs() > imageInfoAt; };
    const UpdateOutcome outcome = rig.Run();
    EXPECT_EQ(outcome.ending, FlowEnding::kSuccess);
    const auto wire = rig.controller.Frames();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(FrameCode(wire.back()), kCmdResetGamepad);
    EXPECT_EQ(rig.controller.RestartCount(), 1);
}

// A stop asked while the image information goes unanswered (the flow goes on from
// that silence) holds the restart back: the controller stays in its boot loader,
// and the update is interrupted, never a success.
TEST(FlowEnd, AStopThatHoldsTheRestartBackIsNoSuccess)
{
    EngineRig rig;
    rig.controller.DropRepliesTo(kCmdSetImageInfo, 1);
    rig.controller.BeforeFrameOf(kCmdSetImageInfo, [&rig] { rig.stopAsked = [] { return true; }; });
    const UpdateOutcome outcome = rig.Run();
    EXPECT_EQ(outcome.ending, FlowEnding::kFailed);
    EXPECT_EQ(outcome.cause.kind, FailureCause::Kind::kInterrupted);
    EXPECT_EQ(rig.controller.RestartCount(), 0);
    const auto wire = rig.controller.Frames();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(FrameCode(wire.back()), kCmdSetImageInfo);
    EXPECT_FALSE(rig.told.has_value());
}

// After a success the controller is given back before the ending is told: the
// restarted controller comes back meanwhile and must be free to be identified.
TEST(FlowEnd, TheControllerIsFreeWhenSuccessIsTold)
{
    EngineRig rig;
    ASSERT_EQ(rig.Run().ending, FlowEnding::kSuccess);
    ASSERT_TRUE(rig.told.has_value());
    EXPECT_EQ(*rig.told, "Updated successful!");
    ASSERT_TRUE(rig.heldWhileTold.has_value());
    EXPECT_FALSE(*rig.heldWhileTold);
    EXPECT_EQ(rig.controller.RestartCount(), 1);
}

} // namespace
