#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Pure helpers for the sysfs and udev side of the hidraw backend, kept apart so
// they can be checked with plain strings.

// Reads the ids from a hid device's uevent text, from its line
// HID_ID=<bus>:<vendor>:<product> in hex. False when the line is missing or malformed.
bool ParseHidIdFromUevent(std::string_view uevent, uint16_t& vendorId, uint16_t& productId);

// The same with the bus type too (3 USB, 5 Bluetooth, 0x18 I2C, 0x1C SPI, ...).
bool ParseHidIdFromUevent(std::string_view uevent, uint32_t& bus, uint16_t& vendorId, uint16_t& productId);

// One hidraw node, with the ids of the hid device behind it.
struct HidrawNode {
    std::string path; // /dev/hidrawN
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// The hidraw nodes in sysfs at `sysfsRoot` of devices on the buses a HID library
// serves (USB, Bluetooth, I2C, SPI), in the order udev lists them (by the device's
// sysfs path). A node whose hid device tells no ids (one being taken away) is left out.
std::vector<HidrawNode> ListHidrawNodes(std::string_view sysfsRoot);

// The uevent file of the hid device behind the hidraw node `devPath` (/dev/hidrawN)
// with sysfs at `sysfsRoot`; empty when `devPath` names no hidraw node.
std::string HidrawUeventPath(std::string_view devPath, std::string_view sysfsRoot);

// A small sysfs file whole, into `text`; false when it cannot be opened or read. Never
// throws: a device being taken away fails its reads ("No such device").
bool ReadSysfsFile(const std::string& path, std::string& text);

// Everything `read` gives until its end (0), into `text`: `read` returns what it
// copied, or -1 with errno set. An interrupted read is asked again; any other failure,
// even after part was read, is false with `text` empty, since a part is no answer.
bool ReadWhole(const std::function<long(char* buffer, size_t capacity)>& read, std::string& text);

// The ids of the hid device behind a hidraw node, read from sysfs.
bool ReadHidrawIds(std::string_view devPath, std::string_view sysfsRoot, uint16_t& vendorId,
                   uint16_t& productId);

// The device-change codes one udev action stands for; none for an action that
// neither adds nor removes a node.
std::vector<uint32_t> DeviceEventsForAction(std::string_view action);
