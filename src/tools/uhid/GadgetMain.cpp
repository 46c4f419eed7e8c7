// morvane-gadget: a virtual controller on a USB bus, a configfs HID gadget
// bound to a device controller (dummy_hcd's in the VM), played by the same
// model and options as morvane-uhid. An unplug unbinds the gadget, which the
// host sees as a real disconnect.

#include "base/Numbers.h"
#include "tools/uhid/GadgetDevice.h"
#include "tools/uhid/ReportDescriptor.h"
#include "tools/uhid/VirtualController.h"

#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char** argv)
{
    VirtualOptions options;
    GadgetDevice::Setup setup;
    std::optional<uint16_t> usbProduct;
    const std::string error = ParseVirtualOptions(
        argc, argv, options, [&](std::string_view name, std::string_view value) -> std::optional<std::string> {
            if (name == "udc") {
                if (value.empty()) return "--udc: the name of a device controller, as in /sys/class/udc";
                setup.udc = std::string(value);
                return "";
            }
            if (name == "usb-pid") {
                // A product id other than the model's: a device the udev rule must not cover.
                const std::optional<uint32_t> pid = ParseUnsigned(value);
                if (!pid || *pid > 0xFFFF) return "--usb-pid: a 16-bit number (0x...)";
                usbProduct = static_cast<uint16_t>(*pid);
                return "";
            }
            return std::nullopt;
        });
    if (!error.empty()) {
        std::fprintf(stderr, "morvane-gadget: %s\nusage: morvane-gadget %s\n        [--udc=NAME] [--usb-pid=N]\n",
                     error.c_str(), kVirtualUsage);
        return 2;
    }
    setup.vendorId = kControllerVendorId;
    setup.productId = usbProduct.value_or(options.sim.productId);
    GadgetDevice gadget(setup);
    const int status = RunVirtualController(gadget, options, "morvane-gadget");
    std::printf("morvane-gadget: was on %s\n", gadget.Udc().empty() ? "no controller" : gadget.Udc().c_str());
    return status;
}
