#include "cli/ControllerSession.h"

#include "cli/DeviceWait.h"
#include "cli/Controllers.h"
#include "hid/DeviceTable.h"
#include "hid/Hid.h"

ControllerSession::ControllerSession(CommandContext& context)
    : m_context(context),
      m_stopNotice(context.console,
                   "Stopping once the command under way is done; one already verified is still restarted..."),
      m_engine(*context.backend, EngineOptions(context.env, m_stopNotice))
{
    m_engine.Connection().m_hNotifyWnd = [this](uint32_t eventType) { OnDeviceEvent(eventType); };
}

void ControllerSession::OnDeviceEvent(uint32_t eventType)
{
    // The update keeps its controller until it ends; what comes meanwhile waits.
    // From the update on, what comes (the restart's removal and return too) is
    // the update's own, even once the engine has ended but its thread has not:
    // the command ends with the restart and identifies nothing again.
    if (m_updateBegun || m_engine.OwnsDevice() || m_engine.Updating()) return;
    switch (eventType & 0xFFFF) {
    case kDeviceArrival:
        m_engine.Identify();
        break;
    case kDeviceRemoveComplete:
    case kDevNodesChanged:
        if (!m_engine.Connection().FindDevice()) m_engine.ForgetIdentification();
        break;
    default:
        break;
    }
}

bool ControllerSession::Start()
{
    CHid& hid = m_engine.Connection();
    hid.SetDeviceFilter(m_context.options.device);
    // Events are taken only while waiting for a controller: the command ends with its
    // update, during which they change nothing (see Update). Without the wait the
    // search makes no monitor, which would cost a start and an end and be read never
    // (nor leave a notification window unanswered).
    if (!m_context.options.waitSeconds) hid.SkipDeviceNotify();
    m_engine.Identify();
    // Identification opens the controller it found: the sign that there is one to use.
    const auto ready = [&hid] { return hid.IsOpen(); };
    if (ready()) return true;
    if (m_context.options.waitSeconds) {
        const uint32_t seconds = *m_context.options.waitSeconds;
        m_context.console.Line("Switch the controller off, hold LB + RB and plug in the USB cable.");
        m_context.console.Line("Waiting up to " + std::to_string(seconds) + " s for a controller...");
        ControllerWait wait;
        wait.eventFd = hid.DeviceEventFd();
        if (hid.DeviceEventsWaitable()) {
            wait.waitEvents = [&hid](uint32_t ms) { return hid.WaitForDeviceEvents(ms); };
        }
        wait.ready = ready;
        // Without a monitor an arrival is made up on every tick, which searches again.
        wait.onEvents = [this, &hid, monitored = wait.eventFd >= 0 || wait.waitEvents != nullptr] {
            if (monitored) {
                hid.DispatchDeviceEvents();
            } else {
                OnDeviceEvent(kDeviceArrival);
            }
        };
        wait.stopped = [this] { return m_context.env.StopAsked() != StopRequest::kNone; };
        if (WaitForController(m_context.env.clock, uint64_t{seconds} * 1000, wait)) return true;
        if (wait.stopped()) {
            m_context.console.Line("Interrupted while waiting for a controller.");
            return false;
        }
    }
    ExplainMissingController(m_context, hid.HeldBy());
    return false;
}

int ControllerSession::StartFailure() const
{
    return m_engine.Connection().HeldBy().empty() ? kExitNoController : kExitBusy;
}

std::string ControllerSession::Describe() const
{
    return DescribeController(m_engine);
}

UpdateOutcome ControllerSession::Update(const FirmwareFile& file, SectionHeaders& sections, UpdateObserver& observer,
                                        UpdateLog* log)
{
    m_updateBegun = true;
    if (!m_engine.Claim()) {
        UpdateOutcome busy;
        busy.ending = FlowEnding::kBusy;
        return busy;
    }
    if (!m_engine.Start(file, sections, observer, log)) {
        m_engine.GiveBackClaim();
        return {}; // kNotRun: no thread could be had
    }
    CHid& hid = m_engine.Connection();
    // What comes from the bus during the update the handler lets pass, and the
    // command ends with the update. So the events are taken only where a
    // notification window must not be left unanswered; elsewhere they stay unread,
    // and the restart's removal wakes no watcher and this thread neither. Between
    // wake-ups this thread sleeps: on one CPU each needless one delays the update's.
    std::vector<CHid*> watched;
    if (hid.DeviceEventsMustBeAnswered()) watched.push_back(&hid);
    const EngineWakes wakes(m_context.env, watched, [this] { m_engine.WakeWaiter(); });
    while (!m_engine.WaitOrWake(wakes.WaitBound())) {
        // The flow sees a stop by itself; an erase under way may hold it for seconds.
        m_stopNotice.Asked(m_context.env);
        if (!watched.empty()) hid.DispatchDeviceEvents();
    }
    // The controller back from its restart is not identified again: the command
    // ends here, and nothing it tells would come of it but the wait for it.
    return m_engine.LastOutcome();
}
