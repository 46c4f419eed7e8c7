// The flow's numbers, stated as the protocol gives them and judged on the wire by
// the simulated controller: read budgets, resends, waits, the fields of each frame.

#include "update/updateDlg.h"

#include "support/FlowRig.h"
#include "support/WireFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

// The sample on a fresh 0x710E: image 0 (40000 bytes) from 0, image 1 (20000) from 0x20000.
constexpr uint32_t kImage0Length = 40000;
constexpr uint32_t kImage1Address = 0x20000;
constexpr uint32_t kImage1Length = 20000;
// A page the sample rewrites, past the two head pages (verified last), and where
// its stream piece `index` lands.
constexpr uint32_t kPage = 0x3000;
constexpr uint32_t PieceAddress(uint32_t index) { return kPage + 47 + index * 60; }

TEST(FlowNumbers, UpdatingIsClearedBeforeTheRestartIsSent)
{
    FlowRig rig;
    rig.Start();
    std::optional<uint32_t> atRestart;
    rig.controller.BeforeFrameOf(0x07, [&] { atRestart = rig.dlg->Updating(); });
    ASSERT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
    // The controller comes back at once as a new arrival, which must be identified.
    ASSERT_TRUE(atRestart.has_value());
    EXPECT_EQ(*atRestart, 0u);
}

TEST(FlowNumbers, WaitsBeforeTheNextFrame)
{
    struct Case {
        const char* name;
        int code;
        uint64_t waitMs;
    };
    const Case cases[] = {
        {"16 ms for the flash information to be ready", 0xC1, 16},
        {"2000 ms before the restart", 0x07, 2000},
    };
    FlowRig rig;
    ASSERT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
    const auto frames = DecodeFrames(rig.controller.Frames());
    const auto times = rig.controller.FrameTimesMs();
    ASSERT_EQ(frames.size(), times.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int seen = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (c.code == 0x07 && frames[i].code == 0x07) {
                // The wait comes before the restart's frame: measured from the one before it.
                ASSERT_GT(i, 0u);
                EXPECT_GE(times[i] - times[i - 1], c.waitMs);
                ++seen;
            } else if (c.code == 0xC1 && frames[i].code == 0xC1) {
                // The reply is read only after the wait; the next frame follows that read.
                ASSERT_LT(i + 1, frames.size());
                EXPECT_GE(times[i + 1] - times[i], c.waitMs);
                ++seen;
            }
        }
        EXPECT_EQ(seen, 1);
    }
}

TEST(FlowNumbers, EveryFrameCarriesTheFieldsTheBootLoaderReads)
{
    FlowRig rig;
    ASSERT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
    EXPECT_EQ(rig.controller.MalformedCount(), 0);
    int packets = 0;
    for (const WireFrame& f : DecodeFrames(rig.controller.Frames())) {
        if (f.kind != WireFrame::Kind::kStandard) continue;
        SCOPED_TRACE("code " + std::to_string(f.code) + " at " + std::to_string(f.address));
        EXPECT_EQ(f.params, 0);
        const uint32_t area = f.address >= kImage1Address ? kImage1Length : kImage0Length;
        switch (f.code) {
        case 0x03:
            ++packets;
            // The 47-byte packet at the page, the 29-byte one at page + 4067.
            EXPECT_EQ(f.dataLen, f.address % 4096 == 0 ? 47 : 29);
            EXPECT_EQ(f.address % 4096, f.dataLen == 47 ? 0u : 4067u);
            EXPECT_EQ(f.totalLen, area);
            EXPECT_EQ(f.padding, std::vector<uint8_t>(47u - f.dataLen, 0));
            break;
        case 0xC3:
            EXPECT_EQ(f.dataLen, 12);
            EXPECT_EQ(f.dataCrc, 0);
            EXPECT_EQ(f.totalLen, area);
            EXPECT_EQ(WireLe(f.payload, 0, 4), f.address);
            EXPECT_EQ(WireLe(f.payload, 4, 4), 4096u);
            EXPECT_EQ(WireLe(f.payload, 8, 4), 0u);
            break;
        case 0x04:
            EXPECT_EQ(f.dataLen, 0);
            EXPECT_EQ(f.dataCrc, 0xFFFF);
            EXPECT_EQ(f.totalLen, 4096u);
            break;
        case 0xC4:
            EXPECT_EQ(f.dataLen, 16);
            EXPECT_EQ(f.totalLen, 16u);
            break;
        default:
            break;
        }
    }
    EXPECT_EQ(packets, 2 * (10 + 5));
}

TEST(FlowNumbers, ReadsAnEraseAcknowledgementFor50Reads)
{
    struct Case {
        const char* name;
        uint32_t delayMs;
        FlowEnding ending;
    };
    // Each read waits 200 ms on an open controller: read 50 ends at 10000 ms.
    const Case cases[] = {
        {"in the 50th read", 50 * 200, FlowEnding::kSuccess},
        {"after the 50th read", 50 * 200 + 1, FlowEnding::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.controller.SetEraseDelayMs(c.delayMs);
        EXPECT_EQ(rig.Flash(Sample()), c.ending);
        if (c.ending == FlowEnding::kFailed) {
            // Given up after the first erase: nothing written.
            EXPECT_EQ(rig.FrameCounts()[0x04], 1);
            EXPECT_EQ(rig.FrameCounts().count(0x03), 0u);
        }
    }
}

TEST(FlowNumbers, ARefusedEraseLeavesItsPageUnwritten)
{
    FlowRig rig;
    rig.Start();
    // On fresh flash a page written without its erase still verifies: only the wire tells.
    rig.controller.RefuseNext(0x04, 1);
    EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kFailed);
    EXPECT_EQ(rig.dlg->LastFailure().kind, FailureCause::Kind::kEraseRefused);
    EXPECT_EQ(rig.dlg->LastFailure().address, 0u);
    const auto frames = DecodeFrames(rig.controller.Frames());
    const auto erase = std::find_if(frames.begin(), frames.end(), [](const WireFrame& f) { return f.code == 0x04; });
    ASSERT_NE(erase, frames.end());
    ASSERT_NE(erase + 1, frames.end());
    // Image 0 stops there; image 1 is still written, from its own page's checksum on.
    EXPECT_EQ(erase[1].code, 0xC3);
    EXPECT_EQ(erase[1].address, kImage1Address);
    for (const WireFrame& f : frames) EXPECT_FALSE(f.code == 0x03 && f.address < 4096) << "a packet at " << f.address;
}

// A refused piece is sent again; a piece that gets no answer at all is silence,
// which ends the update at once.
TEST(FlowNumbers, AStreamPieceIsSentAgainThreeTimes)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> refused; // piece index, times refused
        FlowEnding ending;
    };
    const Case cases[] = {
        {"three refusals: the fourth try goes through", {{5, 3}}, FlowEnding::kSuccess},
        {"four refusals: the page is given up", {{5, 4}}, FlowEnding::kFailed},
        // The count starts again after each acknowledged piece.
        {"two refusals of each of two pieces", {{5, 2}, {9, 2}}, FlowEnding::kSuccess},
        {"three refusals of each of three pieces", {{0, 3}, {33, 3}, {66, 3}}, FlowEnding::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        for (const auto& [index, count] : c.refused) rig.controller.RefuseAt(0x0B, PieceAddress(index), count);
        EXPECT_EQ(rig.Flash(Sample()), c.ending);
        if (c.ending == FlowEnding::kFailed) {
            EXPECT_EQ(rig.dlg->LastFailure().kind, FailureCause::Kind::kNotVerified);
            EXPECT_EQ(rig.dlg->LastFailure().address, kPage);
        }
    }
}

} // namespace
