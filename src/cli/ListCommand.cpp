#include "cli/Commands.h"

#include "cli/Controllers.h"
#include "cli/DeviceWait.h"
#include "cli/TerminalText.h"
#include "hid/Hid.h"
#include "hid/InterfacePath.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>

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

int RunList(CommandContext& context)
{
    std::vector<CHid::PresentDevice> devices = Present(context);
    if (devices.empty() && context.options.waitSeconds) {
        const uint32_t seconds = *context.options.waitSeconds;
        context.console.Line("Switch the controller off, hold LB + RB and plug in the USB cable.");
        context.console.Line("Waiting up to " + std::to_string(seconds) + " s for a controller...");
        // A transport of its own only for its device monitor; nothing is opened through it.
        const std::atomic<uint32_t> idle{0};
        CHid hid(*context.backend, idle);
        hid.RegisterDeviceNotify();
        ControllerWait wait;
        wait.eventFd = hid.DeviceEventFd();
        if (hid.DeviceEventsWaitable()) wait.waitEvents = [&](uint32_t ms) { return hid.WaitForDeviceEvents(ms); };
        // The search runs again only once something has come or gone (without a
        // monitor, on every tick), and once now for what came before the monitor.
        bool changed = true;
        wait.onEvents = [&] { changed = hid.DispatchDeviceEvents() > 0 || !hid.DeviceMonitored(); };
        wait.ready = [&] {
            if (!changed) return false;
            changed = false;
            devices = Present(context);
            return !devices.empty();
        };
        WaitForController(context.env.clock, uint64_t{seconds} * 1000, wait);
    }
    if (context.report != nullptr) {
        nlohmann::json controllers = nlohmann::json::array();
        for (const CHid::PresentDevice& device : devices) {
            controllers.push_back({{"path", device.path},
                                   {"productId", Hex4(device.productId)},
                                   {"openable", device.openable},
                                   {"permissionDenied", device.denied},
                                   {"problem", device.openError.empty() ? nlohmann::json() : nlohmann::json(device.openError)}});
        }
        (*context.report)["controllers"] = controllers;
    }
    if (devices.empty()) {
        ExplainMissingController(context);
        return kExitFailed;
    }
    const CHid::PresentDevice* unopenable = nullptr;
    for (const CHid::PresentDevice& device : devices) {
        char line[64];
        std::snprintf(line, sizeof line, "  0x%04X", device.productId);
        std::string text = ForTerminal(device.path) + line;
        if (!device.openable) {
            text += device.denied ? "  permission denied" : "  cannot be opened";
            if (!unopenable) unopenable = &device;
        }
        context.console.Line(text);
    }
    // Told once: the remedy is the same for every controller.
    if (unopenable) ExplainUnopenable(context, *unopenable);
    return kExitOk;
}
