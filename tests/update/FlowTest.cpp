/*
 * Runs whole firmware updates against a simulated controller and judges them by their ending, the
 * message boxes, the frames on the wire and the bytes left in flash. A test builds a rig, sets the
 * controller's kind, layout or faults, builds a file from the sample sections, and hands it to
 * Flash, which returns the ending. Settings that decide how the controller is identified must be
 * in place before the rig starts, since the kind found then selects which sections are written.
 * Ending and flash are checked together where success is expected, so a success box over wrong
 * contents fails the test.
 */
#include "update/updateDlg.h"

#include "base/Bytes.h"
#include "samplefw/FirmwareBuilder.h"

#include "support/FlowRig.h"
#include "support/DlgProbe.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// The healthy run that the other tests vary. A 0x710E controller takes images 0 and 1, and image 2
// in the same file plays no part in what is recorded or shown.
TEST(Flow, TwoSectionUpdateWritesImagesZeroAndOne)
{
    FlowRig rig;
    const auto sections = SampleFirmwareSections();
    EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);

    EXPECT_TRUE(rig.FlashHolds(0, sections[0].image));
    EXPECT_TRUE(rig.FlashHolds(0x20000, sections[1].image));
    EXPECT_EQ(rig.BoxTexts(), (std::vector<std::string>{"firmware V216.3", "Updated successful!"}));
    const auto boxes = rig.toolkit.Boxes();
    EXPECT_EQ(boxes[0].buttons, BoxButtons::kOkCancel);
    EXPECT_EQ(boxes[0].caption, "Morvane Update v2.16");
    EXPECT_EQ(boxes[1].buttons, BoxButtons::kOk);

    // Image information: both sizes and versions, whole.
    std::vector<uint8_t> info(16);
    // Four little-endian words: size and version of image 0, then size and version of image 1. The
    // versions 216 and 3 are the ones the question shows as V216.3.
    PutLe32(info.data(), 40000);
    PutLe32(info.data() + 4, 216);
    PutLe32(info.data() + 8, 20000);
    PutLe32(info.data() + 12, 3);
    EXPECT_EQ(rig.controller.ImageInfo(), info);
    EXPECT_EQ(rig.controller.RestartCount(), 1);
    // One erase per 4096-byte page, with a partial last page counted whole: 40000 bytes take 10
    // pages (9 * 4096 = 36864) and 20000 take 5 (4 * 4096 = 16384).
    EXPECT_EQ(rig.FrameCounts()[kCmdEraseFlash], 10 + 5);

    // Progress climbs, never past the top, and is reset before the success box.
    const auto progress = rig.toolkit.Progress();
    // Two entries are the least that the index size() - 2 and the iterator range below can work
    // with.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back(), 0u);
    EXPECT_EQ(progress[progress.size() - 2], 100u);
    // The first entry and the closing reset are left out of the order check; with the final 0
    // included the sequence could not be sorted.
    EXPECT_TRUE(std::is_sorted(progress.begin() + 1, progress.end() - 1));
    EXPECT_TRUE(rig.toolkit.SuccessShown());
    EXPECT_TRUE(rig.toolkit.ButtonEnabled());
    EXPECT_FALSE(rig.dlg->Updating());
    EXPECT_FALSE(rig.dlg->FirmwareOpen());
    EXPECT_FALSE(Inside(*rig.dlg).m_log.IsOpen()); // closed after a two-section update
    EXPECT_EQ(rig.trace.Count("-ResetGamepad"), 2u);
    EXPECT_EQ(rig.trace.Count("开始升级\n"), 1u);
    // The restart cost its 2000 ms; nothing else in a healthy run waits that long.
    EXPECT_GE(rig.clock.NowMs(), 2000u);
}

// Pages whose checksum already matches are skipped, so flashing the same file again costs checksum
// requests but no erase or write. The commit, the image information and the restart are still sent
// once.
TEST(Flow, SecondRunRewritesNothing)
{
    struct Case {
        const char* name;
        int duplicatedChecksumReplies; // each left over for the next page's question
    };
    // In the second case the surplus reply carries the previous page's checksum. Taken for the
    // next page's answer it would make an unchanged page look different and get it rewritten,
    // which the Wrote() check below would catch.
    const Case cases[] = {
        {"clean link", 0},
        {"a checksum answered twice", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        ASSERT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
        // The restart took the controller away and back; the window saw both events.
        rig.dlg->DispatchDeviceEvents();
        rig.controller.DuplicateRepliesTo(kCmdGetFlashCrc, c.duplicatedChecksumReplies);

        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
        const auto counts = rig.FrameCounts();
        // This holds for the second run alone: the first one did erase and write, so the frames
        // looked at here must not include its own.
        EXPECT_FALSE(rig.Wrote());
        // One check per page while writing and again while verifying (head pages after 0xC2).
        EXPECT_EQ(counts.at(kCmdGetFlashCrc), 2 * (10 + 5));
        EXPECT_EQ(counts.at(kCmdSaveHead), 1);
        EXPECT_EQ(counts.at(kCmdSetImageInfo), 1);
        EXPECT_EQ(counts.at(kCmdResetGamepad), 1);
    }
}

// The start offset is cut from the front of the image without moving its destination: byte 0x400
// of image 2 lands at 0x8000, and 30000 - 1024 = 28976 bytes are compared.
TEST(Flow, SingleSectionUpdateWritesImageTwoAfterTheStartOffset)
{
    sim::FlashLayout layout;
    layout.startOffset = 0x400;
    FlowRig rig(0x710C, layout);
    // The version reply has to be set before Start, because identification reads it there and
    // settles the kind.
    rig.controller.SetVersionReply(WholeNumberVersion(0x12));
    rig.Start();
    ASSERT_EQ(rig.dlg->Kind(), UpdateKind::kSingleSection);

    const auto sections = SampleFirmwareSections();
    EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
    EXPECT_TRUE(rig.FlashHolds(0x8000, std::vector<uint8_t>(sections[2].image.begin() + 0x400, sections[2].image.end())));
    EXPECT_EQ(rig.controller.Flash()[0], 0xFF); // image 0 untouched
    EXPECT_EQ(rig.BoxTexts().front(), "firmware V42");
    std::vector<uint8_t> info(8);
    // A single-section record is 8 bytes, one size and one version, against 16 bytes for two
    // sections.
    PutLe32(info.data(), 30000); // the full size, start offset not taken off
    PutLe32(info.data() + 4, 42);
    EXPECT_EQ(rig.controller.ImageInfo(), info);
    // The kind stays with the controller until it leaves or is identified again.
    EXPECT_EQ(rig.dlg->Kind(), UpdateKind::kSingleSection);
    EXPECT_TRUE(Inside(*rig.dlg).m_log.IsOpen()); // a single-section update leaves the log held
    // A 0x710C controller is asked for its flash information before and after the question.
    EXPECT_EQ(rig.FrameCounts()[kCmdGetFlashInfo], 2);
}

TEST(Flow, ConfirmationTexts)
{
    struct Case {
        uint32_t version0;
        uint32_t version1;
        uint32_t version2;
        bool single;
        const char* text;
    };
    // The low 16 bits of a version are shown in decimal and the high 16 bits, when not zero, as a
    // beta suffix in lower-case hex. 0x00120105 splits into 0x0105 = 261 and 0x0012 = beta12;
    // 0x00AB002A gives 42 and betaab.
    const Case cases[] = {
        {0x105, 0x3, 0, false, "firmware V261.3"},
        {0x00120105, 0x3, 0, false, "firmware V261.3 beta12"},
        {0, 0, 0x2A, true, "firmware V42"},
        {0, 0, 0x00AB002A, true, "firmware V42 betaab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FlowRig rig(c.single ? 0x710C : 0x710E);
        if (c.single) rig.controller.SetVersionReply(WholeNumberVersion(1));
        auto sections = SampleFirmwareSections();
        sections[0].header.version = c.version0;
        sections[1].header.version = c.version1;
        sections[2].header.version = c.version2;
        // Cancelling ends the run at the question, so its text is the one box left to compare.
        rig.toolkit.ScriptAnswers({BoxAnswer::kCancel});
        EXPECT_EQ(rig.Flash(BuildFirmwareFile(sections)), FlowEnding::kCancelled);
        EXPECT_EQ(rig.BoxTexts(), std::vector<std::string>{c.text});
    }
}

// Endings reached before the first erase. They differ in whether a box was shown and whether the
// firmware file stays open, so both are checked where they matter.
TEST(Flow, EndingsWithoutWriting)
{
    {
        SCOPED_TRACE("no controller ever seen");
        FlowRig rig;
        // Unplugged before the dialog starts, so there is no earlier arrival for it to remember.
        rig.backend.Unplug(kPath);
        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kNoneSeen);
        EXPECT_TRUE(rig.controller.Frames().empty());
        EXPECT_TRUE(rig.toolkit.Boxes().empty());
        EXPECT_TRUE(rig.dlg->FirmwareOpen());
    }
    {
        SCOPED_TRACE("another gamepad type");
        FlowRig rig(0x710C);
        auto sections = SampleFirmwareSections();
        // The file's pid differs from the controller's 0x710C. This is noticed after one flash
        // information query and before the question, hence one frame and no box.
        sections[0].header.pid = 0x7111;
        EXPECT_EQ(rig.Flash(BuildFirmwareFile(sections)), FlowEnding::kRefused);
        EXPECT_EQ(rig.FrameCounts(), (std::map<int, int>{{kCmdGetFlashInfo, 1}}));
        EXPECT_TRUE(rig.toolkit.Boxes().empty());
        EXPECT_TRUE(rig.toolkit.ButtonEnabled());
        EXPECT_FALSE(rig.dlg->Updating());
    }
    {
        SCOPED_TRACE("cancelled");
        FlowRig rig;
        rig.Start();
        Inside(*rig.dlg).m_newDevFormat = 0;
        rig.toolkit.ScriptAnswers({BoxAnswer::kCancel});
        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kCancelled);
        EXPECT_TRUE(rig.controller.Frames().empty());
        EXPECT_FALSE(rig.dlg->FirmwareOpen());
        EXPECT_TRUE(rig.toolkit.ButtonEnabled());
    }
    {
        SCOPED_TRACE("no answer to the flash information query");
        FlowRig rig;
        // A 0x710E controller is asked for its flash information after the question, so the first
        // reply dropped is the answer to that query.
        rig.controller.DropNextReplies(1);
        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kNoAnswer);
        EXPECT_FALSE(rig.Wrote());
        EXPECT_EQ(rig.BoxTexts().size(), 1u); // the question only
        EXPECT_TRUE(rig.dlg->FirmwareOpen());
        EXPECT_FALSE(rig.dlg->Updating());
    }
    {
        SCOPED_TRACE("image 0 empty");
        FlowRig rig;
        auto sections = SampleFirmwareSections();
        sections[0].image.clear();
        // An empty image 0 shares its ending with the unanswered query.
        EXPECT_EQ(rig.Flash(BuildFirmwareFile(sections)), FlowEnding::kNoAnswer);
        EXPECT_FALSE(rig.Wrote());
    }
}

// The cuts follow the file's layout: a 28-byte header before each image, so section 1's header
// starts at 28 + 40000 = 40028 and its image at 40056. Damage in section 2 is tried on a
// single-section controller, because a two-section update succeeds without that section.
TEST(Flow, BrokenFilesNeverReachTheController)
{
    const auto sample = Sample();
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool single;
    };
    auto huge = SampleFirmwareSections();
    const std::vector<uint8_t> bigFile = BuildFirmwareFile(huge);
    std::vector<uint8_t> sizeOverflow = bigFile;
    // Image 1 starts at 40056, and 40056 + 0xFFFFFFF0 wraps in 32 bits to 40040, which lies inside
    // the file. A bounds check on the wrapped sum would accept this size.
    PutLe32(sizeOverflow.data() + 28 + 40000 + 8, 0xFFFFFFF0); // section 1's size
    const Case cases[] = {
        {"header 1 cut short", std::vector<uint8_t>(sample.begin(), sample.begin() + 28 + 40000 + 20), false},
        {"image 1 past the end", std::vector<uint8_t>(sample.begin(), sample.begin() + 28 + 40000 + 28 + 100), false},
        {"image 0 past the end", std::vector<uint8_t>(sample.begin(), sample.begin() + 28 + 1000), false},
        {"header 2 missing", std::vector<uint8_t>(sample.begin(), sample.begin() + 28 + 40000 + 28 + 20000), true},
        {"image 2 past the end", std::vector<uint8_t>(sample.begin(), sample.end() - 1), true},
        {"sizes overflow 32 bits", sizeOverflow, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig(c.single ? 0x710C : 0x710E);
        if (c.single) rig.controller.SetVersionReply(WholeNumberVersion(1));
        EXPECT_EQ(rig.Flash(c.file), FlowEnding::kBrokenFile);
        EXPECT_FALSE(rig.Wrote());
        // The refusal is the sole box: the file is judged before the question is asked.
        ASSERT_EQ(rig.toolkit.Boxes().size(), 1u);
        EXPECT_NE(rig.toolkit.Boxes()[0].text.find("damaged or incomplete"), std::string::npos);
        EXPECT_TRUE(rig.toolkit.ButtonEnabled());
        EXPECT_FALSE(rig.dlg->Updating());
    }
}

// The layout comes from the controller, so a correct file can still be refused. The offset case is
// one byte past image 0's 40000; the sample works with an erase unit of 4096.
TEST(Flow, UnusableLayoutsAreRefusedBeforeAnyErase)
{
    struct Case {
        const char* name;
        uint32_t startOffset;
        uint32_t eraseUnit;
    };
    const Case cases[] = {
        {"erase unit 0", 0, 0},
        {"erase unit 2048", 0, 2048},
        {"erase unit 8192", 0, 8192},
        {"start offset past image 0", 40001, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FlashLayout layout;
        layout.startOffset = c.startOffset;
        layout.eraseUnitSize = c.eraseUnit;
        FlowRig rig(0x710E, layout);
        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kUnusableLayout);
        EXPECT_FALSE(rig.Wrote());
        // A page's checksum request precedes its erase, so a count of zero shows the refusal came
        // before the first page was looked at.
        EXPECT_EQ(rig.FrameCounts().count(kCmdGetFlashCrc), 0u);
        // The question, then the refusal: the layout is not known until the user has agreed.
        EXPECT_EQ(rig.BoxTexts().size(), 2u);
    }
}

TEST(Flow, FaultsEndInFailureOrCorrectSuccess)
{
    struct Case {
        const char* name;
        void (*fault)(FlowRig&);
        FlowEnding ending;
    };
    // An unanswered save head still succeeds because the verdict rests on the checksums read back
    // afterwards. The 1500 ms erase stays well inside the 50 reads of 200 ms, and 15 of them add
    // 22500 ms, far below the time limit checked at the end.
    const Case cases[] = {
        {"writes do not stick", [](FlowRig& r) { r.controller.SetWritesStick(false); }, FlowEnding::kFailed},
        {"stall after a few pages", [](FlowRig& r) { r.controller.StallAfterFrames(200); }, FlowEnding::kFailed},
        {"unplugged in the middle", [](FlowRig& r) { r.backend.UnplugAfterFrames(kPath, 300); }, FlowEnding::kFailed},
        {"slow erase", [](FlowRig& r) { r.controller.SetEraseDelayMs(1500); }, FlowEnding::kSuccess},
        {"erases acknowledged twice", [](FlowRig& r) { r.controller.DuplicateRepliesTo(kCmdEraseFlash, 3); },
         FlowEnding::kSuccess},
        {"save head unanswered", [](FlowRig& r) { r.controller.SetAckSaveHead(false); }, FlowEnding::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        // Started first, so that the fault meets the update and not the identification.
        rig.Start();
        c.fault(rig);
        EXPECT_EQ(rig.Flash(Sample()), c.ending);
        const auto texts = rig.BoxTexts();
        ASSERT_FALSE(texts.empty());
        const bool succeeded = c.ending == FlowEnding::kSuccess;
        EXPECT_EQ(texts.back(), succeeded ? "Updated successful!" : "Updated failed!");
        if (succeeded) {
            const auto sections = SampleFirmwareSections();
            EXPECT_TRUE(rig.FlashHolds(0, sections[0].image));
            EXPECT_TRUE(rig.FlashHolds(0x20000, sections[1].image));
        } else {
            EXPECT_EQ(rig.controller.RestartCount(), 0); // a failed controller stays in its boot loader
            EXPECT_FALSE(rig.toolkit.SuccessShown());
        }
        EXPECT_TRUE(rig.toolkit.ButtonEnabled());
        EXPECT_FALSE(rig.dlg->Updating());
        // Bounded: even the stalled controller is given up in virtual minutes, not hours.
        EXPECT_LT(rig.clock.NowMs(), 10u * 60 * 1000);
    }
}

// A piece is sent at most four times, once and then three more. Three refusals use up the resends
// and the fourth send goes through; a fourth refusal leaves none.
TEST(Flow, UnacknowledgedStreamPieceIsSentAgainWithinItsBound)
{
    struct Case {
        int refusals;
        FlowEnding ending;
    };
    // Each refusal costs the piece one send; past the bound the image is given up
    // and the verification reports it. (A piece that gets no answer at all is
    // silence, which ends the update at once.)
    const Case cases[] = {
        {1, FlowEnding::kSuccess},
        {3, FlowEnding::kSuccess},
        {4, FlowEnding::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        FlowRig rig;
        rig.controller.RefuseNext(kCmdWriteStream, c.refusals);
        EXPECT_EQ(rig.Flash(Sample()), c.ending);
        std::vector<std::vector<uint8_t>> pieces;
        for (const auto& wire : rig.controller.Frames()) {
            if (FrameCode(wire) == kCmdWriteStream) pieces.push_back(wire);
        }
        // The first piece went out once and then once per refusal,
        // with the same index and sum every time.
        const int sends = std::min(c.refusals, 3) + 1;
        // Also guards the index pieces[sends] below. It holds in the failing case too, because
        // other stream pieces still follow the one given up.
        ASSERT_GT(pieces.size(), static_cast<size_t>(sends));
        for (int i = 0; i < sends; ++i) EXPECT_EQ(pieces[static_cast<size_t>(i)], pieces[0]);
        EXPECT_NE(pieces[static_cast<size_t>(sends)], pieces[0]);
    }
}

// Sizes around the page boundary: 1000 fills part of one page, 4096 fills one exactly, and 9000
// needs three (2 * 4096 + 808).
TEST(Flow, SmallImagesAndImagesEndingWithTheFile)
{
    struct Case {
        const char* name;
        size_t size0;
        size_t size1;
        bool dropSection2; // image 1 then ends with the file
    };
    const Case cases[] = {
        {"image 0 below one page", 1000, 20000, false},
        {"image 0 exactly one page", 4096, 20000, false},
        {"image 1 empty", 9000, 0, false},
        {"image 1 ends with the file", 9000, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        auto sections = SampleFirmwareSections();
        sections[0].image = PseudoRandomBytes(c.size0, 7);
        sections[1].image = PseudoRandomBytes(c.size1, 8);
        // Section 2 is the last one, so removing it leaves image 1's 5000 bytes at the very end of
        // the file, 904 of them in its second page. Filling that page runs past the file's end.
        if (c.dropSection2) sections.pop_back();
        EXPECT_EQ(rig.Flash(BuildFirmwareFile(sections)), FlowEnding::kSuccess);
        EXPECT_TRUE(rig.FlashHolds(0, sections[0].image));
        EXPECT_TRUE(rig.FlashHolds(0x20000, sections[1].image));
        if (c.dropSection2) {
            // Past the end of the file the last page carries erased bytes.
            const auto flash = rig.controller.Flash();
            // The first byte behind the image, at offset 904 of its last page.
            EXPECT_EQ(flash[0x20000 + c.size1], 0xFF);
        }
    }
}

// Three pages and one page make four steps of 100 / 4 = 25. Comparing the whole list also shows
// that the verification pass adds no progress of its own.
TEST(Flow, ProgressFollowsPagesOfBothImages)
{
    FlowRig rig;
    auto sections = SampleFirmwareSections();
    sections[0].image = PseudoRandomBytes(3 * 4096, 1);
    sections[1].image = PseudoRandomBytes(4096, 2);
    ASSERT_EQ(rig.Flash(BuildFirmwareFile(sections)), FlowEnding::kSuccess);
    // Start-up's 0, one step per page over T0 + S1, then 0 before the success box.
    EXPECT_EQ(rig.toolkit.Progress(), (std::vector<uint32_t>{0, 25, 50, 75, 100, 0}));
}

} // namespace
