#pragma once

#include "base/Clock.h"
#include "diag/UpdateLog.h"
#include "hid/Hid.h"
#include "protocol/PageWrite.h"
#include "update/Compare.h"
#include "update/DialogToolkit.h"
#include "update/FirmwareFile.h"
#include "update/FlowResult.h"
#include "update/ThreadGroup.h"
#include "update/UpdateEngine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The dialog's logic, with no window in it: the window is reached only through
// DialogToolkit, and the controller and its update through the engine below.
class CUpdateDlg : private UpdateObserver {
public:
    using LanguageProvider = std::function<uint16_t()>;

    struct Options {
        Clock* clock = nullptr;                     // SystemClock when null
        UpdateLog::ExePathProvider exePath = RunningExecutablePath;
        LanguageProvider language;                  // the user's locale when empty
        UpdateLog::StateDirProvider stateDir = UserStateDirectory; // where the log goes when not beside
        // Asked before each boot-loader command; once true, it is RequestStop.
        std::function<bool()> stopAsked = {};
        // Starts the worker and caption threads; std::thread's own when empty. It
        // throws std::system_error, as std::thread does, when none can be had.
        ThreadGroup::Starter startThread = {};
        // What keeps the machine up while an update writes; the system's when null.
        Inhibitor* inhibitor = nullptr;
    };

    CUpdateDlg(HidBackend& backend, DialogToolkit& toolkit, Options options);
    CUpdateDlg(HidBackend& backend, DialogToolkit& toolkit);
    ~CUpdateDlg();
    CUpdateDlg(const CUpdateDlg&) = delete;
    CUpdateDlg& operator=(const CUpdateDlg&) = delete;

    // Start-up, after the window exists.
    bool OnInitDialog();
    // A device-change event; only the low 16 bits of the code count.
    bool OnDeviceChange(uint32_t eventType);
    // The "USB_Update" click: choose the file, start the log, start the worker.
    void OnUsbUpdate();
    // Identification on connect: opens the controller and reads its version.
    void IdentifyDevice();
    // The update itself; runs on the FlashWorker thread. Always returns 0.
    int FlashFirmware();

    // Thread entry points.
    void FlashWorker();
    void CaptionThread();

    // Waits until no worker or caption thread is running.
    void WaitForThreads();
    // The same, bounded, for a front end that handles device events meanwhile;
    // true when none runs.
    bool WaitForThreadsFor(uint32_t ms);

    std::string GetLangText(int index) const;
    uint16_t Language() const;

    // The device events, for a front end's loop: the monitor's descriptor to
    // watch (-1 when there is none: poll OnDeviceChange instead), and the dispatch
    // of what is waiting there, each event through OnDeviceChange.
    int DeviceEventFd() const { return m_hid.DeviceEventFd(); }
    size_t DispatchDeviceEvents() { return m_hid.DispatchDeviceEvents(); }
    // A monitor without a descriptor may be waited on instead (see DeviceMonitor::Waitable).
    bool DeviceMonitored() const { return m_hid.DeviceMonitored(); }
    bool DeviceEventsWaitable() const { return m_hid.DeviceEventsWaitable(); }
    bool WaitForDeviceEvents(uint32_t ms) { return m_hid.WaitForDeviceEvents(ms); }
    // Only the controller at this path is searched for; empty: any.
    void SetDeviceFilter(std::string path) { m_hid.SetDeviceFilter(std::move(path)); }

    // The controller as the last search and identification left it.
    bool ControllerOpen() const { return m_hid.IsOpen(); }
    std::string ControllerPath() const { return m_hid.DevicePath(); }
    // kProduct710E when the last search found one, else kProduct710C.
    uint16_t ControllerProductId() const;
    // Who holds the controller when another update kept the search out; empty otherwise.
    std::string ControllerHeldBy() const { return m_hid.HeldBy(); }
    bool VersionRead() const { return cur_devVersion != kVersionNotRead; }
    // A 0x710C has been met and gave no version reply: which sections it takes is unknown.
    bool VersionMissing() const { return m_engine.VersionMissing(); }
    // The sections the identified controller takes.
    UpdateKind Kind() const { return m_engine.Kind(); }
    // The version of the last reply as the caption shows it: "v12 beta1" in the
    // whole-number layout, "v1.23" in hundredths.
    std::string DeviceVersionText() const { return m_engine.VersionText(); }
    // True while an update runs, from its confirmation to its ending.
    bool Updating() const { return g_updating != 0; }
    // For a front end that is ending (a signal, a confirmed close): the update
    // stops at its next command boundary and ends as failed, "interrupted", or as
    // cancelled before its writing began. Never taken back; from any thread.
    void RequestStop() { m_engine.RequestStop(); }

    // The last flow's ending and its details: why it failed after kFailed, who
    // holds the controller after kInUse.
    FlowEnding LastEnding() const { return m_engine.LastEnding(); }
    FailureCause LastFailure() const { return m_engine.LastOutcome().cause; }
    std::string ControllerHolder() const { return m_engine.LastOutcome().holder; }
    // True from the flow's start until its ending: the update owns its controller,
    // and no device event identifies or re-opens meanwhile.
    bool UpdateOwnsDevice() const { return m_engine.OwnsDevice(); }
    bool FlowRunning() const { return m_engine.FlowRunning(); }

    // The last selection, read once no flow runs: whether its file opened, and
    // the section headers the flow read from it.
    bool FirmwareOpen() const { return g_firmwareFile.IsOpen(); }
    const SectionHeaders& Sections() const { return m_sectionHeaders; }
    // The update log of the last selection; empty when none was kept (not created, or its writing failed).
    std::string UpdateLogPath() const { return m_log.Kept() ? m_log.Path() : std::string(); }

    // Compares the opened controller's flash with `file`, writing nothing; only
    // while no flow runs.
    CompareResult CompareWithController(const FirmwareFile& file, const SectionHeaders& sections, UpdateKind kind,
                                        const CompareProgress& progress = {})
    {
        return m_engine.Compare(file, sections, kind, progress);
    }

    // How often an unacknowledged stream piece is sent again.
    static constexpr int kStreamResendLimit = ::kStreamResendLimit;

private:
    // The test suite's view of the state below (tests/support/DlgProbe.h).
    friend struct UpdateDlgProbe;

    // What the update tells, carried to the window.
    void Began() override;
    void Progress(uint32_t percent) override;
    bool Confirm(const std::string& text) override;
    void KeepMachineUp(bool keep) override;
    void Tell(FlowEnding ending, const std::string& text) override;
    void Ended(const UpdateOutcome& outcome) override;

    // False, with a trace line, when no thread could be had: nothing then runs.
    bool StartThread(std::function<void()> body) { return m_captions.Start(std::move(body)); }
    // The worker's body once the claim is taken; gives it back at the end.
    void RunClaimedFlow();

    DialogToolkit& m_toolkit;
    UpdateLog m_log;
    UpdateEngine m_engine;

    // The engine's state, under the names the dialog's logic has always used.
    CHid& m_hid;
    std::atomic<uint32_t>& g_updating;
    std::atomic<uint32_t>& cur_devVersion;
    std::atomic<uint32_t>& cur_devBeta;
    std::atomic<uint32_t>& m_newDevFormat;
    std::array<uint8_t, 16>& boot_h_init;

    // The window's own: the caption, and the selection the next update takes.
    std::string m_captionText;
    std::mutex m_captionMutex;
    std::string m_firmwarePath;
    SectionHeaders m_sectionHeaders;
    FirmwareFile g_firmwareFile;

    // Caption threads; the update's thread is the engine's. Last: they reach the above.
    ThreadGroup m_captions;
};
