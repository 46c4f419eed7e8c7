#pragma once

#include <cstddef>
#include <cstdint>

// The version request a controller in normal mode answers with its firmware
// version: 0x05 0x21 in a 64-byte report, and the shorter retry sent after a
// read that got nothing.

inline constexpr uint8_t kVersionRequestCode = 0x21;
inline constexpr uint8_t kVersionRetryCode = 0x1D;
// A length byte 5, then the packet 00 1D 01 00 00.
inline constexpr uint8_t kVersionRetryFrame[6] = {0x05, 0x00, kVersionRetryCode, 0x01, 0x00, 0x00};
// Byte 7 carries the reply's layout: a shorter report cannot be read as one.
inline constexpr size_t kVersionReplyMinLength = 8;
