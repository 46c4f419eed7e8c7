#include "update/Station.h"

#include <algorithm>
#include <climits>

Station::Station(HidBackend& backend, const FirmwareFile& file, const SectionHeaders& sections,
                 StationObserver& observer, Options options)
    : m_observer(observer), m_options(std::move(options)),
      m_clock(m_options.clock != nullptr ? *m_options.clock : SystemClock::Instance()),
      m_setting{backend,
                file,
                sections,
                m_clock,
                m_options.returnBoundMs,
                [this] { return EngineOptions(); },
                [this](const std::string& port, VisitStage stage, uint32_t percent) { Tell(port, stage, percent); },
                [this] { m_wake.Raise(); }},
      m_ports(backend, m_clock, [this](const std::string& port) {
          std::lock_guard lock(m_observerMutex);
          m_observer.PortSeen(port);
      })
{
}

Station::~Station()
{
    m_stopping = true;
    m_under.clear(); // each joins its worker
}

bool Station::Run()
{
    std::unique_ptr<DeviceMonitor> monitor = m_setting.backend.CreateMonitor();
    const bool eventsWake = monitor && monitor->SetWaker([this] { m_wake.Raise(); });
    const bool stopWakes = static_cast<bool>(m_options.watchStop);
    if (stopWakes) m_options.watchStop([this] { m_wake.Raise(); });
    for (;;) {
        if (!m_stopping && m_options.stopAsked && m_options.stopAsked()) m_stopping = true;
        if (m_stopping) {
            for (auto& visit : m_under) visit->RequestStop();
        }
        if (monitor) {
            const std::vector<uint32_t> events = monitor->TakeEvents();
            m_ports.NoteRemovals(static_cast<uint64_t>(std::count(events.begin(), events.end(), kDeviceRemoveComplete)));
        }
        for (auto& visit : m_under) visit->BeforeLook();
        const std::map<std::string, PortPresence> present = m_ports.Look();
        for (auto& visit : m_under) {
            const auto found = present.find(visit->Port());
            const std::optional<VisitOutcome> ending =
                visit->Step(found == present.end() ? nullptr : &found->second, Stopping(), m_ports.Removals());
            if (ending) {
                End(*visit, *ending);
                visit.reset();
            }
        }
        std::erase(m_under, nullptr);
        if (!m_stopping && !m_recordLost) StartVisits(present);
        {
            std::lock_guard lock(m_observerMutex);
            m_observer.Turned();
        }
        if (m_under.empty() && (m_stopping || m_recordLost || LimitReached())) break;
        Wait(eventsWake && stopWakes, monitor.get());
    }
    if (stopWakes) m_options.watchStop(nullptr);
    if (monitor) monitor->SetWaker(nullptr);
    return !m_recordLost;
}

void Station::StartVisits(const std::map<std::string, PortPresence>& present)
{
    for (const auto& [port, presence] : present) {
        if (LimitReached()) return;
        if (!m_ports.Newcomer(port, presence)) continue;
        const bool visited = std::any_of(m_under.begin(), m_under.end(),
                                         [&name = port](const auto& visit) { return visit->Port() == name; });
        if (visited) continue;
        {
            std::lock_guard lock(m_observerMutex);
            m_recordLost = !m_observer.Beginning(port, presence.arrival.node);
        }
        if (m_recordLost) return;
        ++m_started;
        m_under.push_back(std::make_unique<StationVisit>(m_setting, port, presence, m_ports.Removals()));
    }
}

void Station::End(StationVisit& under, const VisitOutcome& ending)
{
    Visit& visit = under.Record();
    visit.verdict = VerdictOf(ending.end);
    visit.cause = DescribeVisitOutcome(ending);
    visit.elapsedMs = m_clock.NowMs() - under.StartedMs();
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
    m_ports.Left(visit.port, under.LeftOnPort(), visit.verdict == VisitVerdict::kUnplugged, under.RemovalsAtStart());
}

void Station::Wait(bool everythingWakes, DeviceMonitor* monitor)
{
    const uint64_t now = m_clock.NowMs();
    std::optional<uint64_t> due;
    const auto soonest = [&due](std::optional<uint64_t> at) {
        if (at) due = std::min(due.value_or(UINT64_MAX), *at);
    };
    bool working = false;
    for (const auto& visit : m_under) {
        soonest(visit->DueMs());
        working = working || visit->Working();
    }
    if (!m_stopping && !m_recordLost && !LimitReached()) soonest(m_ports.NextSettleMs());
    // Whoever watches the loop turn hears from it at least this often, even with nothing to do.
    if (m_options.turnEveryMs != 0) soonest(now + m_options.turnEveryMs);
    if (monitor != nullptr) {
        if (const std::optional<uint32_t> within = monitor->ScheduledWithinMs()) soonest(now + *within);
    }
    // What cannot wake the loop is looked at every tick.
    if (!everythingWakes) soonest(now + m_options.tickMs);
    if (!due) {
        if (m_options.waiting) m_options.waiting(std::nullopt);
        return m_wake.Wait();
    }
    const auto ms = static_cast<uint32_t>(std::min<uint64_t>(*due > now ? *due - now : 0, UINT32_MAX));
    if (m_options.waiting) m_options.waiting(ms);
    if (ms == 0) return;
    // While a worker runs, the clock is its time: the loop waits for the worker, not
    // on the clock, and on a real clock for its due time as well.
    if (working) {
        m_wake.WaitFor(ms);
    } else {
        m_clock.SleepUnlessRaised(m_wake, ms);
    }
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
