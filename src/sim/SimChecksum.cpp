#include "sim/SimChecksum.h"

#include <array>

namespace sim {

namespace {

// The CRC of each byte value on its own from a zero register, worked out once at
// compile time from the polynomial, so the soak and the fuzzer pay one lookup a byte.
constexpr std::array<uint16_t, 256> MakeTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        uint16_t reg = static_cast<uint16_t>(value);
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 1u) != 0 ? static_cast<uint16_t>((reg >> 1) ^ 0xA001u) : static_cast<uint16_t>(reg >> 1);
        }
        table[value] = reg;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

} // namespace

uint16_t ModbusCrc(const uint8_t* data, size_t count)
{
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        reg = static_cast<uint16_t>((reg >> 8) ^ kTable[(reg ^ data[i]) & 0xFFu]);
    }
    return reg;
}

uint8_t ByteSum(const uint8_t* data, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += data[i];
    return static_cast<uint8_t>(sum);
}

} // namespace sim
