#include "cli/Controllers.h"

#include "cli/DeviceWait.h"
#include "cli/PermissionHint.h"
#include "cli/TerminalText.h"
#include "hid/DeviceTable.h"
#include "hid/InterfacePath.h"

#include <atomic>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <system_error>

bool StopNotice::Asked(const CliEnvironment& env)
{
    // Returns before taking the lock, so engines that ask often do not wait for one another while
    // no stop has come.
    if (env.StopAsked() == StopRequest::kNone) return false;
    // Held while the notice is written: a thread that sees the stop meanwhile waits for it.
    std::lock_guard lock(m_mutex);
    if (!m_told) {
        m_told = true;
        m_console.Error(m_text);
    }
    return true;
}

EngineWakes::EngineWakes(CliEnvironment& env, const std::vector<CHid*>& connections, std::function<void()> wake)
    : m_env(env)
{
    for (CHid* hid : connections) {
        // No monitor: no events to wait for.
        if (!hid->DeviceMonitored()) continue;
        if (hid->SetDeviceEventWaker(wake)) {
            m_waking.push_back(hid);
        } else {
            m_everyWake = false;
        }
    }
    if (env.stop == nullptr) return;
    if (env.watchStop) {
        env.watchStop(std::move(wake));
    } else {
        m_everyWake = false;
    }
}

EngineWakes::~EngineWakes()
{
    // Taken back before the waiter goes, so no waker reaches it afterwards.
    if (m_env.stop != nullptr && m_env.watchStop) m_env.watchStop({});
    for (CHid* hid : m_waking) hid->SetDeviceEventWaker({});
}

UpdateEngine::Options EngineOptions(CliEnvironment& env, StopNotice& notice)
{
    UpdateEngine::Options options;
    options.clock = &env.clock;
    options.language = env.language;
    options.inhibitor = env.inhibitor;
    // The callback keeps references, so the environment and the notice must outlive the engine
    // that gets these options. Without a stop source it stays unset.
    if (env.stop != nullptr) options.stopAsked = [&env, &notice] { return notice.Asked(env); };
    return options;
}

void ExplainUnopenable(CommandContext& context, const CHid::PresentDevice& device)
{
    std::string rule;
    // The search for a udev rule is made only when access was denied; for other causes the rule
    // stays empty.
    if (device.denied) {
        rule = FindUdevRule([&](const std::string& file) {
            // A check supplied by the environment takes the place of the real file system.
            if (context.env.fileExists) return context.env.fileExists(file);
            std::error_code error;
            // With the error code passed in, a failed lookup counts as no file instead of
            // throwing.
            return std::filesystem::exists(file, error);
        });
    }
    for (const std::string& line : CannotOpenText(device.path, device.denied, rule)) context.console.Line(line);
    if (!device.openError.empty()) context.console.Line("Cause: " + ForTerminal(device.openError));
}

void ExplainMissingController(CommandContext& context, const std::string& heldBy)
{
    const std::string& filter = context.options.device;
    // Comes before the search: a controller held by another update is there, and plugging it in
    // again is not the advice to give.
    if (!heldBy.empty()) {
        context.console.Line("The controller is being updated by another program (" + ForTerminal(heldBy) +
                             "); try again when it has finished.");
        return;
    }
    for (const CHid::PresentDevice& device : CHid::ListSupportedDevices(*context.backend)) {
        if (!filter.empty() && !SameInterfacePath(device.path, filter)) continue;
        if (!device.openable) {
            // Explains the first matching device that cannot be opened and stops, so "No
            // controller found" is not printed after it.
            ExplainUnopenable(context, device);
            return;
        }
    }
    context.console.Line(filter.empty() ? "No controller found."
                                        : "No controller found at " + ForTerminal(filter) + ".");
    context.console.Line("Switch the controller off, hold LB + RB and plug in the USB cable.");
}

namespace {

std::vector<CHid::PresentDevice> Present(CommandContext& context)
{
    std::vector<CHid::PresentDevice> devices = CHid::ListSupportedDevices(*context.backend);
    if (context.options.device.empty()) return devices;
    std::erase_if(devices, [&](const CHid::PresentDevice& d) {
        return !SameInterfacePath(d.path, context.options.device);
    });
    return devices;
}

} // namespace

std::vector<CHid::PresentDevice> PresentControllers(CommandContext& context)
{
    std::vector<CHid::PresentDevice> devices = Present(context);
    if (!devices.empty() || !context.options.waitSeconds) return devices;
    const uint32_t seconds = *context.options.waitSeconds;
    context.console.Line("Switch the controller off, hold LB + RB and plug in the USB cable.");
    context.console.Line("Waiting up to " + std::to_string(seconds) + " s for a controller...");
    // A transport of its own only for its device monitor; nothing is opened through it.
    const std::atomic<uint32_t> idle{0};
    CHid hid(*context.backend, idle);
    hid.RegisterDeviceNotify();
    ControllerWait wait;
    wait.eventFd = hid.DeviceEventFd();
    // Left empty when the monitor cannot be blocked on; WaitForController then uses the descriptor
    // or plain ticks.
    if (hid.DeviceEventsWaitable()) wait.waitEvents = [&](uint32_t ms) { return hid.WaitForDeviceEvents(ms); };
    // The search runs again only once something has come or gone (without a
    // monitor, on every tick), and once now for what came before the monitor.
    bool changed = true;
    wait.onEvents = [&] { changed = hid.DispatchDeviceEvents() > 0 || !hid.DeviceMonitored(); };
    wait.ready = [&] {
        if (!changed) return false;
        // Cleared before the search, so a search that finds nothing is not repeated on each pass.
        // The next one runs after onEvents has set the flag again.
        changed = false;
        devices = Present(context);
        return !devices.empty();
    };
    wait.stopped = [&context] { return context.env.StopAsked() != StopRequest::kNone; };
    // The result is not needed: devices was filled by the ready callback, and is still empty if
    // the time ran out or a stop came first.
    WaitForController(context.env.clock, uint64_t{seconds} * 1000, wait);
    return devices;
}

std::string Hex4(uint32_t value)
{
    // Four digits are the least, not the most: 0x1A gives 0x001A, and a full 32-bit value takes 11
    // characters with its terminator, which fits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string DescribeController(const UpdateEngine& engine)
{
    const uint32_t productId = engine.ProductId();
    std::string text = "Controller " + Hex4(productId) + " at " + ForTerminal(engine.Connection().DevicePath());
    if (!engine.VersionRead()) {
        // A 0x710E is asked only once a 0x710C has been met, so silence from it is normal.
        if (productId == kProduct710C) {
            switch (engine.LastVersionAnswer()) {
            case VersionAnswer::kDisagreed: text += ", its version replies did not agree"; break;
            case VersionAnswer::kUnasked: text += ", sending reports unasked"; break;
            case VersionAnswer::kGone: text += ", unplugged while asked for its version"; break;
            case VersionAnswer::kNotAsked:
            case VersionAnswer::kTaken:
            case VersionAnswer::kSilent: text += ", firmware version not reported"; break;
            }
        }
        return text;
    }
    return text + ", firmware " + engine.VersionText();
}
