/*
 * Lists the controllers present, one line each with path, product id and port, and stores the same
 * facts in the JSON report. A controller that cannot be opened is still listed and does not change
 * the exit code; only an empty list fails.
 */
#include "cli/Commands.h"

#include "cli/Controllers.h"
#include "cli/JsonReport.h"
#include "cli/TerminalText.h"
#include "hid/Hid.h"

#include <nlohmann/json.hpp>

#include <cstdio>

int RunList(CommandContext& context)
{
    const std::vector<CHid::PresentDevice> devices = PresentControllers(context);
    // Where each is plugged in: a node changes when the controller restarts, its port does not.
    std::vector<std::string> ports;
    // Keeps ports in step with devices: ports[i] belongs to devices[i] in both loops below.
    for (const CHid::PresentDevice& device : devices) ports.push_back(context.backend->PortOf(device.path));
    // Filled before the empty check, so the report gets its array even when nothing was found.
    if (context.report != nullptr) {
        nlohmann::json controllers = nlohmann::json::array();
        for (size_t i = 0; i < devices.size(); ++i) {
            controllers.push_back(ListEntryJson(devices[i], ports[i]));
        }
        (*context.report)["controllers"] = controllers;
    }
    if (devices.empty()) {
        ExplainMissingController(context);
        return kExitFailed;
    }
    const CHid::PresentDevice* unopenable = nullptr;
    for (size_t i = 0; i < devices.size(); ++i) {
        const CHid::PresentDevice& device = devices[i];
        char line[64];
        std::snprintf(line, sizeof line, "  0x%04X  ", device.productId);
        std::string text = ForTerminal(device.path) + line + (ports[i].empty() ? "-" : ForTerminal(ports[i]));
        if (!device.openable) {
            text += device.denied ? "  permission denied" : "  cannot be opened";
            // Keeps the first one only; the pointer stays valid because devices is not changed.
            if (!unopenable) unopenable = &device;
        }
        context.console.Line(text);
    }
    // Told once: the remedy is the same for every controller.
    if (unopenable) ExplainUnopenable(context, *unopenable);
    return kExitOk;
}
