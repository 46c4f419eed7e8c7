#pragma once

#include <string>
#include <string_view>

// Where a hidraw node's device is plugged in, from sysfs: pure helpers checked
// with plain strings, and the one reader that feeds them.

// The USB device a hid device's sysfs path lies under, by its sysfs name
// ("1-2.3": bus 1, port 3 of the hub on port 2), which stays when the device
// restarts on the same port. Empty when the hid device is not on the USB bus
// (uhid, Bluetooth, I2C) or no USB device is above it.
std::string UsbPortFromSysfsPath(std::string_view hidDevicePath);

// The port in a HID_PHYS value ("usb-0000:00:14.0-2/input0"): the value
// without its "/inputN", so the interfaces of one device share one port.
std::string PortFromHidPhys(std::string_view phys);

// The port of the hid device at `hidDevicePath` whose uevent text is `uevent`:
// its USB device's name, else its HID_PHYS; empty when neither tells.
std::string HidPort(std::string_view hidDevicePath, std::string_view uevent);

// The port of the hid device behind the hidraw node `devPath` (/dev/hidrawN)
// with sysfs at `sysfsRoot`; empty when it cannot be told.
std::string ReadHidrawPort(std::string_view devPath, std::string_view sysfsRoot);

// The sysfs name of the hid device behind the hidraw node `devPath`
// ("0003:3A73:710E.0005"): the kernel numbers each one it makes, so a device
// plugged in again on the same node has a new name. Empty when it cannot be told.
std::string ReadHidrawInstance(std::string_view devPath, std::string_view sysfsRoot);
