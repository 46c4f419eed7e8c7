#include "update/Station.h"

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "update/Compare.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace {

std::string KindName(const UpdateEngine& engine)
{
    if (engine.VersionMissing()) return "unknown";
    return engine.Kind() == UpdateKind::kSingleSection ? "single-section" : "two-section";
}

std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The update's progress to the board; the question was asked once for the whole session.
class WriteProgress final : public UpdateObserver {
public:
    explicit WriteProgress(std::function<void(uint32_t)> progress) : m_progress(std::move(progress)) {}
    void Progress(uint32_t percent) override { m_progress(percent); }
    bool Confirm(const std::string&) override { return true; }

private:
    std::function<void(uint32_t)> m_progress;
};

// How long the loop waits for a worker before it looks at the bus again, when the
// monitor cannot wake it for events meanwhile.
constexpr auto kWorkerSlice = std::chrono::milliseconds(20);

} // namespace

const char* VisitVerdictName(VisitVerdict verdict)
{
    switch (verdict) {
    case VisitVerdict::kConfirmed: return "confirmed";
    case VisitVerdict::kCurrent: return "current";
    case VisitVerdict::kReturned: return "returned";
    case VisitVerdict::kUnplugged: return "unplugged";
    case VisitVerdict::kFailed: return "failed";
    case VisitVerdict::kInterrupted: return "interrupted";
    }
    return "failed";
}

struct Station::Active {
    enum class Phase { kUpdating, kAwaitingReturn, kConfirming };
    // What a worker came to; written before `done`, read after it.
    enum class WorkEnd { kCurrent, kRestarted, kConfirmed, kFailed, kUnplugged, kInterrupted };

    Visit visit;
    Phase phase = Phase::kUpdating;
    std::unique_ptr<UpdateEngine> engine;
    std::thread worker;
    std::atomic<bool> done{false};
    bool working = false;
    WorkEnd end = WorkEnd::kFailed;
    std::string cause;
    std::string instance;       // of its node when it came
    std::string returnInstance; // of its node when it came back
    uint64_t startedMs = 0;
    uint64_t restartedMs = 0;
    bool goneMeanwhile = false;   // the port was seen without its node while a worker ran
    bool goneSinceRestart = false;
    uint64_t removalsAtStart = 0;
    bool ended = false;

    void Finish(WorkEnd how, std::string why = {})
    {
        end = how;
        cause = std::move(why);
    }
};

Station::Station(HidBackend& backend, const FirmwareFile& file, const SectionHeaders& sections,
                 StationObserver& observer, Options options)
    : m_backend(backend), m_file(file), m_sections(sections), m_observer(observer), m_options(std::move(options)),
      m_clock(m_options.clock != nullptr ? *m_options.clock : SystemClock::Instance())
{
}

Station::~Station()
{
    m_stopping = true;
    for (auto& active : m_active) {
        if (active->worker.joinable()) active->worker.join();
    }
}

bool Station::Run()
{
    // Events only wake the loop early: the bus is looked at whole every tick.
    std::unique_ptr<DeviceMonitor> monitor = m_backend.CreateMonitor();
    // While workers run the loop waits on them; a monitor that can tell wakes it too, so a
    // controller arriving or taken away meanwhile is seen at once, not a slice later.
    if (monitor) monitor->SetWaker([this] { WakeLoop(); });
    for (;;) {
        if (!m_stopping && m_options.stopAsked && m_options.stopAsked()) m_stopping = true;
        if (m_stopping) {
            for (auto& active : m_active) {
                if (active->engine) active->engine->RequestStop();
            }
        }
        if (monitor) {
            for (const uint32_t event : monitor->TakeEvents()) {
                if (event == kDeviceRemoveComplete) ++m_removals;
            }
        }
        const std::map<std::string, Presence> present = Scan();
        for (auto& active : m_active) {
            const auto found = present.find(active->visit.port);
            Step(*active, found == present.end() ? nullptr : &found->second);
        }
        std::erase_if(m_active, [](const std::unique_ptr<Active>& active) { return active->ended; });
        for (auto& [port, state] : m_ports) {
            if (present.find(port) == present.end()) state.settled = false;
        }
        std::erase_if(m_portlessSince, [&present](const auto& entry) {
            return std::none_of(present.begin(), present.end(), [&entry](const auto& found) {
                return found.second.fromPath && found.second.path == entry.first;
            });
        });
        const auto limitReached = [this] { return m_options.visitLimit != 0 && m_started >= m_options.visitLimit; };
        if (!m_stopping && !m_recordLost) {
            for (const auto& [port, presence] : present) {
                if (limitReached()) break;
                if (!presence.supported) continue;
                if (presence.fromPath) {
                    const uint64_t since = m_portlessSince.emplace(presence.path, m_clock.NowMs()).first->second;
                    if (m_clock.NowMs() - since < kPortlessSettleMs) continue;
                    if (SeePort(port)) {
                        Trace("station: no port known for %s; its path stands for its port, so a restart onto "
                              "another node is not followed\n",
                              presence.path.c_str());
                    }
                }
                const PortState& state = m_ports[port];
                if (StillThere(state, presence)) continue;
                const bool visited = std::any_of(m_active.begin(), m_active.end(),
                                                 [&name = port](const auto& active) { return active->visit.port == name; });
                if (visited) continue;
                {
                    std::lock_guard lock(m_observerMutex);
                    m_recordLost = !m_observer.Beginning(port, presence.path);
                }
                if (m_recordLost) break;
                StartVisit(port, presence);
            }
        }
        {
            std::lock_guard lock(m_observerMutex);
            m_observer.Turned();
        }
        if (m_active.empty() && (m_stopping || m_recordLost || limitReached())) break;
        const bool working =
            std::any_of(m_active.begin(), m_active.end(), [](const auto& active) { return active->working; });
        WaitTick(working, monitor.get());
    }
    return !m_recordLost;
}

std::map<std::string, Station::Presence> Station::Scan()
{
    std::map<std::string, Presence> present;
    for (const CHid::Interface& found : CHid::ListInterfaces(m_backend)) {
        if (!found.idsKnown || found.vendorId != kVendorId) continue;
        Presence presence{found.path, found.productId, FindDeviceTableEntry(found.vendorId, found.productId) != nullptr,
                          false, m_backend.InstanceOf(found.path)};
        std::string port = m_backend.PortOf(found.path);
        if (port.empty()) {
            port = found.path;
            presence.fromPath = true;
        }
        // A node without a port is a port of its own only once it has stayed (see Run).
        if (!presence.fromPath) SeePort(port);
        // A controller with several interfaces on one port is known by the one the boot loader speaks on.
        const auto [entry, inserted] = present.emplace(port, presence);
        if (!inserted && presence.supported && !entry->second.supported) entry->second = presence;
    }
    return present;
}

bool Station::StillThere(const PortState& state, const Presence& presence) const
{
    if (!state.settled || presence.path != state.settledNode) return false;
    // Where the system tells arrivals apart, one on the same node is a newcomer.
    if (!state.settledInstance.empty() && !presence.instance.empty()) return presence.instance == state.settledInstance;
    // Elsewhere an unplugged node still listed is the old one until a removal has been seen.
    return !state.unplugged || m_removals == state.removalsAtVisit;
}

bool Station::SeePort(const std::string& port)
{
    if (!m_ports.emplace(port, PortState{}).second) return false;
    std::lock_guard lock(m_observerMutex);
    m_observer.PortSeen(port);
    return true;
}

void Station::StartVisit(const std::string& port, const Presence& present)
{
    auto active = std::make_unique<Active>();
    Visit& visit = active->visit;
    visit.port = port;
    visit.portFromPath = present.fromPath;
    visit.node = present.path;
    visit.productId = present.productId;
    active->instance = present.instance;
    active->startedMs = m_clock.NowMs();
    active->removalsAtStart = m_removals;
    active->engine = std::make_unique<UpdateEngine>(m_backend, EngineOptions());
    ++m_started;
    Tell(port, VisitStage::kIdentifying, 0);
    StartWorker(*active, &Station::UpdateWork);
    m_active.push_back(std::move(active));
}

void Station::StartWorker(Active& active, void (Station::*work)(Active&))
{
    active.done = false;
    active.working = true;
    try {
        active.worker = std::thread([this, &active, work] {
            (this->*work)(active);
            active.done = true;
            WakeLoop();
        });
    } catch (const std::system_error&) {
        active.Finish(Active::WorkEnd::kFailed, "no thread could be started");
        active.done = true;
    }
}

void Station::UpdateWork(Active& active)
{
    using End = Active::WorkEnd;
    UpdateEngine& engine = *active.engine;
    Visit& visit = active.visit;
    engine.Connection().SetDeviceFilter(visit.node);
    if (!engine.Identify()) {
        const std::string heldBy = engine.Connection().HeldBy();
        return active.Finish(End::kFailed, heldBy.empty() ? "could not be opened" : "in use by " + heldBy);
    }
    visit.productId = engine.ProductId();
    if (engine.VersionRead()) visit.versionBefore = engine.VersionText();
    visit.kind = KindName(engine);
    if (engine.GoneWhileAsked()) return active.Finish(End::kUnplugged, engine.NoVersionCause());
    if (engine.VersionMissing()) return active.Finish(End::kFailed, engine.NoVersionCause());
    const UpdateKind kind = engine.Kind();
    if (const auto problems = FindFileProblems(m_sections, m_file.Size(), kind); !problems.empty()) {
        return active.Finish(End::kFailed, problems[0]);
    }
    Tell(visit.port, VisitStage::kComparing, 0);
    const CompareResult compared = engine.Compare(m_file, m_sections, kind, [&](uint32_t checked, uint32_t total) {
        Tell(visit.port, VisitStage::kComparing, static_cast<uint32_t>(uint64_t{checked} * 100 / total));
    });
    visit.pagesCompared = compared.pagesChecked;
    if (compared.interrupted) return active.Finish(End::kInterrupted);
    if (!compared.answered) return active.Finish(End::kFailed, "no answer to the flash information query");
    if (!compared.problem.empty()) return active.Finish(End::kFailed, compared.problem);
    if (compared.differing.empty()) return active.Finish(End::kCurrent);

    Tell(visit.port, VisitStage::kWriting, 0);
    // Its own headers: the update reads the later ones into them.
    SectionHeaders own = m_sections;
    WriteProgress progress([this, &visit](uint32_t percent) { Tell(visit.port, VisitStage::kWriting, percent); });
    if (!engine.Claim()) return active.Finish(End::kFailed, "another update was still running");
    const UpdateOutcome outcome = engine.Run(m_file, own, progress, nullptr);
    engine.GiveBackClaim();
    visit.pagesWritten = outcome.pagesWritten;
    visit.pagesVerified = outcome.pagesVerified;
    switch (outcome.ending) {
    case FlowEnding::kSuccess: return active.Finish(End::kRestarted);
    case FlowEnding::kFailed:
        if (outcome.cause.kind == FailureCause::Kind::kInterrupted) return active.Finish(End::kInterrupted);
        if (outcome.cause.kind == FailureCause::Kind::kUnplugged) {
            return active.Finish(End::kUnplugged, DescribeFailure(outcome.cause));
        }
        return active.Finish(End::kFailed, DescribeFailure(outcome.cause));
    case FlowEnding::kCancelled:
        // Only a stop cancels here: the question was answered for the whole session.
        return active.Finish(End::kInterrupted);
    case FlowEnding::kInUse: return active.Finish(End::kFailed, "another program's update holds it (" + outcome.holder + ")");
    case FlowEnding::kBrokenFile:
    case FlowEnding::kUnusableLayout: return active.Finish(End::kFailed, outcome.problem);
    case FlowEnding::kNoAnswer: return active.Finish(End::kFailed, "no answer to the flash information query");
    default: return active.Finish(End::kFailed, FlowEndingName(outcome.ending));
    }
}

void Station::ConfirmWork(Active& active)
{
    using End = Active::WorkEnd;
    UpdateEngine& engine = *active.engine;
    Visit& visit = active.visit;
    engine.Connection().SetDeviceFilter(visit.returnNode);
    if (!engine.Identify()) return active.Finish(End::kFailed, "back after its restart, but could not be opened");
    visit.returnedProductId = engine.ProductId();
    if (engine.VersionRead()) visit.versionAfter = engine.VersionText();
    if (engine.VersionMissing()) return active.Finish(End::kFailed, "after its restart: " + engine.NoVersionCause());
    const UpdateKind kind = engine.Kind();
    if (const auto problems = FindFileProblems(m_sections, m_file.Size(), kind); !problems.empty()) {
        return active.Finish(End::kFailed, "after its restart: " + problems[0]);
    }
    Tell(visit.port, VisitStage::kConfirming, 0);
    const CompareResult compared = engine.Compare(m_file, m_sections, kind, [&](uint32_t checked, uint32_t total) {
        Tell(visit.port, VisitStage::kConfirming, static_cast<uint32_t>(uint64_t{checked} * 100 / total));
    });
    if (compared.interrupted) return active.Finish(End::kInterrupted);
    if (!compared.answered) {
        return active.Finish(End::kFailed, "no answer to the flash information query after its restart");
    }
    if (!compared.problem.empty()) return active.Finish(End::kFailed, "after its restart: " + compared.problem);
    // Never written a second time: a visit that does not confirm is told, and left as it is.
    if (!compared.differing.empty()) {
        return active.Finish(End::kFailed, std::to_string(compared.differing.size()) + " of " +
                                               std::to_string(compared.pagesChecked) +
                                               " pages differ after its restart");
    }
    active.Finish(End::kConfirmed);
}

void Station::Step(Active& active, const Presence* present)
{
    using Work = Active::WorkEnd;
    using Phase = Active::Phase;
    // A node the system tells apart from the one visited is another arrival, whatever its path.
    const auto sameArrival = [present](const std::string& node, const std::string& instance) {
        return present != nullptr && present->path == node &&
               (instance.empty() || present->instance.empty() || present->instance == instance);
    };
    const bool nodeThere = sameArrival(active.visit.node, active.instance);
    if (active.phase == Phase::kAwaitingReturn) {
        if (Stopping()) return End(active, VisitVerdict::kInterrupted, "stopped while it restarted");
        // Where the node stands for the port, the node itself is what comes back,
        // and a removal since the visit began is its leaving.
        const bool leftUnseen = active.visit.portFromPath && m_removals > active.removalsAtStart;
        if (present == nullptr) {
            active.goneSinceRestart = true;
        } else if (!nodeThere || active.goneSinceRestart || leftUnseen) {
            // A node of its own, or the old one after it was seen gone: what the restart brought back.
            active.returnInstance = present->instance;
            if (present->supported) {
                active.visit.returnNode = present->path;
                active.phase = Phase::kConfirming;
                active.goneMeanwhile = false;
                active.engine = std::make_unique<UpdateEngine>(m_backend, EngineOptions());
                Tell(active.visit.port, VisitStage::kConfirming, 0);
                return StartWorker(active, &Station::ConfirmWork);
            }
            active.visit.returnNode = present->path;
            active.visit.returnedProductId = present->productId;
            return End(active, VisitVerdict::kReturned, "came back as " + Hex4(present->productId));
        }
        if (m_clock.NowMs() - active.restartedMs >= m_options.returnBoundMs) {
            return End(active, VisitVerdict::kFailed,
                       "not back on its port within " + std::to_string(m_options.returnBoundMs / 1000) + " s");
        }
        return;
    }

    const bool confirming = active.phase == Phase::kConfirming;
    if (!sameArrival(confirming ? active.visit.returnNode : active.visit.node,
                     confirming ? active.returnInstance : active.instance)) {
        active.goneMeanwhile = true;
    }
    if (!active.done) return;
    if (active.worker.joinable()) active.worker.join();
    active.working = false;
    switch (active.end) {
    case Work::kRestarted:
        if (Stopping()) return End(active, VisitVerdict::kInterrupted, "stopped as it restarted");
        active.phase = Phase::kAwaitingReturn;
        active.restartedMs = m_clock.NowMs();
        active.goneSinceRestart = false;
        active.engine.reset();
        return Tell(active.visit.port, VisitStage::kRestarting, 100);
    case Work::kCurrent: return End(active, VisitVerdict::kCurrent);
    case Work::kConfirmed: return End(active, VisitVerdict::kConfirmed);
    case Work::kInterrupted: return End(active, VisitVerdict::kInterrupted, active.cause);
    case Work::kUnplugged: return End(active, VisitVerdict::kUnplugged, active.cause);
    case Work::kFailed:
        // A controller taken away fails whatever it was doing; that is no failure of its own.
        if (active.goneMeanwhile) return End(active, VisitVerdict::kUnplugged, "taken away during its visit");
        return End(active, VisitVerdict::kFailed, active.cause);
    }
}

void Station::End(Active& active, VisitVerdict verdict, const std::string& cause)
{
    Visit& visit = active.visit;
    visit.verdict = verdict;
    visit.cause = cause;
    visit.elapsedMs = m_clock.NowMs() - active.startedMs;
    active.ended = true;
    m_visits.push_back(visit);
    bool kept = false;
    {
        std::lock_guard lock(m_observerMutex);
        kept = m_observer.Ended(visit);
    }
    // The visits under way go on: their records have their room, and a controller
    // cut short would be left in its boot loader for a record that may be lost anyway.
    if (!kept) m_recordLost = true;
    // It waits to be taken away; unplugged, it may be back already, which is a new visit.
    PortState& state = m_ports[visit.port];
    state.settled = true;
    state.settledNode = visit.returnNode.empty() ? visit.node : visit.returnNode;
    state.settledInstance = visit.returnNode.empty() ? active.instance : active.returnInstance;
    state.unplugged = verdict == VisitVerdict::kUnplugged;
    state.removalsAtVisit = active.removalsAtStart;
}

void Station::Tell(const std::string& port, VisitStage stage, uint32_t percent)
{
    std::lock_guard lock(m_observerMutex);
    m_observer.Stage(port, stage, percent);
}

UpdateEngine::Options Station::EngineOptions()
{
    UpdateEngine::Options options;
    options.clock = &m_clock;
    options.language = m_options.language;
    options.stopAsked = [this] { return StopReached(); };
    options.inhibitor = m_options.inhibitor;
    return options;
}

bool Station::StopReached() const
{
    // Asked of the source itself: the loop may be a slice away from looking.
    return Stopping() || (m_options.stopAsked && m_options.stopAsked());
}

void Station::WakeLoop()
{
    {
        std::lock_guard lock(m_wakeMutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

void Station::WaitTick(bool working, DeviceMonitor* monitor)
{
    // While a worker runs, the time is its own: the loop waits for it, not on the clock.
    if (working) {
        std::unique_lock lock(m_wakeMutex);
        m_wake.wait_for(lock, kWorkerSlice, [this] { return m_woken; });
        m_woken = false;
        return;
    }
    if (monitor != nullptr && monitor->Waitable()) {
        monitor->WaitForEvents(m_options.tickMs);
        return;
    }
    m_clock.SleepMs(m_options.tickMs);
}
