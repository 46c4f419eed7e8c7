#include "update/updateDlg.h"

#include "base/Bytes.h"
#include "diag/Trace.h"
#include "protocol/Checksum.h"
#include "protocol/PageWrite.h"
#include "update/LangText.h"

#include <algorithm>

namespace {

enum class Told { kNothing, kNoVersion, kInUse, kBrokenFile, kUnusableLayout, kFailed, kSucceeded };
enum class Button { kUnchanged, kEnabled, kDisabled };
// kReleasedFirst: a restarted controller comes back while the box is up, and must
// be free to be identified.
enum class Controller { kKept, kReleasedFirst, kReleased };

// Per ending, in the order Finish applies them: what the user is told, whether the
// firmware file and the log are closed, the button, g_updating, and the controller
// lock. m_newDevFormat belongs to the identified controller: no ending clears it.
struct EndingRule {
    FlowEnding ending;
    Told told;
    bool closeFile;
    bool closeLog; // a two-section update's log only
    Button button;
    bool clearUpdating;
    Controller release;
};

constexpr EndingRule kEndingRules[] = {
    // ending                     told                     file   log    button              g_upd  controller
    {FlowEnding::kNoneSeen,       Told::kNothing,          false, false, Button::kUnchanged, false, Controller::kKept},
    {FlowEnding::kNoVersion,      Told::kNoVersion,        false, false, Button::kDisabled,  false, Controller::kKept},
    {FlowEnding::kInUse,          Told::kInUse,            false, false, Button::kEnabled,   false, Controller::kReleased},
    {FlowEnding::kRefused,        Told::kNothing,          false, false, Button::kEnabled,   true,  Controller::kReleased},
    {FlowEnding::kBrokenFile,     Told::kBrokenFile,       false, false, Button::kEnabled,   true,  Controller::kReleased},
    {FlowEnding::kCancelled,      Told::kNothing,          true,  false, Button::kEnabled,   true,  Controller::kReleased},
    {FlowEnding::kNoAnswer,       Told::kNothing,          false, false, Button::kEnabled,   true,  Controller::kReleased},
    {FlowEnding::kUnusableLayout, Told::kUnusableLayout,   false, false, Button::kEnabled,   true,  Controller::kReleased},
    {FlowEnding::kFailed,         Told::kFailed,           true,  false, Button::kEnabled,   true,  Controller::kReleased},
    {FlowEnding::kSuccess,        Told::kSucceeded,        true,  true,  Button::kEnabled,   true,  Controller::kReleasedFirst},
};

constexpr const EndingRule& RuleFor(FlowEnding ending)
{
    for (const EndingRule& rule : kEndingRules) {
        if (rule.ending == ending) return rule;
    }
    return kEndingRules[0]; // unreachable: the check below holds a row for every ending
}

constexpr bool EveryFlowEndingHasItsRow()
{
    for (int e = static_cast<int>(FlowEnding::kNoneSeen); e <= static_cast<int>(FlowEnding::kSuccess); ++e) {
        if (RuleFor(static_cast<FlowEnding>(e)).ending != static_cast<FlowEnding>(e)) return false;
    }
    return true;
}
static_assert(EveryFlowEndingHasItsRow());

} // namespace

// One run of the update, from the first header read to an ending.
class FlashFlow {
public:
    explicit FlashFlow(CUpdateDlg& dlg)
        : d(dlg), boot(dlg.m_boot), file(dlg.g_firmwareFile), tk(dlg.m_toolkit)
    {
    }

    void Run();

private:
    const zq_firmware_header& Header(int index) const { return d.m_sectionHeaders.headers[static_cast<size_t>(index)]; }

    bool QueryFlashInfo();
    // False once the link to the controller is lost or a stop was asked: the update cannot go on.
    bool WriteImage(const ImagePlan& image, uint64_t& done);
    bool VerifyPage(const ImagePlan& image, uint32_t page);
    // Verifies pages [from, to) of an image; false at the first that differs.
    bool VerifyPages(const ImagePlan& image, uint32_t from, uint32_t to);
    bool LinkLost() const { return boot.LinkState() != BootSession::Link::kOk; }
    void NoteCause(FailureCause::Kind kind, uint32_t address);
    void ShowProgress();

    // Every way the flow ends goes through here; kEndingRules says what each does.
    // `detail` is the holder for kInUse, the problem for a refused file or layout.
    void Finish(FlowEnding ending, const std::string& detail = {});
    void Tell(Told told, const std::string& detail);
    void RecordFailure();
    void Release();

    CUpdateDlg& d;
    BootSession& boot;
    FirmwareFile& file;
    DialogToolkit& tk;

    // The kind is the identified controller's, taken once: an event during the
    // flow must not switch the sections half-way.
    UpdateKind m_kind = UpdateKind::kTwoSection;
    UpdatePlan m_plan;
    uint32_t m_eraseUnit = 0;
    uint64_t m_done[2] = {0, 0}; // bytes of each planned image whose pages are through
    FailureCause m_cause;
    uint8_t pageBuffer[kPageSize] = {};
};

bool FlashFlow::QueryFlashInfo()
{
    Trace("发送C1\n");
    return boot.BootQuery(kCmdGetFlashInfo, nullptr, 0, 0, 0, d.boot_h_init.data(),
                          static_cast<uint32_t>(d.boot_h_init.size()), 16);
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
    tk.SetProgress(static_cast<uint32_t>(std::min<uint64_t>(done * 100 / total, 100)));
}

void FlashFlow::NoteCause(FailureCause::Kind kind, uint32_t address)
{
    // The first cause is the one worth telling; what follows is its consequence.
    if (m_cause.kind == FailureCause::Kind::kNone) m_cause = {kind, address, {}};
}

bool FlashFlow::WriteImage(const ImagePlan& image, uint64_t& done)
{
    for (uint32_t page = 0; page < image.pages; ++page) {
        const uint32_t address = image.address + page * m_eraseUnit;
        file.ReadPadded(uint64_t{image.fileOffset} + uint64_t{page} * m_eraseUnit, pageBuffer, kPageSize);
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
            case PageWriteResult::kWritten:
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
        if (!VerifyPage(image, k)) {
            // No answer at all says nothing of the page: the controller went quiet.
            const FailureCause::Kind kind =
                boot.LastReadTimedOut() ? FailureCause::Kind::kSilent : FailureCause::Kind::kNotVerified;
            if (!LinkLost()) NoteCause(kind, image.address + k * kPageSize);
            return false;
        }
    }
    return true;
}

void FlashFlow::Release()
{
    d.m_hid.UnlockDevice();
    d.m_ownsDevice = false;
}

void FlashFlow::RecordFailure()
{
    switch (boot.LinkState()) {
    case BootSession::Link::kOk:
        break;
    case BootSession::Link::kGone:
        m_cause = {FailureCause::Kind::kUnplugged, 0, d.m_hid.LastError()};
        break;
    case BootSession::Link::kSilent:
        m_cause = {FailureCause::Kind::kSilent, 0, {}};
        break;
    case BootSession::Link::kStopped:
        m_cause = {FailureCause::Kind::kInterrupted, 0, {}};
        break;
    }
    const std::string why = DescribeFailure(m_cause);
    Trace("Updated failed: %s\n", why.c_str());
    d.m_log.LogLine("Updated failed: " + why + "\r\n");
    std::lock_guard lock(d.m_resultMutex);
    d.m_lastFailure = m_cause;
}

void FlashFlow::Tell(Told told, const std::string& detail)
{
    const std::string title = d.GetLangText(kTextTitle);
    switch (told) {
    case Told::kNothing:
        return;
    case Told::kNoVersion:
        tk.MessageBox(std::string(NoVersionText(d.Language())), title, BoxButtons::kOk);
        return;
    case Told::kInUse:
        {
            std::lock_guard lock(d.m_resultMutex);
            d.m_holder = detail;
        }
        tk.MessageBox(InUseText(d.Language(), detail), title, BoxButtons::kOk);
        return;
    case Told::kBrokenFile:
        tk.MessageBox(std::string(BrokenFileText(d.Language())) + "\n(" + detail + ")", title, BoxButtons::kOk);
        return;
    case Told::kUnusableLayout:
        tk.MessageBox(std::string(UnusableLayoutText(d.Language())) + "\n(" + detail + ")", title, BoxButtons::kOk);
        return;
    case Told::kFailed:
        RecordFailure();
        tk.MessageBox("Updated failed!", title, BoxButtons::kOk);
        return;
    case Told::kSucceeded:
        tk.SetProgress(0);
        tk.MessageBox("Updated successful!", title, BoxButtons::kOk);
        tk.ShowSuccess(true);
        return;
    }
}

void FlashFlow::Finish(FlowEnding ending, const std::string& detail)
{
    const EndingRule& rule = RuleFor(ending);
    if (rule.release == Controller::kReleasedFirst) Release();
    Tell(rule.told, detail);
    if (rule.closeFile) file.Close();
    if (rule.closeLog && m_kind == UpdateKind::kTwoSection) d.m_log.Close();
    if (rule.button != Button::kUnchanged) tk.EnableButton(rule.button == Button::kEnabled);
    if (rule.clearUpdating) d.g_updating = 0;
    if (rule.release == Controller::kReleased) Release();
    d.m_lastEnding = ending;
}

void FlashFlow::Run()
{
    {
        std::lock_guard lock(d.m_resultMutex);
        d.m_lastFailure = {};
        d.m_holder.clear();
    }
    boot.ResetLink();

    // A. Start
    ReadSectionHeaders(file, d.m_sectionHeaders, 1);
    if (d.m_hid.g_found710E == 0 && d.m_hid.g_seen710C == 0) return Finish(FlowEnding::kNoneSeen);
    // Once a 0x710C has been met the version reply names the kind; without one
    // the sections would be a guess, and the wrong guess writes the wrong flash.
    if (d.m_hid.g_seen710C != 0 && d.cur_devVersion == kVersionNotRead) {
        return Finish(FlowEnding::kNoVersion);
    }
    m_kind = d.m_newDevFormat == 1 ? UpdateKind::kSingleSection : UpdateKind::kTwoSection;
    d.m_ownsDevice = true;
    std::string holder;
    if (!d.m_hid.LockDevice(holder) && !holder.empty()) return Finish(FlowEnding::kInUse, holder);
    d.g_updating = 1;
    tk.EnableButton(false);
    if (d.m_hid.g_seen710C != 0) QueryFlashInfo();
    if (Header(0).pid != kGamepadType) return Finish(FlowEnding::kRefused);
    const uint64_t fileSize = file.Size();
    std::vector<std::string> problems = FindFileProblems(d.m_sectionHeaders, fileSize, m_kind);
    if (!problems.empty()) return Finish(FlowEnding::kBrokenFile, problems[0]);

    // B. Confirmation. A stop asked before the writing begins leaves nothing to
    // undo: the update is as good as cancelled.
    if (boot.StopRequested() ||
        tk.MessageBox(ConfirmationText(d.m_sectionHeaders, m_kind), d.GetLangText(kTextTitle), BoxButtons::kOkCancel) != BoxAnswer::kOk) {
        return Finish(FlowEnding::kCancelled);
    }

    // C. Flash information
    const bool answered = QueryFlashInfo();
    if (boot.StopRequested()) return Finish(FlowEnding::kCancelled);
    if (Header(0).image_size == 0 || !answered) return Finish(FlowEnding::kNoAnswer);
    const uint32_t startOffset = GetLe32(d.boot_h_init.data());
    m_eraseUnit = GetLe32(d.boot_h_init.data() + 12);
    m_plan = PlanUpdate(d.m_sectionHeaders, fileSize, m_kind, startOffset, m_eraseUnit);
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
    d.g_updating = 0;
    boot.ResetGamepad();
    Trace("-ResetGamepad");
    // Stopped before the restart went out: the controller is still in its boot loader.
    if (boot.LinkState() == BootSession::Link::kStopped) return Finish(FlowEnding::kFailed);
    // The controller restarts and comes back as a new arrival, to be identified anew.
    Finish(FlowEnding::kSuccess);
}

int CUpdateDlg::FlashFirmware()
{
    FlashFlow(*this).Run();
    return 0;
}

FailureCause CUpdateDlg::LastFailure() const
{
    std::lock_guard lock(m_resultMutex);
    return m_lastFailure;
}

std::string CUpdateDlg::ControllerHolder() const
{
    std::lock_guard lock(m_resultMutex);
    return m_holder;
}
