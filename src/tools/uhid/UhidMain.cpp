// morvane-uhid: a virtual controller through the kernel's uhid, played by the
// same model as --simulate, for tests that put the real backend in the loop.
// Runs until SIGTERM or SIGINT (or --max-seconds), then saves the flash and
// checks what came over the wire; the exit status tells whether it was sound.

#include "tools/uhid/ReportDescriptor.h"
#include "tools/uhid/UhidDevice.h"
#include "tools/uhid/VirtualController.h"

#include <cstdio>

int main(int argc, char** argv)
{
    VirtualOptions options;
    if (const std::string error = ParseVirtualOptions(argc, argv, options); !error.empty()) {
        std::fprintf(stderr, "morvane-uhid: %s\nusage: morvane-uhid %s\n", error.c_str(), kVirtualUsage);
        return 2;
    }
    UhidDevice device({"Morvane virtual controller", kControllerVendorId, options.sim.productId});
    return RunVirtualController(device, options, "morvane-uhid");
}
