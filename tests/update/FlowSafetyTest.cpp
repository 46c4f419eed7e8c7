// The update's verdict under faults that each, on their own, once let a
// controller that does not hold the file end in "Updated successful!".
#include "support/FlowRig.h"
#include "support/DlgProbe.h"

#include "base/Bytes.h"
#include "update/LangText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <filesystem>

namespace {

constexpr const char* kSecondPath = "/dev/hidraw-sim1";

// Image 0 of `size0` bytes, image 1 of `size1` at `load1`, an image 2 behind.
std::vector<FirmwareSection> Sections(size_t size0, size_t size1, uint32_t load1)
{
    auto sections = SampleFirmwareSections();
    sections[0].image = PseudoRandomBytes(size0, 11);
    sections[1].image = PseudoRandomBytes(size1, 12);
    sections[1].header.load_addr = load1;
    return sections;
}

// Whether the update log (UTF-16LE) ends in `line`, which is plain ASCII.
::testing::AssertionResult LogEndsWith(const std::vector<uint8_t>& log, const std::string& line)
{
    std::vector<uint8_t> expected;
    for (char ch : line) {
        expected.push_back(static_cast<uint8_t>(ch));
        expected.push_back(0);
    }
    const auto tail = log.end() - static_cast<std::ptrdiff_t>(std::min(log.size(), expected.size()));
    if (log.size() >= expected.size() && std::equal(expected.begin(), expected.end(), tail)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the log does not end in " << line;
}

TEST(FlowSafety, HeadPagesAreVerifiedWhenSaveHeadGoesUnanswered)
{
    FlowRig rig;
    rig.controller.SetAckSaveHead(false);
    // The head page's first packet is refused: the rest of that page is given up and it stays erased.
    rig.controller.RefuseNext(kCmdWriteFlash, 1);
    const auto sections = Sections(8000, 0, 0x20000);
    EXPECT_EQ(rig.Flash(BuildFirmwareFile(sections)), FlowEnding::kFailed);
    EXPECT_EQ(rig.BoxTexts().back(), "Updated failed!");
    EXPECT_EQ(rig.dlg->LastFailure().kind, FailureCause::Kind::kNotVerified);
    EXPECT_EQ(rig.dlg->LastFailure().address, 0u);
    EXPECT_EQ(rig.FrameCounts()[kCmdSaveHead], 1); // the commit is still sent, where it always was
}

TEST(FlowSafety, LateEraseAcknowledgementIsNeverTakenForAnotherReply)
{
    FlowRig rig;
    // Acknowledged after the erase's own bound: too late to count, and it must not answer 0xC2.
    rig.controller.SetEraseDelayMs(16000);
    const auto sections = Sections(8000, 0, 0x20000);
    EXPECT_EQ(rig.Flash(BuildFirmwareFile(sections)), FlowEnding::kFailed);
    EXPECT_FALSE(rig.FlashHolds(0, sections[0].image));
    // Ten silent seconds are silence: nothing is sent after the erase that got no answer.
    EXPECT_EQ(rig.dlg->LastFailure().kind, FailureCause::Kind::kSilent);
    EXPECT_EQ(rig.FrameCounts().count(kCmdWriteFlash), 0u);
}

TEST(FlowSafety, BytesCheckedAreTheBytesWrittenEvenIfTheFileChanges)
{
    FlowRig rig;
    const auto sections = SampleFirmwareSections();
    const std::string path = rig.FlashHeldAtQuestion(BuildFirmwareFile(sections));
    ASSERT_FALSE(path.empty());
    // Cut short while the user reads the question.
    std::filesystem::resize_file(path, 100);

    EXPECT_EQ(rig.FinishHeld(), FlowEnding::kSuccess);
    EXPECT_TRUE(rig.FlashHolds(0, sections[0].image));
    EXPECT_TRUE(rig.FlashHolds(0x20000, sections[1].image));
}

TEST(FlowSafety, FilesUpToTheSizeLimitAndNoLarger)
{
    // At most 16 MiB: the limit itself is a firmware file, one byte more is not.
    for (const uint64_t size : {kMaxFirmwareFileSize + 1, kMaxFirmwareFileSize}) {
        SCOPED_TRACE(size);
        const bool tooLarge = size > kMaxFirmwareFileSize;
        FlowRig rig;
        rig.Start();
        const auto sections = SampleFirmwareSections();
        const std::string path = rig.dir.Write("huge.dat", BuildFirmwareFile(sections));
        std::filesystem::resize_file(path, size); // sparse: no disk is spent
        rig.toolkit.ScriptFile(path);
        rig.dlg->OnUsbUpdate();
        rig.dlg->WaitForThreads();

        if (tooLarge) {
            EXPECT_EQ(rig.dlg->LastEnding(), FlowEnding::kNotRun);
            ASSERT_EQ(rig.BoxTexts().size(), 1u);
            EXPECT_EQ(rig.BoxTexts()[0].rfind("文件不匹配\n(it is larger than 16 MiB", 0), 0u) << rig.BoxTexts()[0];
            EXPECT_TRUE(rig.controller.Frames().empty());
        } else {
            EXPECT_EQ(rig.dlg->LastEnding(), FlowEnding::kSuccess);
            EXPECT_TRUE(rig.FlashHolds(0, sections[0].image));
        }
    }
}

TEST(FlowSafety, ImagesSharingAPageAreRefusedBeforeAnyWrite)
{
    struct Case {
        const char* name;
        size_t size0;
        uint32_t load1;
        FlowEnding ending;
    };
    const Case cases[] = {
        {"image 1 inside image 0", 40000, 0x4000, FlowEnding::kBrokenFile},
        {"unaligned image 1 in image 0's last page", 5000, 0x1FF0, FlowEnding::kBrokenFile},
        {"image 1 at address 0", 5000, 0, FlowEnding::kBrokenFile},
        {"image 1 right behind image 0", 5000, 0x2000, FlowEnding::kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        EXPECT_EQ(rig.Flash(BuildFirmwareFile(Sections(c.size0, 6000, c.load1))), c.ending);
        if (c.ending == FlowEnding::kBrokenFile) {
            EXPECT_FALSE(rig.Wrote());
            ASSERT_EQ(rig.BoxTexts().size(), 2u); // the question, then the refusal
            EXPECT_NE(rig.BoxTexts()[1].find("shares flash pages with image 0"), std::string::npos);
            EXPECT_TRUE(rig.toolkit.ButtonEnabled());
        }
    }
}

TEST(FlowSafety, KindStaysWithTheIdentifiedControllerUntilItLeaves)
{
    FlowRig rig(0x710C);
    rig.controller.SetVersionReply(WholeNumberVersion(0x12));
    rig.Start();
    ASSERT_EQ(rig.dlg->Kind(), UpdateKind::kSingleSection);

    rig.toolkit.ScriptAnswers({BoxAnswer::kCancel});
    EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kCancelled);
    EXPECT_EQ(rig.dlg->Kind(), UpdateKind::kSingleSection);

    // The next click writes section 2 alone, as the version reply said.
    EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kSuccess);
    const auto sections = SampleFirmwareSections();
    EXPECT_TRUE(rig.FlashHolds(0x8000, sections[2].image));
    EXPECT_EQ(rig.controller.Flash()[0], 0xFF);

    // Gone: the kind goes with it.
    rig.backend.Unplug(kPath);
    rig.dlg->DispatchDeviceEvents();
    EXPECT_EQ(rig.dlg->Kind(), UpdateKind::kTwoSection);
}

// A controller of the other kind arriving while the first is being updated:
// the update keeps its controller, the button stays off, a click changes nothing.
TEST(FlowSafety, RunningUpdateKeepsItsControllerButtonAndFile)
{
    FlowRig rig;
    sim::SimController& second = rig.backend.AddController(kSecondPath, 0x710C);
    rig.backend.Unplug(kSecondPath);
    const auto sections = SampleFirmwareSections();
    const std::string path = rig.FlashHeldAtQuestion(BuildFirmwareFile(sections));
    ASSERT_FALSE(path.empty());
    const auto logBefore = rig.dir.Read("1.txt");

    rig.backend.Plug(kSecondPath); // a different kind: the search latch lets it through
    rig.dlg->DispatchDeviceEvents();
    EXPECT_TRUE(rig.dlg->Updating());
    EXPECT_FALSE(rig.toolkit.ButtonEnabled());

    rig.toolkit.ScriptFile(rig.dir.Write("other.dat", BuildFirmwareFile(Sections(5000, 0, 0x20000))));
    rig.dlg->OnUsbUpdate();
    EXPECT_EQ(rig.toolkit.FileDialogs().size(), 1u); // refused before the file dialog
    EXPECT_EQ(rig.dir.Read("1.txt"), logBefore);
    EXPECT_EQ(Inside(*rig.dlg).m_firmwarePath, path);

    EXPECT_EQ(rig.FinishHeld(), FlowEnding::kSuccess);
    EXPECT_TRUE(rig.FlashHolds(0, sections[0].image));
    EXPECT_TRUE(rig.FlashHolds(0x20000, sections[1].image));
    EXPECT_TRUE(second.Frames().empty()); // never spoken to
    EXPECT_EQ(second.Flash(), std::vector<uint8_t>(second.Flash().size(), 0xFF));
}

TEST(FlowSafety, ArrivalOfAControllerFirstOnTheBusLeavesTheUpdateRunning)
{
    // The newcomer sits before the controller being updated, so the search finds it.
    FlowRig rig(0x710E);
    rig.backend.Unplug(kPath);
    sim::SimController& updated = rig.backend.AddController(kSecondPath, 0x710C);
    const auto sections = SampleFirmwareSections();
    ASSERT_FALSE(rig.FlashHeldAtQuestion(BuildFirmwareFile(sections)).empty());
    ASSERT_EQ(rig.dlg->ControllerPath(), kSecondPath);

    rig.backend.Plug(kPath);
    ASSERT_GT(rig.dlg->DispatchDeviceEvents(), 0u);
    EXPECT_TRUE(rig.dlg->Updating());
    EXPECT_TRUE(rig.dlg->UpdateOwnsDevice());
    EXPECT_TRUE(rig.controller.Frames().empty()); // the newcomer is not identified meanwhile

    EXPECT_EQ(rig.FinishHeld(), FlowEnding::kSuccess);
    const auto flash = updated.Flash();
    EXPECT_TRUE(std::equal(sections[0].image.begin(), sections[0].image.end(), flash.begin()));
    EXPECT_TRUE(rig.controller.Frames().empty());
}

TEST(FlowSafety, AnotherDialogCannotOpenOrUpdateAControllerBeingUpdated)
{
    FlowRig rig;
    ASSERT_FALSE(rig.FlashHeldAtQuestion(Sample()).empty());

    // A second program over the same controller.
    FakeToolkit otherToolkit;
    CUpdateDlg::Options options;
    options.clock = &rig.clock;
    options.exePath = [] { return std::string(); };
    options.language = [] { return uint16_t{0x0409}; };
    CUpdateDlg other(rig.backend, otherToolkit, options);
    other.OnInitDialog();
    EXPECT_FALSE(other.ControllerOpen());
    EXPECT_EQ(other.ControllerHeldBy(), "another update on the simulated bus");
    const size_t framesBefore = rig.controller.Frames().size();
    other.FlashFirmware();
    EXPECT_EQ(other.LastEnding(), FlowEnding::kInUse);
    EXPECT_EQ(other.ControllerHolder(), "another update on the simulated bus");
    EXPECT_EQ(rig.controller.Frames().size(), framesBefore);

    EXPECT_EQ(rig.FinishHeld(), FlowEnding::kSuccess);
    // Free again once the update has ended.
    other.OnInitDialog();
    EXPECT_TRUE(other.ControllerOpen());
}

TEST(FlowSafety, NoVersionReplyMeansNothingIsWritten)
{
    FlowRig rig(0x710C);
    rig.controller.SetAnswerVersion(false);
    rig.Start();
    EXPECT_FALSE(rig.toolkit.ButtonEnabled());

    EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kNoVersion);
    EXPECT_TRUE(rig.controller.Frames().empty());
    EXPECT_EQ(rig.BoxTexts(), std::vector<std::string>{std::string(NoVersionText(0x0409))});
    EXPECT_FALSE(rig.toolkit.ButtonEnabled());
    EXPECT_FALSE(rig.dlg->Updating());
}

TEST(FlowSafety, SilenceUnplugAndRefusedEraseEndTheUpdateAtOnce)
{
    struct Case {
        const char* name;
        void (*fault)(FlowRig&);
        FailureCause::Kind cause;
        uint32_t address;
        uint64_t boundMs; // virtual time from the first write frame to the ending
    };
    const Case cases[] = {
        // 20 silent reads of 200 ms, then nothing more is waited for.
        {"stops answering mid-page", [](FlowRig& r) { r.controller.StallAfterFrames(40); },
         FailureCause::Kind::kSilent, 0, 20 * 200},
        {"a stream acknowledgement lost", [](FlowRig& r) { r.controller.DropRepliesTo(kCmdWriteStream, 1); },
         FailureCause::Kind::kSilent, 0, 20 * 200},
        {"a request lost on the wire", [](FlowRig& r) { r.controller.LoseNextRequests(kCmdWriteStream, 1); },
         FailureCause::Kind::kSilent, 0, 20 * 200},
        // Flashed once already: the flash information and the write pass's 15 checksums are answered, the
        // verification's first is not.
        {"stops answering while pages are verified",
         [](FlowRig& r) {
             ASSERT_EQ(r.Flash(Sample()), FlowEnding::kSuccess);
             r.dlg->DispatchDeviceEvents();
             r.controller.StallAfterFrames(1 + 15);
         },
         FailureCause::Kind::kSilent, 0x2000, 200},
        {"unplugged mid-page", [](FlowRig& r) { r.backend.UnplugAfterFrames(kPath, 40); },
         FailureCause::Kind::kUnplugged, 0, 0},
        // The refusal ends the erase's wait; the image stops and the page is reported.
        {"erase refused", [](FlowRig& r) { r.controller.RefuseNext(kCmdEraseFlash, 1); },
         FailureCause::Kind::kEraseRefused, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig rig;
        rig.Start();
        c.fault(rig);
        const uint64_t start = rig.clock.NowMs();
        EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kFailed);
        EXPECT_EQ(rig.dlg->LastFailure().kind, c.cause);
        EXPECT_EQ(rig.dlg->LastFailure().address, c.address);
        EXPECT_EQ(rig.BoxTexts().back(), "Updated failed!");
        // Only the waits the fault forces, plus one verification pass at most.
        EXPECT_LE(rig.clock.NowMs() - start, c.boundMs + 200 * 40) << rig.clock.NowMs() - start;
        EXPECT_TRUE(rig.toolkit.ButtonEnabled());
        EXPECT_FALSE(rig.dlg->Updating());
    }
}

TEST(FlowSafety, CauseReachesTheLog)
{
    FlowRig rig;
    rig.controller.StallAfterFrames(40);
    EXPECT_EQ(rig.Flash(Sample()), FlowEnding::kFailed);
    EXPECT_TRUE(LogEndsWith(rig.dir.Read("1.txt"), "Updated failed: the controller stopped answering.\r\n"));
}

// Where in a whole update the stop is asked: the n-th frame of `code` (0 = the
// first; -1: a few requests into the verification pass).
struct StopPoint {
    const char* name;
    int code;
    int occurrence;
    FlowEnding ending;
};

TEST(FlowSafety, StopEndsTheUpdateAtTheNextCommandBoundary)
{
    FlowRig reference;
    ASSERT_EQ(reference.Flash(Sample()), FlowEnding::kSuccess);
    const auto whole = reference.controller.Frames();
    const auto nth = [&](int code, int occurrence) -> size_t {
        for (size_t i = 0; i < whole.size(); ++i) {
            if (FrameCode(whole[i]) == code && occurrence-- == 0) return i;
        }
        return whole.size();
    };
    const size_t firstSaveHead = nth(kCmdSaveHead, 0);
    ASSERT_LT(firstSaveHead, whole.size());
    // The verification pass begins with the first checksum request after the last write.
    size_t lastWrite = 0;
    for (size_t i = 0; i < firstSaveHead; ++i) {
        if (FrameCode(whole[i]) == kCmdWriteFlash) lastWrite = i;
    }

    const StopPoint points[] = {
        // The writing has not begun: nothing to undo, and nothing is written.
        {"during the flash information query", kCmdGetFlashInfo, 0, FlowEnding::kCancelled},
        // The first page differs: its checksum is answered, and no erase follows.
        {"during the first page's checksum request", kCmdGetFlashCrc, 0, FlowEnding::kFailed},
        {"during the first erase", kCmdEraseFlash, 0, FlowEnding::kFailed},
        // Mid-page: the rest of the page is not sent.
        {"during a stream piece", kCmdWriteStream, 10, FlowEnding::kFailed},
        {"during the last packet of the second page", kCmdWriteFlash, 3, FlowEnding::kFailed},
        {"during the save-head command", kCmdSaveHead, 0, FlowEnding::kFailed},
        // Nothing but the restart is left; it is not sent.
        {"during the image information record", kCmdSetImageInfo, 0, FlowEnding::kFailed},
        {"during the verification pass", kCmdGetFlashCrc, -1, FlowEnding::kFailed},
    };
    for (const StopPoint& point : points) {
        SCOPED_TRACE(point.name);
        const size_t at = point.occurrence >= 0 ? nth(point.code, point.occurrence) : lastWrite + 5;
        ASSERT_LT(at, whole.size());
        ASSERT_EQ(FrameCode(whole[at]), point.code);

        FlowRig rig;
        rig.Start();
        rig.controller.AtReport(at, [&rig] { rig.dlg->RequestStop(); });
        EXPECT_EQ(rig.Flash(Sample()), point.ending);

        // The command under way is finished, and no other is begun; what went
        // before is what an update without a stop sends.
        const auto frames = rig.controller.Frames();
        ASSERT_EQ(frames.size(), at + 1);
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), whole.begin()));
        EXPECT_EQ(rig.controller.RestartCount(), 0);
        EXPECT_TRUE(rig.toolkit.ButtonEnabled());
        EXPECT_FALSE(rig.dlg->Updating());
        EXPECT_FALSE(rig.dlg->FirmwareOpen());
        if (point.ending != FlowEnding::kFailed) continue;
        EXPECT_EQ(rig.dlg->LastFailure().kind, FailureCause::Kind::kInterrupted);
        EXPECT_EQ(rig.BoxTexts().back(), "Updated failed!");
        EXPECT_TRUE(
            LogEndsWith(rig.dir.Read("1.txt"), "Updated failed: the update was interrupted before it finished.\r\n"));
    }
}

} // namespace

// An arrival after the click has started the update, before the flow has taken
// the controller, identifies nothing: the update goes by the kind it started with.
TEST(FlowSafety, AnArrivalAsTheUpdateStartsLeavesItsKindAlone)
{
    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController(kPath, 0x710C);
    sim::Report whole{};
    whole[6] = 5;
    whole[7] = 0x80;
    controller.SetVersionReply(whole);
    FakeToolkit toolkit;
    TempDir dir;
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    bool hold = false;
    CUpdateDlg::Options options;
    options.clock = &clock;
    options.exePath = [] { return std::string(); };
    options.language = [] { return uint16_t{0x0409}; };
    // Threads started while `hold` is set wait for the release: the update's,
    // caught between its start and its first step.
    options.startThread = [&](std::function<void()> body) {
        if (!hold) return std::thread(std::move(body));
        return std::thread([released, body = std::move(body)] {
            released.wait();
            body();
        });
    };
    CUpdateDlg dlg(backend, toolkit, options);
    dlg.OnInitDialog();
    dlg.WaitForThreads();
    ASSERT_EQ(dlg.Kind(), UpdateKind::kSingleSection);

    // What a second identification would take the kind to be.
    sim::Report hundredths{};
    hundredths[4] = 100;
    controller.SetVersionReply(hundredths);
    const std::vector<FirmwareSection> sections = SampleFirmwareSections();
    toolkit.ScriptFile(dir.Write("fw.dat", BuildFirmwareFile(sections)));
    controller.ClearFrames();
    hold = true;
    dlg.OnUsbUpdate();
    dlg.OnDeviceChange(kDeviceArrival);
    EXPECT_TRUE(controller.Frames().empty());
    EXPECT_EQ(dlg.Kind(), UpdateKind::kSingleSection);
    go.set_value();
    dlg.WaitForThreads();

    EXPECT_EQ(dlg.LastEnding(), FlowEnding::kSuccess);
    const std::vector<uint8_t> flash = controller.Flash();
    const uint32_t address = sections[2].header.load_addr;
    EXPECT_TRUE(std::equal(sections[2].image.begin(), sections[2].image.end(), flash.begin() + address));
}
