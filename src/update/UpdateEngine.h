#pragma once

#include "base/Clock.h"
#include "diag/UpdateLog.h"
#include "hid/Hid.h"
#include "protocol/BootSession.h"
#include "update/Compare.h"
#include "update/FirmwareFile.h"
#include "update/FlowResult.h"
#include "update/Inhibitor.h"
#include "update/VersionAnswer.h"
#include "update/ThreadGroup.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

inline constexpr uint32_t kVersionNotRead = 0x5A5A5A5A;

// What an update tells as it goes. Calls come from the thread the update runs on,
// in this order: Began (once it holds the controller), Confirm, KeepMachineUp(true)
// once confirmed, Progress, then for its ending KeepMachineUp(false) when it was
// kept up, Tell and Ended.
class UpdateObserver {
public:
    virtual ~UpdateObserver() = default;

    // The update holds the controller and will write unless refused or cancelled.
    virtual void Began() {}
    virtual void Progress(uint32_t percent) { (void)percent; } // 0..100
    // The confirmation before anything is written; true to go on.
    virtual bool Confirm(const std::string& text) = 0;
    // From the confirmation to the ending the controller's flash may change: the
    // machine must not sleep or shut down under it (true), and then may (false).
    // The system's inhibitor is the engine's own; this is for a window's share.
    virtual void KeepMachineUp(bool keep) { (void)keep; }
    // What the ending says to the user, in the user's language; an ending that
    // says nothing is not told.
    virtual void Tell(FlowEnding ending, const std::string& text)
    {
        (void)ending;
        (void)text;
    }
    // After Tell, and before the controller is given back, except after a
    // success: a restarted controller comes back meanwhile and must be free.
    virtual void Ended(const UpdateOutcome& outcome) { (void)outcome; }
};

// One controller: its connection and lock, its identification, and the update of
// its flash (compare, write, verify, restart) on a thread of its own.
class UpdateEngine {
public:
    using LanguageProvider = std::function<uint16_t()>;

    struct Options {
        Clock* clock = nullptr;   // SystemClock when null
        LanguageProvider language; // the user's locale when empty
        // Asked before each boot-loader command; once true, it is RequestStop.
        std::function<bool()> stopAsked = {};
        ThreadGroup::Starter startThread = {};
        // What keeps the machine up while an update writes; the system's when null.
        Inhibitor* inhibitor = nullptr;
    };

    UpdateEngine(HidBackend& backend, Options options);
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    // The connection: the search, the device events and the report I/O.
    CHid& Connection() { return m_hid; }
    const CHid& Connection() const { return m_hid; }
    uint16_t Language() const { return m_language(); }

    // --- Identification ------------------------------------------------------
    // Forgets the last controller's version and kind.
    void ForgetIdentification();
    // Search and identification on connect, for a front end without a window:
    // finds the controller, opens it, and asks a 0x710C for its version. Nothing
    // from the claim to the update's end. True when a controller is open.
    bool Identify();
    // Asks the open controller for its version (see VersionExchange); true once a reply is taken.
    bool ReadVersion();
    // What the last identification's exchange came to.
    VersionAnswer LastVersionAnswer() const { return m_versionAnswer.load(); }
    // Taken away while it was asked for its version: told as any unplug is.
    bool GoneWhileAsked() const { return VersionMissing() && m_versionAnswer == VersionAnswer::kGone; }
    // Why a missing version is missing, in one English phrase.
    std::string NoVersionCause() const;
    bool VersionRead() const { return m_version != kVersionNotRead; }
    // A 0x710C has been met and gave no version reply: which sections it takes is unknown.
    bool VersionMissing() const { return m_hid.g_seen710C != 0 && !VersionRead(); }
    UpdateKind Kind() const { return m_newDevFormat == 1 ? UpdateKind::kSingleSection : UpdateKind::kTwoSection; }
    // "v12 beta1" in the whole-number layout, "v1.23" in hundredths.
    std::string VersionText() const;
    // kProduct710E when the last search found one, else kProduct710C.
    uint16_t ProductId() const;

    // --- The update ----------------------------------------------------------
    // The guard against a second update of this controller: taken before the file
    // is chosen, given back when the update ends.
    bool Claim();
    void GiveBackClaim() { m_flowRunning = false; }
    // An update asked for while the claim was held: it ends as kBusy, unrun.
    void NoteBusy() { m_lastEnding = FlowEnding::kBusy; }
    bool FlowRunning() const { return m_flowRunning.load(); }

    // Runs the update of `file` on this thread, for one holding the claim.
    // Header 0 of `sections` is read; the others are read here. `log` may be null.
    UpdateOutcome Run(const FirmwareFile& file, SectionHeaders& sections, UpdateObserver& observer, UpdateLog* log);
    // Run on the engine's own thread, once the claim is held; the claim is given
    // back when it ends. False when no thread could be had (the claim stays).
    bool Start(const FirmwareFile& file, SectionHeaders& sections, UpdateObserver& observer, UpdateLog* log);
    // Until the engine's thread is done; bounded, true when it is.
    void Wait() { m_threads.Wait(); }
    bool WaitFor(uint32_t ms) { return m_threads.WaitFor(ms); }
    // The same, ended early (false) by WakeWaiter from any thread: a waiter with
    // nothing to do until a device event or a stop comes sleeps until then.
    bool WaitOrWake(uint32_t ms = ThreadGroup::kNoBound) { return m_threads.WaitOrWake(ms); }
    void WakeWaiter() { m_threads.Wake(); }

    // A dry run: the pages that differ from `file`; writes nothing. Only while no update runs.
    CompareResult Compare(const FirmwareFile& file, const SectionHeaders& sections, UpdateKind kind,
                          const CompareProgress& progress = {});

    // The update stops at its next command boundary; never taken back; any thread.
    void RequestStop() { m_boot.RequestStop(); }

    UpdateOutcome LastOutcome() const;
    FlowEnding LastEnding() const { return m_lastEnding.load(); }
    // True from the update's start until its ending: no device event identifies
    // or re-opens meanwhile.
    bool OwnsDevice() const { return m_ownsDevice.load(); }
    // From Start until the flow takes the controller (or ends before it does): an
    // arrival then must not identify anew the controller the update is about to take.
    bool Starting() const { return m_starting.load(); }
    bool Updating() const { return m_updating != 0; }

private:
    // The version, kind and beta of a reply taken as the controller's.
    void TakeVersion(const uint8_t* reply);

    friend class FlashFlow;
    friend class CUpdateDlg; // names the state below as the dialog always has

    Clock& m_clock;
    LanguageProvider m_language;
    Inhibitor& m_inhibitor;
    // The search latch: no search while an update holds the controller.
    std::atomic<uint32_t> m_updating{0};
    CHid m_hid;
    BootSession m_boot;

    // The identified controller; shared with the front end's threads, each written whole.
    std::atomic<uint32_t> m_version{kVersionNotRead};
    std::atomic<uint32_t> m_beta{0};
    std::atomic<uint32_t> m_newDevFormat{0};
    std::atomic<bool> m_wholeNumberReply{false};
    std::atomic<VersionAnswer> m_versionAnswer{VersionAnswer::kNotAsked};
    // The flash information reply.
    std::array<uint8_t, 16> m_flashInfo{};

    std::atomic<bool> m_flowRunning{false};
    std::atomic<bool> m_ownsDevice{false};
    std::atomic<bool> m_starting{false};
    std::atomic<FlowEnding> m_lastEnding{FlowEnding::kNotRun};
    mutable std::mutex m_outcomeMutex;
    UpdateOutcome m_outcome;

    // Last: its threads reach everything above, and go first.
    ThreadGroup m_threads;
};
