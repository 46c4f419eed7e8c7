#include "protocol/Checksum.h"

uint16_t Crc16(const uint8_t* data, int count)
{
    static constexpr uint16_t kTable[2] = {0x0000, 0xA001};
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < count; ++i) {
        uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc >> 1) ^ kTable[(crc ^ byte) & 1]);
            byte = static_cast<uint8_t>(byte >> 1);
        }
    }
    return crc;
}

uint8_t Sum8(const uint8_t* data, uint32_t count)
{
    const uint16_t n = static_cast<uint16_t>(count);
    uint8_t sum = 0;
    for (uint16_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}
