#pragma once

#include <cstdint>

// Controllers we accept; every other HID interface is passed over.
struct DeviceTableEntry {
    uint16_t vendorId;
    uint16_t productId;
    uint32_t latchMarker; // what the search latch g_lastPid records for this kind
};

inline constexpr uint16_t kVendorId = 0x3A73;
inline constexpr uint16_t kProduct710C = 0x710C;
inline constexpr uint16_t kProduct710E = 0x710E;

// The 0x710C marker is 0x7109 on purpose: it is what earlier releases stored.
inline constexpr DeviceTableEntry kDeviceTable[] = {
    {kVendorId, kProduct710C, 0x7109},
    {kVendorId, kProduct710E, 0x710E},
};

inline const DeviceTableEntry* FindDeviceTableEntry(uint16_t vendorId, uint16_t productId)
{
    for (const DeviceTableEntry& entry : kDeviceTable) {
        if (entry.vendorId == vendorId && entry.productId == productId) return &entry;
    }
    return nullptr;
}
