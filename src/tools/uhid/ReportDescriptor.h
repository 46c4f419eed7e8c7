#pragma once

#include <cstdint>

// One vendor collection: 64-byte input and output reports without report ids,
// what the controller's boot loader presents. Both virtual controllers give
// exactly this, so the USB one differs from the uhid one only below HID.
inline constexpr uint8_t kControllerReportDescriptor[] = {
    0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
    0x09, 0x01,       // usage 1
    0xA1, 0x01,       // collection (application)
    0x15, 0x00,       //   logical minimum 0
    0x26, 0xFF, 0x00, //   logical maximum 255
    0x75, 0x08,       //   report size 8
    0x95, 0x40,       //   report count 64
    0x09, 0x01,       //   usage 1
    0x81, 0x02,       //   input (data, variable, absolute)
    0x95, 0x40,       //   report count 64
    0x09, 0x01,       //   usage 1
    0x91, 0x02,       //   output (data, variable, absolute)
    0xC0,             // end collection
};

inline constexpr uint16_t kControllerVendorId = 0x3A73;
