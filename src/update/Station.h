#pragma once

#include "base/Clock.h"
#include "base/WakeSignal.h"
#include "hid/HidBackend.h"
#include "update/FirmwareFile.h"
#include "update/PortTracker.h"
#include "update/StationVisit.h"
#include "update/UpdateEngine.h"
#include "update/Visit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// How long a restarted controller has to come back on its port, from its restart.
inline constexpr uint32_t kReturnBoundMs = 10000;

// What the station tells; calls are serialised, never two at once, and come from
// the station's loop and its workers' threads.
class StationObserver {
public:
    virtual ~StationObserver() = default;
    // A port seen for the first time, whatever is plugged into it.
    virtual void PortSeen(const std::string& port) { (void)port; }
    // A visit moved on; `percent` counts while it compares or writes.
    virtual void Stage(const std::string& port, VisitStage stage, uint32_t percent)
    {
        (void)port;
        (void)stage;
        (void)percent;
    }
    // A visit is about to begin. False when its record could not be kept (no room
    // for it): it does not begin, nor does any later one.
    virtual bool Beginning(const std::string& port, const std::string& node)
    {
        (void)port;
        (void)node;
        return true;
    }
    // A visit ended. False when its record could not be kept: no visit begins any
    // more, and the station stops once those under way have ended.
    virtual bool Ended(const Visit& visit) = 0;
    // Once every turn of the loop, at least every Options::turnEveryMs: the station is alive.
    virtual void Turned() {}
};

// A bench: every supported controller present or arriving is updated by an
// engine of its own, side by side, known by the port it is plugged into, and
// after its restart expected back there within kReturnBoundMs. Its loop sleeps
// until there is something to do: a device event, a worker's end, a stop, or a
// visit's bound falling due.
class Station {
public:
    struct Options {
        Clock* clock = nullptr; // SystemClock when null
        UpdateEngine::LanguageProvider language;
        // Looked at whenever the loop wakes, and by every engine before each command.
        std::function<bool()> stopAsked;
        // Has the given function called, from any thread, once a stop is asked (at once if
        // one was), until it is given null. Empty where a stop is only looked at: the loop
        // then looks every `tickMs` while it waits.
        std::function<void(std::function<void()>)> watchStop = {};
        uint32_t returnBoundMs = kReturnBoundMs;
        uint32_t visitLimit = 0; // 0: until stopped
        // How often the loop looks without being woken, where something cannot wake it:
        // the stop (without watchStop), or the bus (a monitor that cannot tell, or none).
        uint32_t tickMs = 100;
        // The loop turns (StationObserver::Turned) at least this often; 0: only when woken.
        uint32_t turnEveryMs = 0;
        Inhibitor* inhibitor = nullptr; // the system's when null
        // Told, as the loop is about to wait, for how long (none: until woken); for tests,
        // which cannot see a wait that blocks.
        std::function<void(std::optional<uint32_t>)> waiting = {};
    };

    Station(HidBackend& backend, const FirmwareFile& file, const SectionHeaders& sections, StationObserver& observer,
            Options options);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // Until a stop, or `visitLimit` visits have ended; false when an observer
    // could not keep a visit's record, or could not have kept one more.
    bool Run();
    const std::vector<Visit>& Visits() const { return m_visits; }

private:
    void StartVisits(const std::map<std::string, PortPresence>& present);
    void End(StationVisit& visit, const VisitOutcome& ending);
    // Until something is to be done; `wakers` says which sources raise m_wake.
    void Wait(bool everythingWakes, DeviceMonitor* monitor);
    bool LimitReached() const { return m_options.visitLimit != 0 && m_started >= m_options.visitLimit; }
    bool Stopping() const { return m_stopping.load(); }
    // What every engine asks before each command: asked of the source itself, since
    // the loop may be asleep.
    bool StopReached() const { return Stopping() || (m_options.stopAsked && m_options.stopAsked()); }
    // What every engine of a visit is made with: the station's clock, language, stop and inhibitor.
    UpdateEngine::Options EngineOptions();
    void Tell(const std::string& port, VisitStage stage, uint32_t percent);

    StationObserver& m_observer;
    Options m_options;
    Clock& m_clock;
    VisitSetting m_setting;

    std::mutex m_observerMutex;
    std::atomic<bool> m_stopping{false};
    bool m_recordLost = false;
    uint32_t m_started = 0;
    PortTracker m_ports;
    std::vector<std::unique_ptr<StationVisit>> m_under; // the visits under way
    std::vector<Visit> m_visits;                        // the ended ones
    WakeSignal m_wake;
};
