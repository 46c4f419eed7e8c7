#pragma once

#include <cstddef>
#include <cstdint>

// The controller's own checksums, written apart from the program's so that a
// fault in the program's cannot agree with itself on both ends of the link.

namespace sim {

// CRC-16/MODBUS: start 0xFFFF, reflected polynomial 0xA001, no final inversion.
uint16_t ModbusCrc(const uint8_t* data, size_t count);

// The bytes added up modulo 256.
uint8_t ByteSum(const uint8_t* data, size_t count);

} // namespace sim
