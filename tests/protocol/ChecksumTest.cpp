#include "protocol/Checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The definition, one bit at a time, to hold the table-driven form to.
uint16_t BitwiseCrc16(const std::vector<uint8_t>& data)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

const uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(Crc16, KnownValues)
{
    const std::string digits = "123456789";
    EXPECT_EQ(Crc16(Bytes(digits), 9), 0x4B37);
    // A classic read-holding-registers request; its checksum goes out as C5 CD.
    const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(Crc16(request, 6), 0xCDC5);
    EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
    EXPECT_EQ(Crc16(request, -1), 0xFFFF);
}

TEST(Crc16, AgreesWithTheBitwiseDefinitionOnRandomData)
{
    std::mt19937 random(20261216);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(random() % 4097);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        ASSERT_EQ(Crc16(data.data(), static_cast<int>(data.size())), BitwiseCrc16(data)) << "size " << data.size();
    }
    // Every byte value, so each table entry is used at least once.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    EXPECT_EQ(Crc16(all.data(), 256), BitwiseCrc16(all));
}

TEST(Crc16, AnErasedPageIsNotAFixedPoint)
{
    // Pages of 0xFF and of 0x00 must not share a checksum, or an erased page
    // would pass for a zero-filled one.
    const std::vector<uint8_t> erased(4096, 0xFF);
    const std::vector<uint8_t> zeros(4096, 0x00);
    EXPECT_NE(Crc16(erased.data(), 4096), Crc16(zeros.data(), 4096));
}

TEST(Sum8, WrapsAndTakesCountAs16Bits)
{
    const std::vector<uint8_t> data(60, 0x11);
    EXPECT_EQ(Sum8(data.data(), 60), static_cast<uint8_t>(60 * 0x11));
    EXPECT_EQ(Sum8(data.data(), 0), 0);
    const uint8_t one[] = {0x7F};
    EXPECT_EQ(Sum8(one, 0x10001), 0x7F);
}

} // namespace
