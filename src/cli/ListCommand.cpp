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
    if (context.report != nullptr) {
        nlohmann::json controllers = nlohmann::json::array();
        for (const CHid::PresentDevice& device : devices) {
            controllers.push_back(ListEntryJson(device));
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
