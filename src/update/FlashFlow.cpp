#include "update/UpdateEngine.h"

#include "base/Bytes.h"
#include "diag/Trace.h"
#include "protocol/Checksum.h"
#include "protocol/PageWrite.h"
#include "update/LangText.h"

#include <algorithm>

namespace {

// kReleasedFirst: a restarted controller comes back while the ending is told, and
// must be free to be identified.
enum class Controller { kKept, kReleasedFirst, kReleased };

// What the engine does at each ending, in this order: the controller given back
// first, the ending told, the front end's share (UpdateObserver::Ended), the
// search latch cleared, the controller given back. The kind belongs to the
// identified controller: no ending clears it.
struct EndingRule {
    bool clearUpdating;
    Controller release;
};

// A switch without a default: a new ending without its rule does not compile
// (-Werror=switch).
constexpr EndingRule RuleFor(FlowEnding ending)
{
    switch (ending) {
    case FlowEnding::kNotRun:
    case FlowEnding::kBusy:
    case FlowEnding::kNoneSeen:
    case FlowEnding::kNoVersion:
        return {false, Controller::kKept};
    case FlowEnding::kInUse:
        return {false, Controller::kReleased};
    case FlowEnding::kRefused:
    case FlowEnding::kBrokenFile:
    case FlowEnding::kCancelled:
    case FlowEnding::kNoAnswer:
    case FlowEnding::kUnusableLayout:
    case FlowEnding::kFailed:
        return {true, Controller::kReleased};
    case FlowEnding::kSuccess:
        return {true, Controller::kReleasedFirst};
    }
    return {false, Controller::kKept};
}

} // namespace

// One run of the update, from the first header read to an ending.
class FlashFlow {
public:
    FlashFlow(UpdateEngine& engine, const FirmwareFile& firmware, SectionHeaders& headers, UpdateObserver& told,
              UpdateLog* updateLog)
        : e(engine), boot(engine.m_boot), file(firmware), sections(headers), observer(told), log(updateLog)
    {
    }

    UpdateOutcome Run();

private:
    const zq_firmware_header& Header(int index) const { return sections.headers[static_cast<size_t>(index)]; }

    bool QueryFlashInfo();
    // False once the link to the controller is lost or a stop was asked: the update cannot go on.
    bool WriteImage(const ImagePlan& image, uint64_t& done);
    bool VerifyPage(const ImagePlan& image, uint32_t page);
    // Verifies pages [from, to) of an image; false at the first that differs.
    bool VerifyPages(const ImagePlan& image, uint32_t from, uint32_t to);
    bool LinkLost() const { return boot.LinkState() != BootSession::Link::kOk; }
    bool ControllerGone() const { return boot.LinkState() == BootSession::Link::kGone; }
    void NoteCause(FailureCause::Kind kind, uint32_t address);
    void ShowProgress();

    // Every way the flow ends goes through here; RuleFor says what each does.
    // `detail` is the holder for kInUse, the problem for a refused file or layout.
    UpdateOutcome Finish(FlowEnding ending, const std::string& detail = {});
    void Tell(FlowEnding ending, const std::string& detail);
    void RecordFailure();
    void Release();
    // The machine kept up from the confirmation to the ending, so a sleep or a
    // shutdown cannot cut the writing short. Without an inhibitor the update goes on.
    void KeepMachineUp();
    void LetMachineRest();
    std::string Text(std::string_view text) const { return std::string(text); }

    UpdateEngine& e;
    BootSession& boot;
    const FirmwareFile& file;
    SectionHeaders& sections;
    UpdateObserver& observer;
    UpdateLog* log;

    // The kind is the identified controller's, taken once: an event during the
    // flow must not switch the sections half-way.
    UpdateKind m_kind = UpdateKind::kTwoSection;
    UpdatePlan m_plan;
    uint32_t m_eraseUnit = 0;
    uint64_t m_done[2] = {0, 0}; // bytes of each planned image whose pages are through
    uint64_t m_startMs = 0;
    UpdateOutcome m_outcome;
    // Let go at the ending, or with the flow whatever way it is left.
    std::unique_ptr<Inhibitor::Hold> m_machineHold;
    bool m_machineKeptUp = false;
    uint8_t pageBuffer[kPageSize] = {};
};

bool FlashFlow::QueryFlashInfo()
{
    Trace("发送C1\n");
    return boot.BootQuery(kCmdGetFlashInfo, nullptr, 0, 0, 0, e.m_flashInfo.data(),
                          static_cast<uint32_t>(e.m_flashInfo.size()), 16);
}

void FlashFlow::ShowProgress()
{
    uint64_t done = 0;
    uint64_t total = 0;
    for (size_t i = 0; i < m_plan.images.size(); ++i) {
        done += m_done[i];
        total += m_plan.images[i].length;
    }
    if (total == 0) return;
    // The last page of an image can carry the sum past the top of the bar.
    observer.Progress(static_cast<uint32_t>(std::min<uint64_t>(done * 100 / total, 100)));
}

void FlashFlow::NoteCause(FailureCause::Kind kind, uint32_t address)
{
    // The first cause is the one worth telling; what follows is its consequence.
    if (m_outcome.cause.kind == FailureCause::Kind::kNone) m_outcome.cause = {kind, address, {}};
}

bool FlashFlow::WriteImage(const ImagePlan& image, uint64_t& done)
{
    for (uint32_t page = 0; page < image.pages; ++page) {
        const uint32_t address = image.address + page * m_eraseUnit;
        file.ReadPadded(uint64_t{image.fileOffset} + uint64_t{page} * m_eraseUnit, pageBuffer, kPageSize);
        ++m_outcome.pagesCompared;
        if (!boot.BootVerifyBlock(kCmdGetFlashCrc, image.length, address, Crc16(pageBuffer, kPageSize), 0)) {
            if (LinkLost()) return false;
            switch (RewritePage(boot, pageBuffer, address, image.length)) {
            case PageWriteResult::kLinkLost:
                return false;
            case PageWriteResult::kEraseFailed:
                NoteCause(boot.EraseRefused() ? FailureCause::Kind::kEraseRefused
                                              : FailureCause::Kind::kEraseUnanswered,
                          address);
                return true; // this image stops; verification finds the page
            case PageWriteResult::kPieceGivenUp:
            case PageWriteResult::kTailNotAcknowledged:
                return true; // this image is given up; verification finds the page
            case PageWriteResult::kHeadNotAcknowledged: // the next page is still tried
                break;
            case PageWriteResult::kWritten:
                ++m_outcome.pagesWritten;
                break;
            }
        }
        done += m_eraseUnit;
        ShowProgress();
    }
    return true;
}

bool FlashFlow::VerifyPage(const ImagePlan& image, uint32_t page)
{
    file.ReadPadded(uint64_t{image.fileOffset} + uint64_t{page} * kPageSize, pageBuffer, kPageSize);
    return boot.BootVerifyBlock(kCmdGetFlashCrc, image.length, image.address + page * kPageSize,
                                Crc16(pageBuffer, kPageSize), 0);
}

bool FlashFlow::VerifyPages(const ImagePlan& image, uint32_t from, uint32_t to)
{
    for (uint32_t k = from; k < to; ++k) {
        if (VerifyPage(image, k)) {
            ++m_outcome.pagesVerified;
            continue;
        }
        // No answer at all says nothing of the page: the controller went quiet there.
        const FailureCause::Kind kind =
            boot.LastReadTimedOut() ? FailureCause::Kind::kSilent : FailureCause::Kind::kNotVerified;
        if (!LinkLost() || boot.LinkState() == BootSession::Link::kSilent) {
            NoteCause(kind, image.address + k * kPageSize);
        }
        return false;
    }
    return true;
}

void FlashFlow::Release()
{
    e.m_hid.UnlockDevice();
    e.m_ownsDevice = false;
}

void FlashFlow::KeepMachineUp()
{
    Inhibitor::Taken taken = e.m_inhibitor.Take(kInhibitorWho, kInhibitorWhy);
    if (!taken.hold) Trace("nothing keeps the machine from sleeping or shutting down: %s\n", taken.whyNot.c_str());
    m_machineHold = std::move(taken.hold);
    m_machineKeptUp = true;
    observer.KeepMachineUp(true);
}

void FlashFlow::LetMachineRest()
{
    if (!m_machineKeptUp) return;
    m_machineKeptUp = false;
    m_machineHold.reset();
    observer.KeepMachineUp(false);
}

void FlashFlow::RecordFailure()
{
    FailureCause& cause = m_outcome.cause;
    switch (boot.LinkState()) {
    case BootSession::Link::kOk:
        break;
    case BootSession::Link::kGone:
        cause = {FailureCause::Kind::kUnplugged, 0, e.m_hid.LastError()};
        break;
    case BootSession::Link::kSilent:
        // Where it went quiet, when a page's checksum was being asked.
        cause = {FailureCause::Kind::kSilent, cause.kind == FailureCause::Kind::kSilent ? cause.address : 0, {}};
        break;
    case BootSession::Link::kStopped:
        cause = {FailureCause::Kind::kInterrupted, 0, {}};
        break;
    }
    const std::string why = DescribeFailure(cause);
    Trace("Updated failed: %s\n", why.c_str());
    if (log != nullptr) log->LogLine("Updated failed: " + why + "\r\n");
}

void FlashFlow::Tell(FlowEnding ending, const std::string& detail)
{
    const uint16_t language = e.Language();
    switch (ending) {
    case FlowEnding::kNotRun:
    case FlowEnding::kBusy:
    case FlowEnding::kNoneSeen:
    case FlowEnding::kRefused:
    case FlowEnding::kCancelled:
    case FlowEnding::kNoAnswer:
        return;
    case FlowEnding::kNoVersion:
        return observer.Tell(ending, Text(NoVersionText(language, m_outcome.versionAnswer)));
    case FlowEnding::kInUse:
        m_outcome.holder = detail;
        return observer.Tell(ending, InUseText(language, detail));
    case FlowEnding::kBrokenFile:
        m_outcome.problem = detail;
        return observer.Tell(ending, Text(BrokenFileText(language)) + "\n(" + detail + ")");
    case FlowEnding::kUnusableLayout:
        m_outcome.problem = detail;
        return observer.Tell(ending, Text(UnusableLayoutText(language)) + "\n(" + detail + ")");
    case FlowEnding::kFailed:
        RecordFailure();
        return observer.Tell(ending, "Updated failed!");
    case FlowEnding::kSuccess:
        return observer.Tell(ending, "Updated successful!");
    }
}

UpdateOutcome FlashFlow::Finish(FlowEnding ending, const std::string& detail)
{
    const EndingRule rule = RuleFor(ending);
    // Nothing is written from here on; a box telling the ending may wait long for its answer.
    LetMachineRest();
    // An ending before the controller was taken lets identification go on again.
    e.m_starting = false;
    m_outcome.ending = ending;
    m_outcome.elapsedMs = e.m_clock.NowMs() - m_startMs;
    if (rule.release == Controller::kReleasedFirst) Release();
    Tell(ending, detail);
    {
        std::lock_guard lock(e.m_outcomeMutex);
        e.m_outcome = m_outcome;
    }
    observer.Ended(m_outcome);
    if (rule.clearUpdating) e.m_updating = 0;
    if (rule.release == Controller::kReleased) Release();
    e.m_lastEnding = ending;
    return m_outcome;
}

UpdateOutcome FlashFlow::Run()
{
    m_startMs = e.m_clock.NowMs();
    {
        std::lock_guard lock(e.m_outcomeMutex);
        e.m_outcome = {};
    }
    boot.ResetLink();

    // A. Start
    ReadSectionHeaders(file, sections, 1);
    if (e.m_hid.g_found710E == 0 && e.m_hid.g_seen710C == 0) return Finish(FlowEnding::kNoneSeen);
    // Once a 0x710C has been met the version reply names the kind; without one
    // the sections would be a guess, and the wrong guess writes the wrong flash.
    if (e.m_hid.g_seen710C != 0 && e.m_version == kVersionNotRead) {
        m_outcome.versionAnswer = e.m_versionAnswer;
        // Taken away while it was asked: told as an unplug after identification is.
        if (m_outcome.versionAnswer == VersionAnswer::kGone) {
            m_outcome.cause = {FailureCause::Kind::kUnplugged, 0, e.m_hid.LastError()};
            return Finish(FlowEnding::kFailed);
        }
        return Finish(FlowEnding::kNoVersion);
    }
    m_kind = e.Kind();
    m_outcome.singleSection = m_kind == UpdateKind::kSingleSection;
    e.m_ownsDevice = true;
    e.m_starting = false;
    std::string holder;
    if (!e.m_hid.LockDevice(holder) && !holder.empty()) return Finish(FlowEnding::kInUse, holder);
    e.m_updating = 1;
    observer.Began();
    if (e.m_hid.g_seen710C != 0) QueryFlashInfo();
    // Unplugged since it was identified: no question about a controller that is gone.
    if (ControllerGone()) return Finish(FlowEnding::kFailed);
    if (Header(0).pid != kGamepadType) return Finish(FlowEnding::kRefused);
    const uint64_t fileSize = file.Size();
    std::vector<std::string> problems = FindFileProblems(sections, fileSize, m_kind);
    if (!problems.empty()) return Finish(FlowEnding::kBrokenFile, problems[0]);

    // B. Confirmation. A stop asked before the writing begins leaves nothing to
    // undo: the update is as good as cancelled.
    if (boot.StopRequested() || !observer.Confirm(ConfirmationText(sections, m_kind))) {
        return Finish(FlowEnding::kCancelled);
    }
    // Not before the question: a question nobody has answered yet must not keep the machine up.
    KeepMachineUp();

    // C. Flash information
    const bool answered = QueryFlashInfo();
    if (boot.StopRequested()) return Finish(FlowEnding::kCancelled);
    // A controller that left is told as unplugged, not as one that did not answer.
    if (ControllerGone()) return Finish(FlowEnding::kFailed);
    if (Header(0).image_size == 0 || !answered) return Finish(FlowEnding::kNoAnswer);
    const uint32_t startOffset = GetLe32(e.m_flashInfo.data());
    m_eraseUnit = GetLe32(e.m_flashInfo.data() + 12);
    m_plan = PlanUpdate(sections, fileSize, m_kind, startOffset, m_eraseUnit);
    if (!m_plan.problem.empty()) {
        return Finish(m_plan.brokenFile ? FlowEnding::kBrokenFile : FlowEnding::kUnusableLayout, m_plan.problem);
    }
    Trace("开始升级\n");

    // D, E. Writing: a failure here only stops its image; verification finds the
    // damage. A controller that is gone or silent, or a stop, ends the update at once.
    for (size_t i = 0; i < m_plan.images.size(); ++i) {
        if (!WriteImage(m_plan.images[i], m_done[i])) return Finish(FlowEnding::kFailed);
    }

    // F. Verification, all but the head pages.
    for (size_t i = 0; i < m_plan.images.size(); ++i) {
        const ImagePlan& image = m_plan.images[i];
        if (!VerifyPages(image, i == 0 ? 2 : 0, image.pages)) return Finish(FlowEnding::kFailed);
    }

    // G. Head: committed first, then checked whether or not the commit was
    // acknowledged, since a lost acknowledgement says nothing about the pages.
    if (!boot.BootQuery(kCmdSaveHead, nullptr, 0, 0, 0, nullptr, 0, 0)) {
        Trace("save-head not acknowledged\n");
        if (LinkLost()) return Finish(FlowEnding::kFailed);
    }
    const ImagePlan& head = m_plan.images[0];
    if (!VerifyPages(head, 0, std::min<uint32_t>(2, head.pages))) return Finish(FlowEnding::kFailed);

    // H. Finish
    uint8_t infobuffer[16] = {};
    uint32_t infoLength = 8;
    if (m_kind == UpdateKind::kTwoSection) {
        PutLe32(infobuffer, Header(0).image_size);
        PutLe32(infobuffer + 4, Header(0).version);
        PutLe32(infobuffer + 8, Header(1).image_size);
        PutLe32(infobuffer + 12, Header(1).version);
        infoLength = 16;
    } else {
        PutLe32(infobuffer, Header(2).image_size);
        PutLe32(infobuffer + 4, Header(2).version);
    }
    boot.BootSetImageInfo(kCmdSetImageInfo, infobuffer, Crc16(infobuffer, static_cast<int>(infoLength)), infoLength);
    Trace("-ResetGamepad");
    e.m_updating = 0;
    boot.ResetGamepad();
    Trace("-ResetGamepad");
    // Stopped before the restart went out: the controller is still in its boot loader.
    if (boot.LinkState() == BootSession::Link::kStopped) return Finish(FlowEnding::kFailed);
    // The controller restarts and comes back as a new arrival, to be identified anew.
    return Finish(FlowEnding::kSuccess);
}

UpdateOutcome UpdateEngine::Run(const FirmwareFile& file, SectionHeaders& sections, UpdateObserver& observer,
                               UpdateLog* log)
{
    return FlashFlow(*this, file, sections, observer, log).Run();
}
