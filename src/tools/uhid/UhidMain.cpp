// morvane-uhid: a virtual controller through the kernel's uhid, played by the
// same model as --simulate, for tests that put the real backend in the loop.
// Runs until SIGTERM or SIGINT (or --max-seconds), then saves the flash and
// checks what came over the wire; the exit status tells whether it was sound.

#include "tools/uhid/ReportDescriptor.h"
#include "tools/uhid/UhidDevice.h"
#include "tools/uhid/VirtualController.h"

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    VirtualOptions options;
    // A uhid device has no USB port; its phys stands for one, so that a
    // restart keeps it and two controllers tell theirs apart.
    std::string phys = "morvane-uhid-" + std::to_string(::getpid());
    const std::string error = ParseVirtualOptions(
        argc, argv, options, [&](std::string_view name, std::string_view value) -> std::optional<std::string> {
            if (name != "phys") return std::nullopt;
            if (value.empty() || value.size() > 63) return "--phys: the port's name, 1 to 63 bytes";
            phys = std::string(value);
            return "";
        });
    if (!error.empty()) {
        std::fprintf(stderr, "morvane-uhid: %s\nusage: morvane-uhid %s\n        [--phys=PORT]\n", error.c_str(),
                     kVirtualUsage);
        return 2;
    }
    UhidDevice device({"Morvane virtual controller", phys, kControllerVendorId, options.sim.productId});
    std::printf("morvane-uhid: on port %s\n", phys.c_str());
    return RunVirtualController(device, options, "morvane-uhid");
}
