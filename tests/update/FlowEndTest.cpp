// How the update ends at its edges: a controller that leaves before the
// writing begins.
#include "support/FlowRig.h"

#include <gtest/gtest.h>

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

} // namespace
