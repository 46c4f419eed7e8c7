#pragma once

#include "base/Clock.h"
#include "hid/HidBackend.h"
#include "update/FirmwareFile.h"
#include "update/UpdateEngine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How long a restarted controller has to come back on its port.
inline constexpr uint32_t kReturnBoundMs = 10000;
// How long a controller whose port cannot be told must stay before its visit: a node
// being taken away is still listed for a moment after its port can no longer be read.
inline constexpr uint32_t kPortlessSettleMs = 500;

// How a visit ended, best first as the exit code ranks them after the stop.
enum class VisitVerdict {
    kConfirmed,   // written, restarted, back as its boot loader with every page matching
    kCurrent,     // every page matched from the start: nothing written
    kReturned,    // written, restarted, back as the vendor's application
    kUnplugged,   // taken away before its visit ended
    kFailed,
    kInterrupted, // a stop reached it before its visit ended
};
const char* VisitVerdictName(VisitVerdict verdict);

// Where a visit stands, for the board.
enum class VisitStage { kIdentifying, kComparing, kWriting, kRestarting, kConfirming };

// One controller's stay on one port: from its arrival to its ending.
struct Visit {
    std::string port;
    bool portFromPath = false; // the backend told no port: the node stands for it
    std::string node;          // its path when it came
    std::string returnNode;    // its path when it came back from its restart
    uint16_t productId = 0;
    uint16_t returnedProductId = 0; // what came back, when something did
    std::string versionBefore;
    std::string versionAfter;
    std::string kind; // "two-section", "single-section", "unknown"
    VisitVerdict verdict = VisitVerdict::kFailed;
    std::string cause;
    uint32_t pagesCompared = 0;
    uint32_t pagesWritten = 0;
    uint32_t pagesVerified = 0;
    uint64_t elapsedMs = 0;
};

// What the station tells; calls are serialised, never two at once.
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
    // Once every turn of the loop, which looks at the bus at least every tick: the station is alive.
    virtual void Turned() {}
};

// A bench: every supported controller present or arriving is updated by an
// engine of its own, side by side, known by the port it is plugged into, and
// after its restart expected back there within kReturnBoundMs.
class Station {
public:
    struct Options {
        Clock* clock = nullptr; // SystemClock when null
        UpdateEngine::LanguageProvider language;
        std::function<bool()> stopAsked; // looked at once a tick
        uint32_t returnBoundMs = kReturnBoundMs;
        uint32_t visitLimit = 0; // 0: until stopped
        uint32_t tickMs = 100;   // between looks at the bus when nothing is under way
        Inhibitor* inhibitor = nullptr; // the system's when null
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
    struct Presence {
        std::string path;
        uint16_t productId = 0;
        bool supported = false;
        bool fromPath = false; // no port known: the path stands for it
        std::string instance;  // which arrival on that node; empty where the system does not tell
    };
    struct Active;
    struct PortState {
        bool settled = false; // its visit ended and the controller is still there
        // Where the visit left it: a supported controller on another node was swapped in
        // between two looks at the bus, and is a visit of its own.
        std::string settledNode;
        std::string settledInstance;
        // Unplugged, its node may stay listed a moment after its link was lost.
        bool unplugged = false;
        uint64_t removalsAtVisit = 0;
    };

    std::map<std::string, Presence> Scan();
    // Whether what is on a port is still what its last visit left there.
    bool StillThere(const PortState& state, const Presence& presence) const;
    // Tells a port the first time it is seen; false when it was known already.
    bool SeePort(const std::string& port);
    void Step(Active& active, const Presence* present);
    void StartVisit(const std::string& port, const Presence& present);
    void StartWorker(Active& active, void (Station::*work)(Active&));
    void UpdateWork(Active& active);
    void ConfirmWork(Active& active);
    void End(Active& active, VisitVerdict verdict, const std::string& cause = {});
    void Tell(const std::string& port, VisitStage stage, uint32_t percent);
    void WaitTick(bool working, DeviceMonitor* monitor);
    void WakeLoop();
    bool Stopping() const { return m_stopping.load(); }
    // What every engine asks before each command.
    bool StopReached() const;
    // What every engine of a visit is made with: the station's clock, language, stop and inhibitor.
    UpdateEngine::Options EngineOptions();

    HidBackend& m_backend;
    const FirmwareFile& m_file;
    const SectionHeaders& m_sections;
    StationObserver& m_observer;
    Options m_options;
    Clock& m_clock;

    std::mutex m_observerMutex;
    std::atomic<bool> m_stopping{false};
    bool m_recordLost = false;
    uint32_t m_started = 0;
    std::vector<std::unique_ptr<Active>> m_active;
    std::map<std::string, PortState> m_ports;
    std::vector<Visit> m_visits;
    uint64_t m_removals = 0; // removal events seen so far
    std::map<std::string, uint64_t> m_portlessSince; // node -> when it was first listed without a port

    // A worker's end, or events on a monitor that can tell, wake the loop at once.
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_woken = false;
};
