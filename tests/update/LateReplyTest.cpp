// Replies a loaded host, a hub, Wine or a VM delivers late. Within the bound a
// write command waits for its acknowledgement, a late answer to a query is an
// answer: the update ends as it would on a quiet machine, with the very same
// frames on the wire. Past that bound the controller is silent, and nothing the
// late reply would have said is taken as said.
#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

constexpr uint64_t kBoundMs = 20 * 200; // the write commands' 20 reads of 200 ms

// The controller holds the sample already: every page's checksum matches.
void HoldTheSample(FlowRig& rig)
{
    ASSERT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
    rig.dlg->DispatchDeviceEvents(); // the restart's departure and return
}

// No erase and no write went to one address twice.
::testing::AssertionResult NothingWrittenTwice(const std::vector<std::vector<uint8_t>>& wire)
{
    std::map<std::pair<int, uint32_t>, int> seen;
    for (const WireFrame& frame : DecodeFrames(wire)) {
        if (frame.code != kCmdEraseFlash && frame.code != kCmdWriteFlash) continue;
        if (++seen[{frame.code, frame.address}] > 1) {
            return ::testing::AssertionFailure()
                   << "command " << frame.code << " sent twice at 0x" << std::hex << frame.address;
        }
    }
    return ::testing::AssertionSuccess();
}

struct Late {
    const char* name;
    uint16_t productId;
    bool held;      // every page already holds the file
    uint8_t code;   // the query whose replies come late; 0: every query's
    uint32_t lateMs;
};

TEST(LateReplies, WithinTheBoundTheUpdateEndsAsOnAQuietMachine)
{
    const Late cases[] = {
        {"flash information 3 s late", 0x710E, false, kCmdGetFlashInfo, 3000},
        {"flash information of a 0x710C, asked twice, 2.5 s late", 0x710C, false, kCmdGetFlashInfo, 2500},
        {"every page checksum 1 s late", 0x710E, false, kCmdGetFlashCrc, 1000},
        {"every page checksum 3 s late, every page already matching", 0x710E, true, kCmdGetFlashCrc, 3000},
        {"save-head 2 s late", 0x710E, false, kCmdSaveHead, 2000},
        {"image information 2 s late", 0x710E, false, kCmdSetImageInfo, 2000},
        {"every query at the very bound", 0x710E, false, 0, kBoundMs},
    };
    const auto sections = SampleFirmwareSections();
    for (const Late& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig quiet(c.productId);
        if (c.held) HoldTheSample(quiet);
        ASSERT_EQ(quiet.Flash(Sample()), FlowEnding::kSuccess);

        FlowRig rig(c.productId);
        if (c.held) HoldTheSample(rig);
        rig.Start();
        rig.controller.SetQueryDelayMs(c.lateMs, c.code);
        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
        EXPECT_EQ(rig.BoxTexts().back(), "Updated successful!");
        EXPECT_TRUE(rig.FlashHolds(0, sections[0].image));
        EXPECT_TRUE(rig.FlashHolds(0x20000, sections[1].image));
        // Not a frame more or less than the quiet run: nothing asked again, nothing written twice.
        const auto wire = rig.controller.Frames();
        EXPECT_EQ(wire, quiet.controller.Frames());
        EXPECT_TRUE(NothingWrittenTwice(wire));
        EXPECT_EQ(rig.controller.RestartCount(), quiet.controller.RestartCount());
        EXPECT_EQ(rig.controller.MalformedCount(), 0);
    }
}

TEST(LateReplies, PastTheBoundTheControllerIsSilentAndNothingIsTakenAsVerified)
{
    struct Case {
        const char* name;
        bool held;
        uint8_t code;
        FlowEnding ending;
        int lastCode; // the command the update ended on: nothing is sent after it
    };
    const Case cases[] = {
        {"flash information", false, kCmdGetFlashInfo, FlowEnding::kNoAnswer, kCmdGetFlashInfo},
        // The first page's checksum: no erase follows a question left unanswered.
        {"a page checksum, pages differing", false, kCmdGetFlashCrc, FlowEnding::kFailed, kCmdGetFlashCrc},
        {"a page checksum, pages matching", true, kCmdGetFlashCrc, FlowEnding::kFailed, kCmdGetFlashCrc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        if (c.held) HoldTheSample(rig);
        rig.Start();
        // Later than 16 ms and 20 reads: the reply comes once the wait is over.
        rig.controller.SetQueryDelayMs(16 + kBoundMs + 1, c.code);
        EXPECT_EQ(rig.Flash(Sample()), c.ending);
        const auto wire = rig.controller.Frames();
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(FrameCode(wire.back()), c.lastCode);
        EXPECT_EQ(rig.FrameCounts()[c.code], 1); // asked once, never again
        EXPECT_TRUE(NothingWrittenTwice(wire));
        EXPECT_EQ(rig.controller.RestartCount(), c.held ? 1 : 0); // the first run's restart alone
        if (c.ending == FlowEnding::kNoAnswer) {
            EXPECT_FALSE(rig.Wrote());
            continue;
        }
        EXPECT_EQ(rig.dlg->LastFailure().kind, FailureCause::Kind::kSilent);
        EXPECT_EQ(rig.dlg->LastFailure().address, 0u); // the first page's checksum
        EXPECT_EQ(rig.BoxTexts().back(), "Updated failed!");
        EXPECT_FALSE(rig.toolkit.SuccessShown());
    }
}

} // namespace
