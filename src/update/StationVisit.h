#pragma once

#include "base/Clock.h"
#include "update/FirmwareFile.h"
#include "update/PortTracker.h"
#include "update/UpdateEngine.h"
#include "update/Visit.h"
#include "update/VisitOutcome.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

// What every visit of one station shares.
struct VisitSetting {
    HidBackend& backend;
    const FirmwareFile& file;
    const SectionHeaders& sections;
    Clock& clock;
    uint32_t returnBoundMs;
    std::function<UpdateEngine::Options()> engineOptions;
    std::function<void(const std::string& port, VisitStage stage, uint32_t percent)> tell;
    std::function<void()> workerEnded; // from the worker's thread
};

// One visit under way, from its controller's arrival on a port to its ending. It
// stands in one of three states, each holding what is known in it:
// - updating: a worker identifies, compares, writes and restarts the controller;
// - restarting: it was restarted, and is expected back on its port within the bound;
// - confirming: what came back is its boot loader, which a worker compares once more.
// The loop steps it after every look at the bus, until it gives its ending.
class StationVisit {
public:
    StationVisit(const VisitSetting& setting, const std::string& port, const PortPresence& came, uint64_t removals);
    ~StationVisit();
    StationVisit(const StationVisit&) = delete;
    StationVisit& operator=(const StationVisit&) = delete;

    const std::string& Port() const { return m_visit.port; }
    // A worker runs: the clock's time is the worker's.
    bool Working() const;
    // When the visit gives up waiting for its controller's return; none while it is not restarting.
    std::optional<uint64_t> DueMs() const;
    // The stop reaches its engine at the next boot-loader command.
    void RequestStop();

    // Whether its worker has ended, taken before the look at the bus that Step is given,
    // so that the look is never older than the worker's ending.
    void BeforeLook();
    // After each look: what its port holds (null: nothing). Its ending once it is over.
    std::optional<VisitOutcome> Step(const PortPresence* present, bool stopping, uint64_t removals);

    // Once it has ended: its record, and the arrival it left on its port.
    Visit& Record() { return m_visit; }
    const Arrival& LeftOnPort() const { return m_back.node.empty() ? m_came : m_back; }
    uint64_t RemovalsAtStart() const { return m_removalsAtStart; }
    uint64_t StartedMs() const { return m_startedMs; }

private:
    struct Worker {
        std::unique_ptr<UpdateEngine> engine;
        std::thread thread;
        std::atomic<bool> done{false};
        // Written before `done`: the worker's ending; none after an update that restarted its controller.
        std::optional<VisitOutcome> ending;
    };
    struct Updating {
        std::unique_ptr<Worker> worker;
        bool seenGone = false; // its port seen without it while the worker ran
    };
    struct Restarting {
        uint64_t sinceMs = 0;
        bool seenGone = false; // its port seen empty since the restart
    };
    struct Confirming {
        std::unique_ptr<Worker> worker;
        bool seenGone = false;
    };

    std::unique_ptr<Worker> StartWorker(std::function<std::optional<VisitOutcome>(UpdateEngine&)> body);
    // The worker's ending; a failure of a controller seen taken away meanwhile is its being taken away.
    std::optional<VisitOutcome> Ended(Worker& worker, bool seenGone);
    std::optional<VisitOutcome> StepUpdating(Updating& state, const PortPresence* present, bool stopping);
    std::optional<VisitOutcome> StepRestarting(Restarting& state, const PortPresence* present, bool stopping,
                                              uint64_t removals);
    std::optional<VisitOutcome> StepConfirming(Confirming& state, const PortPresence* present);
    void Tell(VisitStage stage, uint32_t percent) { m_setting.tell(m_visit.port, stage, percent); }

    const VisitSetting& m_setting;
    Visit m_visit;
    Arrival m_came; // the node it came on
    Arrival m_back; // the node it came back on from its restart, once it has
    uint64_t m_startedMs;
    uint64_t m_removalsAtStart;
    bool m_doneAtLook = false;
    std::variant<Updating, Restarting, Confirming> m_state;
};
