#include "protocol/Checksum.h"

#include <array>
#include <cstddef>

namespace {

// The checksum of every page was most of the host's work in a whole update
// when computed a bit at a time; eight bytes per step through eight tables
// ("slicing") does the same arithmetic with a few lookups per byte.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables()
{
    CrcTables tables{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc >> 1) ^ ((crc & 1) != 0 ? 0xA001 : 0));
        tables[0][byte] = crc;
    }
    // tables[k][b]: the effect of byte b followed by k zero bytes.
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            const uint16_t previous = tables[k - 1][byte];
            tables[k][byte] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFFu]);
        }
    }
    return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

} // namespace

uint16_t Crc16(const uint8_t* data, int count)
{
    uint16_t crc = 0xFFFF;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* p = data + i;
        crc = static_cast<uint16_t>(kCrc[7][(p[0] ^ crc) & 0xFFu] ^ kCrc[6][p[1] ^ (crc >> 8)] ^ kCrc[5][p[2]] ^
                                    kCrc[4][p[3]] ^ kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]]);
    }
    for (; i < count; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc[0][(crc ^ data[i]) & 0xFFu]);
    return crc;
}

uint8_t Sum8(const uint8_t* data, uint32_t count)
{
    const uint16_t n = static_cast<uint16_t>(count);
    uint8_t sum = 0;
    for (uint16_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}
