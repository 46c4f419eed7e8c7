/*
 * Drives a window through an update that the engine performs. FlashWorker takes the engine's
 * claim, and RunClaimedFlow and FlashFirmware lead into the engine's Run with this object as the
 * observer. Run reports back through Began, Confirm, Progress, Tell and Ended on that same thread,
 * so these toolkit calls are made from the worker. The version and the update latch are references
 * into the engine, so both sides read the same state. The threads use this object, so its
 * destruction waits for them first.
 */
#include "update/updateDlg.h"

#include "diag/Trace.h"
#include "update/LangText.h"

namespace {

UpdateEngine::Options EngineOptions(CUpdateDlg::Options& options)
{
    UpdateEngine::Options engine;
    engine.clock = options.clock;
    engine.language = options.language;
    engine.stopAsked = std::move(options.stopAsked);
    // Copied, not moved: the constructor hands the same starter to m_captions afterwards.
    engine.startThread = options.startThread;
    engine.inhibitor = options.inhibitor;
    return engine;
}

enum class Button { kUnchanged, kEnabled, kDisabled };

// The window's share of each ending, applied after the ending is told: whether
// the firmware file and the log are closed, and the button.
struct WindowRule {
    bool closeFile;
    bool closeLog; // a two-section update's log only
    Button button;
};

// A switch without a default: a new ending without its rule does not compile.
constexpr WindowRule WindowRuleFor(FlowEnding ending)
{
    switch (ending) {
    case FlowEnding::kNotRun:
    case FlowEnding::kBusy:
    case FlowEnding::kNoneSeen:
        return {false, false, Button::kUnchanged};
    case FlowEnding::kNoVersion:
        return {false, false, Button::kDisabled};
    case FlowEnding::kInUse:
    case FlowEnding::kRefused:
    case FlowEnding::kBrokenFile:
    case FlowEnding::kNoAnswer:
    case FlowEnding::kUnusableLayout:
        return {false, false, Button::kEnabled};
    // The file is closed but the log stays open; only a success closes both.
    case FlowEnding::kCancelled:
    case FlowEnding::kFailed:
        return {true, false, Button::kEnabled};
    case FlowEnding::kSuccess:
        return {true, true, Button::kEnabled};
    }
    // Reached only by a value that names no ending; the window is then left as it is.
    return {false, false, Button::kUnchanged};
}

} // namespace

CUpdateDlg::CUpdateDlg(HidBackend& backend, DialogToolkit& toolkit, Options options)
    : m_toolkit(toolkit),
      m_log(std::move(options.exePath), std::move(options.stateDir)),
      m_engine(backend, EngineOptions(options)),
      m_hid(m_engine.m_hid),
      g_updating(m_engine.m_updating),
      cur_devVersion(m_engine.m_version),
      cur_devBeta(m_engine.m_beta),
      m_newDevFormat(m_engine.m_newDevFormat),
      boot_h_init(m_engine.m_flashInfo),
      m_captions(std::move(options.startThread))
{
}

CUpdateDlg::CUpdateDlg(HidBackend& backend, DialogToolkit& toolkit) : CUpdateDlg(backend, toolkit, Options{}) {}

CUpdateDlg::~CUpdateDlg()
{
    // The threads reach this object; it must outlive them.
    WaitForThreads();
    // The callback set in OnInitDialog captures this object, so it is cleared before the members
    // go.
    m_hid.m_hNotifyWnd = nullptr;
}

uint16_t CUpdateDlg::Language() const
{
    return m_engine.Language();
}

std::string CUpdateDlg::GetLangText(int index) const
{
    return ::GetLangText(index, Language());
}

bool CUpdateDlg::OnInitDialog()
{
    m_toolkit.ShowSuccess(false);
    m_toolkit.SetProgress(0);
    m_hid.m_hNotifyWnd = [this](uint32_t eventType) { OnDeviceChange(eventType); };
    // Reset first, so the test below passes only on a version read by this identification.
    cur_devVersion = kVersionNotRead;
    if (m_hid.FindDevice()) {
        IdentifyDevice();
        // A controller found without a readable version leaves the button as it was.
        if (g_updating == 0 && cur_devVersion != kVersionNotRead) m_toolkit.EnableButton(true);
    } else {
        m_toolkit.EnableButton(false);
    }
    m_toolkit.SetCaption(GetLangText(kTextTitle));
    return true;
}

void CUpdateDlg::WaitForThreads()
{
    m_engine.Wait();
    m_captions.Wait();
}

// The bound applies to each group in turn: with 500 ms the two waits can take about 1000. If the
// engine's times out, the captions are not waited for.
bool CUpdateDlg::WaitForThreadsFor(uint32_t ms)
{
    return m_engine.WaitFor(ms) && m_captions.WaitFor(ms);
}

void CUpdateDlg::FlashWorker()
{
    // A device arrival may clear g_updating while a flow still runs; the claim is
    // what keeps a second flow off the same controller.
    if (!m_engine.Claim()) {
        m_engine.NoteBusy();
        return;
    }
    RunClaimedFlow();
}

void CUpdateDlg::RunClaimedFlow()
{
    // A latch still set means an update is under way: the flow is skipped, yet the claim is given
    // back.
    if (g_updating == 0) FlashFirmware();
    m_engine.GiveBackClaim();
}

int CUpdateDlg::FlashFirmware()
{
    m_engine.Run(g_firmwareFile, m_sectionHeaders, *this, &m_log);
    return 0;
}

void CUpdateDlg::CaptionThread()
{
    std::string caption;
    {
        // Copied under the lock, so the toolkit call runs without holding m_captionMutex.
        std::lock_guard lock(m_captionMutex);
        caption = m_captionText;
    }
    m_toolkit.SetCaption(caption);
}

uint16_t CUpdateDlg::ControllerProductId() const
{
    return m_engine.ProductId();
}

void CUpdateDlg::Began()
{
    m_toolkit.EnableButton(false);
}

void CUpdateDlg::Progress(uint32_t percent)
{
    m_toolkit.SetProgress(percent);
}

bool CUpdateDlg::Confirm(const std::string& text)
{
    // Any answer but kOk counts as a refusal.
    return m_toolkit.MessageBox(text, GetLangText(kTextTitle), BoxButtons::kOkCancel) == BoxAnswer::kOk;
}

void CUpdateDlg::KeepMachineUp(bool keep)
{
    m_toolkit.BlockShutdown(keep);
}

void CUpdateDlg::Tell(FlowEnding ending, const std::string& text)
{
    const std::string title = GetLangText(kTextTitle);
    if (ending != FlowEnding::kSuccess) {
        m_toolkit.MessageBox(text, title, BoxButtons::kOk);
        return;
    }
    m_toolkit.SetProgress(0);
    m_toolkit.MessageBox(text, title, BoxButtons::kOk);
    // Shown only once the message box has returned.
    m_toolkit.ShowSuccess(true);
}

void CUpdateDlg::Ended(const UpdateOutcome& outcome)
{
    const WindowRule rule = WindowRuleFor(outcome.ending);
    if (rule.closeFile) g_firmwareFile.Close();
    if (rule.closeLog && !outcome.singleSection) m_log.Close();
    // Without the first test, kUnchanged would compare unequal to kEnabled and disable the button.
    if (rule.button != Button::kUnchanged) m_toolkit.EnableButton(rule.button == Button::kEnabled);
}
