#pragma once

#include <cstdint>

// CRC-16/MODBUS: init 0xFFFF, reflected polynomial 0xA001, no final XOR.
// A count of 0 or less gives 0xFFFF.
uint16_t Crc16(const uint8_t* data, int count);

// Sum of the bytes modulo 256; the count is taken as 16 bits.
uint8_t Sum8(const uint8_t* data, uint32_t count);
