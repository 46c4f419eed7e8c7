#pragma once

#include "base/Clock.h"
#include "diag/UpdateLog.h"
#include "hid/Hid.h"
#include "protocol/BootSession.h"
#include "protocol/PageWrite.h"
#include "update/DialogToolkit.h"
#include "update/FirmwareFile.h"
#include "update/FlowResult.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

inline constexpr uint32_t kVersionNotRead = 0x5A5A5A5A;

// The dialog's logic and all update state, with no window in it: the window is
// reached only through DialogToolkit.
class CUpdateDlg {
public:
    using LanguageProvider = std::function<uint16_t()>;

    struct Options {
        Clock* clock = nullptr;                     // SystemClock when null
        UpdateLog::ExePathProvider exePath = RunningExecutablePath;
        LanguageProvider language;                  // the user's locale when empty
        UpdateLog::StateDirProvider stateDir = UserStateDirectory; // where the log goes when not beside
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

    FlowEnding LastEnding() const { return m_lastEnding.load(); }
    // Why the last flow that ended in kFailed failed; who holds the controller after kInUse.
    FailureCause LastFailure() const;
    std::string ControllerHolder() const;
    // True from the flow's start until its ending: the update owns its controller,
    // and no device event identifies or re-opens meanwhile.
    bool UpdateOwnsDevice() const { return m_ownsDevice.load(); }
    bool FlowRunning() const { return m_flowRunning.load(); }

    // The version of the last reply as the caption shows it: "v12 beta1" in the
    // whole-number layout, "v1.23" in hundredths.
    std::string DeviceVersionText() const;

    // How often identification reads for a version reply before it gives up.
    static constexpr int kVersionReadAttempts = 10;
    // How often an unacknowledged stream piece is sent again.
    static constexpr int kStreamResendLimit = ::kStreamResendLimit;

    CHid m_hid;
    UpdateLog m_log;
    BootSession m_boot;

    // Shared with the worker and caption threads; each written whole.
    std::atomic<uint32_t> g_updating{0};
    std::atomic<uint32_t> cur_devVersion{0};
    std::atomic<uint32_t> cur_devBeta{0};
    std::atomic<uint32_t> m_newDevFormat{0};

    std::string m_captionText;
    std::string m_firmwarePath;
    SectionHeaders m_sectionHeaders;
    FirmwareFile g_firmwareFile;
    std::array<uint8_t, 16> boot_h_init{};

private:
    friend class FlashFlow;

    void StartThread(std::function<void()> body);
    // The worker's body once m_flowRunning is taken; gives it back at the end.
    void RunClaimedFlow();

    DialogToolkit& m_toolkit;
    Clock& m_clock;
    LanguageProvider m_language;

    std::atomic<FlowEnding> m_lastEnding{FlowEnding::kNotRun};
    mutable std::mutex m_resultMutex;
    FailureCause m_lastFailure;
    std::string m_holder;
    // The guard against a second flow: taken by the selection, released when the
    // worker ends; unlike g_updating, no device event clears it.
    std::atomic<bool> m_flowRunning{false};
    std::atomic<bool> m_ownsDevice{false};
    std::atomic<bool> m_wholeNumberReply{false};
    std::mutex m_captionMutex;

    // Shared with each thread, so the last thread's unlock and notify never touch
    // a mutex the dialog has already destroyed once its wait returned.
    struct ThreadCount {
        std::mutex mutex;
        std::condition_variable done;
        int running = 0;
    };
    std::shared_ptr<ThreadCount> m_threads = std::make_shared<ThreadCount>();
};
