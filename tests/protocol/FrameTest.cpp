/*
 * Pins the byte layout of boot loader frames in both directions. The sending tests drive a
 * simulated rig and read back 65-byte reports, where the report id comes first and frame byte n is
 * therefore wire byte n + 1; the encoder tests look at the 64-byte frame itself, without that
 * shift. The reply tests run hand-built buffers through the two-stage check and the parser.
 */
#include "protocol/BootFrame.h"
#include "protocol/Checksum.h"

#include "support/SimRig.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// frameOffset counts from the 0x05 that opens the frame, so the 1 added below steps over the
// report id. The low byte comes first.
uint16_t Le16(const std::vector<uint8_t>& wire, size_t frameOffset)
{
    return static_cast<uint16_t>(wire[1 + frameOffset] | (wire[2 + frameOffset] << 8));
}

uint32_t Le32(const std::vector<uint8_t>& wire, size_t frameOffset)
{
    return Le16(wire, frameOffset) | (static_cast<uint32_t>(Le16(wire, frameOffset + 2)) << 16);
}

TEST(BootFrame, EmptyFramesAndTheirTrace)
{
    SimRig rig;
    // Leave a mark past byte 17 to see how much of the frame the transport got.
    const std::vector<uint8_t> marker(64, 0xEE);
    rig.hid.WriteHid(marker.data(), 64);

    ASSERT_NE(rig.boot.SendBootFrame(nullptr, 0, 0x1000, 0x2000, 0xC1, 0), 0);
    ASSERT_NE(rig.boot.SendCheckedFrame(nullptr, 0, 0x3000, 4096, 4, 0), 0);

    const auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 3u);
    const auto& plain = frames[1];
    const std::vector<uint8_t> plainHead = {0x00, 0x05, 0xC1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 18), plainHead);
    // The plain frame hands over just its 17 header bytes, so wire bytes 18 to 64 still hold the
    // 0xEE of the marker report. Padding sent along with it would show up here.
    for (size_t i = 18; i < 65; ++i) EXPECT_EQ(plain[i], 0xEE) << i;

    const auto& checked = frames[2];
    EXPECT_EQ(Le16(checked, 1), 4);
    EXPECT_EQ(Le16(checked, 5), 0);      // data_len
    EXPECT_EQ(Le16(checked, 7), 0xFFFF); // data_crc of nothing
    EXPECT_EQ(Le32(checked, 9), 4096u);
    EXPECT_EQ(Le32(checked, 13), 0x3000u);

    // Only the plain frame is traced: 17 bytes, then a line end.
    const auto texts = rig.trace.Texts();
    ASSERT_EQ(texts.size(), 18u);
    EXPECT_EQ(texts[0], "05 ");
    EXPECT_EQ(texts[1], "C1 ");
    // The trace leaves out the report id: entry 10 is frame byte 10, the second byte of the
    // little-endian 0x2000.
    EXPECT_EQ(texts[10], "20 ");
    EXPECT_EQ(texts[17], "\n");
}

TEST(BootFrame, LongPayloadIsCutTo46)
{
    SimRig rig;
    std::vector<uint8_t> payload(50);
    std::iota(payload.begin(), payload.end(), uint8_t{1});
    rig.boot.SendCheckedFrame(payload.data(), 50, 0, 0, 0xC4, 0);

    const auto wire = rig.Frames().at(0);
    EXPECT_EQ(Le16(wire, 5), 46);
    EXPECT_EQ(Le16(wire, 7), Crc16(payload.data(), 46));
    // Payload byte i holds i + 1, so the last one kept, index 45, reads 46.
    EXPECT_EQ(wire[1 + 17 + 45], 46);
    EXPECT_EQ(wire[1 + 17 + 46], 0); // byte 63 of the frame: padding, not payload byte 47
}

TEST(BootFrame, PacketFillsTheFrameOrPadsIt)
{
    std::vector<uint8_t> data(47, 0x5A);
    uint8_t out[64];
    BootFrame frame;
    frame.cmd = kCmdWriteFlash;
    frame.data_len = 47;
    frame.payload = data.data();
    frame.Encode(out);
    EXPECT_EQ(out[63], 0x5A);

    // out still holds 0x5A up to byte 63 from the first call, so the zeros expected below must
    // come from Encode itself. The 29 bytes end at 17 + 28 = 45.
    frame.data_len = 29;
    frame.Encode(out);
    EXPECT_EQ(out[45], 0x5A);
    for (int i = 46; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
}

TEST(BootFrame, StreamFrameLayout)
{
    std::vector<uint8_t> data(60);
    std::iota(data.begin(), data.end(), uint8_t{100});
    uint8_t out[64];
    EncodeStreamFrame(data.data(), 66, Sum8(data.data(), 60), out);
    EXPECT_EQ(out[0], 0x05);
    EXPECT_EQ(out[1], 0x0B);
    EXPECT_EQ(out[2], 66);
    EXPECT_EQ(out[3], Sum8(data.data(), 60));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out + 4));
}

TEST(BootReply, TwoStageCheck)
{
    struct Case {
        const char* name;
        uint32_t status;
        std::vector<std::pair<int, uint8_t>> bytes;
        ReplyCheck expected;
    };
    const Case cases[] = {
        {"match", 0, {}, ReplyCheck::kMatch},
        {"read timed out", kReadTimeout, {}, ReplyCheck::kNotAReply},
        {"byte 0 not zero", 0, {{0, 0x01}}, ReplyCheck::kNotAReply},
        {"byte 1 not 0x05", 0, {{1, 0x06}}, ReplyCheck::kNotAReply},
        {"nonzero cmd", 0, {{2, 0x01}}, ReplyCheck::kHeaderMismatch},
        {"nonzero cmd high byte", 0, {{3, 0x01}}, ReplyCheck::kHeaderMismatch},
        {"answers another command", 0, {{4, 0xC1}}, ReplyCheck::kHeaderMismatch},
        {"params high byte set", 0, {{5, 0x01}}, ReplyCheck::kHeaderMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This buffer passes both stages, and each case spoils at most one byte of it. A failed
        // read or a wrong byte 0 or 1 means no reply at all; bytes 2 to 5 belong to the second
        // stage, which wants cmd zero and the echoed command equal to 0xC3.
        uint8_t reply[64] = {0x00, 0x05, 0x00, 0x00, 0xC3, 0x00};
        for (auto [offset, value] : c.bytes) reply[offset] = value;
        EXPECT_EQ(CheckBootReply(c.status, reply, 0xC3), c.expected);
    }
}

TEST(BootReply, FieldsAreLittleEndian)
{
    uint8_t reply[64] = {0x00, 0x05, 0x02, 0x01, 0xC3, 0x00};
    // The address starts at byte 14: 00 30 01 00 reads as 0x013000. The payload starts at byte 18.
    reply[14] = 0x00;
    reply[15] = 0x30;
    reply[16] = 0x01;
    reply[18] = 0x37;
    reply[19] = 0x4B;
    const BootReply parsed = BootReply::Parse(reply);
    EXPECT_EQ(parsed.cmd, 0x0102);
    EXPECT_EQ(parsed.cmd_params, 0xC3);
    EXPECT_EQ(parsed.address, 0x013000u);
    EXPECT_EQ(parsed.payload[0] | (parsed.payload[1] << 8), 0x4B37);
}

TEST(DumpHex, UpperCaseBytesThenLineEnd)
{
    TraceCapture trace;
    const uint8_t bytes[] = {0x0A, 0xBC, 0x00};
    DumpHex(bytes, 3);
    EXPECT_EQ(trace.Texts(), (std::vector<std::string>{"0A ", "BC ", "00 ", "\n"}));
}

} // namespace
