#include "protocol/Checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
