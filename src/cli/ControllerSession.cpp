#include "cli/ControllerSession.h"

#include "cli/DeviceWait.h"
#include "cli/PermissionHint.h"
#include "cli/TerminalText.h"
#include "hid/DeviceTable.h"
#include "hid/Hid.h"
#include "hid/InterfacePath.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

CUpdateDlg::Options DialogOptions(CliEnvironment& env)
{
    CUpdateDlg::Options options;
    options.clock = &env.clock;
    options.exePath = env.exePath;
    options.stateDir = env.stateDir;
    options.language = env.language;
    if (env.stop != nullptr) options.stopAsked = [&env] { return env.StopAsked() != StopRequest::kNone; };
    return options;
}

std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

} // namespace

void ExplainUnopenable(CommandContext& context, const CHid::PresentDevice& device)
{
    std::string rule;
    if (device.denied) {
        rule = FindUdevRule([&](const std::string& file) {
            if (context.env.fileExists) return context.env.fileExists(file);
            std::error_code error;
            return std::filesystem::exists(file, error);
        });
    }
    for (const std::string& line : CannotOpenText(device.path, device.denied, rule)) context.console.Line(line);
    if (!device.openError.empty()) context.console.Line("Cause: " + ForTerminal(device.openError));
}

void ExplainMissingController(CommandContext& context, const std::string& heldBy)
{
    const std::string& filter = context.options.device;
    if (!heldBy.empty()) {
        context.console.Line("The controller is being updated by another program (" + ForTerminal(heldBy) +
                             "); try again when it has finished.");
        return;
    }
    for (const CHid::PresentDevice& device : CHid::ListSupportedDevices(*context.backend)) {
        if (!filter.empty() && !SameInterfacePath(device.path, filter)) continue;
        if (!device.openable) {
            ExplainUnopenable(context, device);
            return;
        }
    }
    context.console.Line(filter.empty() ? "No controller found."
                                        : "No controller found at " + ForTerminal(filter) + ".");
    context.console.Line("Switch the controller off, hold LB + RB and plug in the USB cable.");
}

ControllerSession::ControllerSession(CommandContext& context, TerminalToolkit& toolkit)
    : m_context(context), m_dlg(*context.backend, toolkit, DialogOptions(context.env))
{
}

bool ControllerSession::Start()
{
    m_dlg.SetDeviceFilter(m_context.options.device);
    m_dlg.OnInitDialog();
    // Identification opens the controller it found: the sign that there is one to use.
    const auto ready = [this] { return m_dlg.ControllerOpen(); };
    if (ready()) return true;
    if (m_context.options.waitSeconds) {
        const uint32_t seconds = *m_context.options.waitSeconds;
        m_context.console.Line("Switch the controller off, hold LB + RB and plug in the USB cable.");
        m_context.console.Line("Waiting up to " + std::to_string(seconds) + " s for a controller...");
        ControllerWait wait;
        wait.eventFd = m_dlg.DeviceEventFd();
        if (m_dlg.DeviceEventsWaitable()) {
            wait.waitEvents = [this](uint32_t ms) { return m_dlg.WaitForDeviceEvents(ms); };
        }
        wait.ready = ready;
        // Without a monitor an arrival is made up on every tick, which searches again.
        wait.onEvents = [this, monitored = wait.eventFd >= 0 || wait.waitEvents != nullptr] {
            if (monitored) {
                m_dlg.DispatchDeviceEvents();
            } else {
                m_dlg.OnDeviceChange(kDeviceArrival);
            }
        };
        wait.stopped = [this] { return m_context.env.StopAsked() != StopRequest::kNone; };
        if (WaitForController(m_context.env.clock, uint64_t{seconds} * 1000, wait)) return true;
        if (wait.stopped()) {
            m_context.console.Line("Interrupted while waiting for a controller.");
            return false;
        }
    }
    ExplainMissingController(m_context, m_dlg.ControllerHeldBy());
    return false;
}

int ControllerSession::StartFailure() const
{
    return m_dlg.ControllerHeldBy().empty() ? kExitNoController : kExitBusy;
}

bool ControllerSession::VersionMissing() const
{
    return m_dlg.VersionMissing();
}

std::string ControllerSession::Describe() const
{
    const uint32_t productId = m_dlg.ControllerProductId();
    std::string text = "Controller " + Hex4(productId) + " at " + ForTerminal(m_dlg.ControllerPath());
    if (!m_dlg.VersionRead()) {
        // A 0x710E is asked only once a 0x710C has been met, so silence from it is normal.
        if (productId == kProduct710C) text += ", firmware version not reported";
        return text;
    }
    text += ", firmware " + m_dlg.DeviceVersionText();
    return text;
}

void ControllerSession::PumpUntilIdle()
{
    const int eventFd = m_dlg.DeviceEventFd();
    bool toldOfStop = false;
    while (!m_dlg.WaitForThreadsFor(kPumpSliceMs)) {
        // The flow sees a stop by itself; an erase under way may hold it for seconds.
        if (!toldOfStop && m_context.env.StopAsked() != StopRequest::kNone) {
            toldOfStop = true;
            m_context.console.Error("Stopping once the command under way is done...");
        }
        if (eventFd >= 0 ? EventsWaiting(eventFd) : m_dlg.WaitForDeviceEvents(0)) m_dlg.DispatchDeviceEvents();
    }
    // The restart's removal and arrival may have come after the last look.
    m_dlg.DispatchDeviceEvents();
    m_dlg.WaitForThreads();
}
