#include "hid/linux/UsbPort.h"

#include "hid/linux/Uevent.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view kHidPhysKey = "HID_PHYS=";
// The bus field of a hid device's name "0003:3A73:710E.0005".
constexpr std::string_view kUsbBus = "0003:";

bool AllDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The kernel names a USB device BUS-PORT[.PORT...]; root hubs are "usbN" and
// interfaces carry ":CONFIG.INTERFACE", so neither matches.
bool IsUsbDeviceName(std::string_view name)
{
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || !AllDigits(name.substr(0, dash))) return false;
    std::string_view ports = name.substr(dash + 1);
    for (;;) {
        const size_t dot = ports.find('.');
        if (!AllDigits(ports.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        ports.remove_prefix(dot + 1);
    }
}

std::string_view LastComponent(std::string_view path)
{
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view UeventValue(std::string_view uevent, std::string_view key)
{
    while (!uevent.empty()) {
        const size_t end = uevent.find('\n');
        const std::string_view line = uevent.substr(0, end);
        if (line.substr(0, key.size()) == key) return line.substr(key.size());
        if (end == std::string_view::npos) break;
        uevent.remove_prefix(end + 1);
    }
    return {};
}


} // namespace

std::string UsbPortFromSysfsPath(std::string_view hidDevicePath)
{
    // A Bluetooth controller sits under its USB dongle; the dongle's port is not its own.
    std::string_view path = hidDevicePath;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (LastComponent(path).substr(0, kUsbBus.size()) != kUsbBus) return {};
    // The nearest USB device above: behind a hub, the device rather than the hub.
    while (!path.empty()) {
        const size_t slash = path.rfind('/');
        if (slash == std::string_view::npos) break;
        path = path.substr(0, slash);
        const std::string_view name = LastComponent(path);
        if (IsUsbDeviceName(name)) return std::string(name);
    }
    return {};
}

std::string PortFromHidPhys(std::string_view phys)
{
    const size_t slash = phys.rfind('/');
    if (slash != std::string_view::npos) {
        const std::string_view last = phys.substr(slash + 1);
        constexpr std::string_view kInput = "input";
        if (last.substr(0, kInput.size()) == kInput && AllDigits(last.substr(kInput.size()))) {
            phys = phys.substr(0, slash);
        }
    }
    return std::string(phys);
}

std::string HidPort(std::string_view hidDevicePath, std::string_view uevent)
{
    std::string port = UsbPortFromSysfsPath(hidDevicePath);
    if (port.empty()) port = PortFromHidPhys(UeventValue(uevent, kHidPhysKey));
    return port;
}

namespace {

// The hid device behind a hidraw node, as its path below the sysfs root; empty when
// it cannot be told.
std::filesystem::path HidDeviceBelowRoot(const std::string& ueventPath, std::string_view sysfsRoot)
{
    if (ueventPath.empty()) return {};
    const std::filesystem::path device = std::filesystem::path(ueventPath).parent_path();
    std::error_code error;
    // class/hidraw/hidrawN/device leads, through links, to the hid device under devices/.
    const std::filesystem::path real = std::filesystem::canonical(device, error);
    if (error) return {};
    // Only the part below the root is the device's: a root of a test's choosing says nothing.
    const std::filesystem::path root = std::filesystem::canonical(std::string(sysfsRoot), error);
    if (error) return {};
    const std::filesystem::path inside = real.lexically_relative(root);
    if (inside.empty() || *inside.begin() == "..") return {};
    return inside;
}

} // namespace

std::string ReadHidrawPort(std::string_view devPath, std::string_view sysfsRoot)
{
    const std::string ueventPath = HidrawUeventPath(devPath, sysfsRoot);
    const std::filesystem::path inside = HidDeviceBelowRoot(ueventPath, sysfsRoot);
    if (inside.empty()) return {};
    std::string uevent;
    ReadSysfsFile(ueventPath, uevent); // unread, the port is told by the path alone
    return HidPort("/" + inside.generic_string(), uevent);
}

std::string ReadHidrawInstance(std::string_view devPath, std::string_view sysfsRoot)
{
    return HidDeviceBelowRoot(HidrawUeventPath(devPath, sysfsRoot), sysfsRoot).filename().string();
}
