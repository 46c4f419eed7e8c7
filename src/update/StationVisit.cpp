#include "update/StationVisit.h"

#include "update/VisitWork.h"

#include <cstdio>
#include <system_error>

namespace {

std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// A node the system tells apart from the one visited is another arrival, whatever its path.
bool SameArrival(const PortPresence* present, const Arrival& arrival)
{
    return present != nullptr && present->arrival.node == arrival.node &&
           (arrival.instance.empty() || present->arrival.instance.empty() ||
            present->arrival.instance == arrival.instance);
}

} // namespace

StationVisit::StationVisit(const VisitSetting& setting, const std::string& port, const PortPresence& came,
                           uint64_t removals)
    : m_setting(setting), m_came(came.arrival), m_startedMs(setting.clock.NowMs()), m_removalsAtStart(removals),
      m_state(Updating{nullptr, false})
{
    m_visit.port = port;
    m_visit.portFromPath = came.fromPath;
    m_visit.node = came.arrival.node;
    m_visit.productId = came.productId;
    Tell(VisitStage::kIdentifying, 0);
    std::get<Updating>(m_state).worker = StartWorker([this](UpdateEngine& engine) {
        return UpdateOnVisit(engine, m_setting.file, m_setting.sections, m_visit,
                             [this](VisitStage stage, uint32_t percent) { Tell(stage, percent); });
    });
}

StationVisit::~StationVisit()
{
    RequestStop();
    std::visit(
        [](auto& state) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(state)>, Restarting>) {
                if (state.worker && state.worker->thread.joinable()) state.worker->thread.join();
            }
        },
        m_state);
}

bool StationVisit::Working() const
{
    return !std::holds_alternative<Restarting>(m_state);
}

std::optional<uint64_t> StationVisit::DueMs() const
{
    if (const auto* restarting = std::get_if<Restarting>(&m_state)) return restarting->sinceMs + m_setting.returnBoundMs;
    return std::nullopt;
}

void StationVisit::RequestStop()
{
    std::visit(
        [](auto& state) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(state)>, Restarting>) {
                if (state.worker && state.worker->engine) state.worker->engine->RequestStop();
            }
        },
        m_state);
}

void StationVisit::BeforeLook()
{
    m_doneAtLook = std::visit(
        [](auto& state) {
            if constexpr (std::is_same_v<std::decay_t<decltype(state)>, Restarting>) {
                return false;
            } else {
                return state.worker->done.load();
            }
        },
        m_state);
}

std::unique_ptr<StationVisit::Worker>
StationVisit::StartWorker(std::function<std::optional<VisitOutcome>(UpdateEngine&)> body)
{
    auto worker = std::make_unique<Worker>();
    worker->engine = std::make_unique<UpdateEngine>(m_setting.backend, m_setting.engineOptions());
    Worker* w = worker.get();
    try {
        worker->thread = std::thread([this, w, body = std::move(body)] {
            w->ending = body(*w->engine);
            w->done = true;
            m_setting.workerEnded();
        });
    } catch (const std::system_error&) {
        w->ending = VisitOutcome{VisitEnd::kNoThread, {}};
        w->done = true;
    }
    return worker;
}

std::optional<VisitOutcome> StationVisit::Step(const PortPresence* present, bool stopping, uint64_t removals)
{
    if (auto* updating = std::get_if<Updating>(&m_state)) return StepUpdating(*updating, present, stopping);
    if (auto* restarting = std::get_if<Restarting>(&m_state)) {
        return StepRestarting(*restarting, present, stopping, removals);
    }
    return StepConfirming(std::get<Confirming>(m_state), present);
}

std::optional<VisitOutcome> StationVisit::Ended(Worker& worker, bool seenGone)
{
    if (worker.thread.joinable()) worker.thread.join();
    if (worker.ending && seenGone && VerdictOf(worker.ending->end) == VisitVerdict::kFailed) {
        // A controller taken away fails whatever it was doing; that is no failure of its own.
        return VisitOutcome{VisitEnd::kTakenAway, {}};
    }
    return worker.ending;
}

std::optional<VisitOutcome> StationVisit::StepUpdating(Updating& state, const PortPresence* present, bool stopping)
{
    if (!SameArrival(present, m_came)) state.seenGone = true;
    if (!m_doneAtLook) return std::nullopt;
    if (std::optional<VisitOutcome> ending = Ended(*state.worker, state.seenGone)) return ending;
    // Restarted.
    if (stopping) return VisitOutcome{VisitEnd::kStoppedAsRestarted, {}};
    m_state = Restarting{m_setting.clock.NowMs(), false};
    Tell(VisitStage::kRestarting, 100);
    return std::nullopt;
}

std::optional<VisitOutcome> StationVisit::StepRestarting(Restarting& state, const PortPresence* present,
                                                        bool stopping, uint64_t removals)
{
    if (stopping) return VisitOutcome{VisitEnd::kStoppedRestarting, {}};
    // Where the node stands for the port, the node itself is what comes back, and a
    // removal since the visit began is its leaving.
    const bool leftUnseen = m_visit.portFromPath && removals > m_removalsAtStart;
    if (present == nullptr) {
        state.seenGone = true;
    } else if (!SameArrival(present, m_came) || state.seenGone || leftUnseen) {
        // A node of its own, or the old one after it was seen gone: what the restart brought back.
        m_back = present->arrival;
        m_visit.returnNode = present->arrival.node;
        if (!present->supported) {
            m_visit.returnedProductId = present->productId;
            return VisitOutcome{VisitEnd::kCameBackAs, Hex4(present->productId)};
        }
        Tell(VisitStage::kConfirming, 0);
        m_state = Confirming{StartWorker([this](UpdateEngine& engine) -> std::optional<VisitOutcome> {
                                 return ConfirmOnVisit(engine, m_setting.file, m_setting.sections, m_visit,
                                                       [this](VisitStage stage, uint32_t percent) { Tell(stage, percent); });
                             }),
                             false};
        return std::nullopt;
    }
    if (m_setting.clock.NowMs() - state.sinceMs >= m_setting.returnBoundMs) {
        return VisitOutcome{VisitEnd::kNotBack, std::to_string(m_setting.returnBoundMs / 1000)};
    }
    return std::nullopt;
}

std::optional<VisitOutcome> StationVisit::StepConfirming(Confirming& state, const PortPresence* present)
{
    if (!SameArrival(present, m_back)) state.seenGone = true;
    if (!m_doneAtLook) return std::nullopt;
    return Ended(*state.worker, state.seenGone);
}
