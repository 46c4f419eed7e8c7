#pragma once

#include <cstdint>

// The boot loader takes one 64-byte command frame per output report and answers
// each with one 64-byte input report.

inline constexpr uint8_t kFrameId = 0x05;
inline constexpr uint32_t kFrameSize = 64;
inline constexpr uint32_t kHeaderSize = 17;       // frame id + 16-byte header
inline constexpr uint32_t kSenderMaxPayload = 46; // what the shared senders carry
inline constexpr uint32_t kFrameMaxPayload = 47;  // what fills a frame to its last byte
inline constexpr uint32_t kStreamPieceSize = 60;
// The flash's erase unit: what the update compares, erases, writes and checks at a time.
inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kReplyPayloadOffset = 18;
inline constexpr uint32_t kReplyMaxPayload = 46;

// Where the header's fields lie in a standard frame (after the frame id).
inline constexpr uint32_t kFieldCmd = 1;
inline constexpr uint32_t kFieldCmdParams = 3;
inline constexpr uint32_t kFieldDataLen = 5;
inline constexpr uint32_t kFieldDataCrc = 7;
inline constexpr uint32_t kFieldTotalLen = 9;
inline constexpr uint32_t kFieldAddress = 13;

// Where a reply's fields lie: its header starts one byte later than a request's.
inline constexpr uint32_t kReplyFieldCmd = 2;
inline constexpr uint32_t kReplyFieldCmdParams = 4;
inline constexpr uint32_t kReplyFieldAddress = 14;

// Command codes.
enum : uint8_t {
    kCmdWriteFlash = 0x03,
    kCmdEraseFlash = 0x04,
    kCmdResetGamepad = 0x07,
    kCmdWriteStream = 0x0B,
    kCmdGetFlashInfo = 0xC1,
    kCmdSaveHead = 0xC2,
    kCmdGetFlashCrc = 0xC3,
    kCmdSetImageInfo = 0xC4,
};

// The standard frame: 0x05, then the header (cmd, cmd_params, data_len, data_crc,
// total_len, address), the payload at 17, zero padding.
struct BootFrame {
    uint16_t cmd = 0;
    uint16_t cmd_params = 0;
    uint16_t data_len = 0;
    uint16_t data_crc = 0;
    uint32_t total_len = 0;
    uint32_t address = 0;
    const uint8_t* payload = nullptr; // data_len bytes; none when null

    // Writes all 64 bytes; a payload past the frame's end is cut at byte 63.
    void Encode(uint8_t out[kFrameSize]) const;
};

// The compact code-11 frame: 0x05 0x0B index sum, then 60 data bytes.
void EncodeStreamFrame(const uint8_t* data, uint8_t index, uint8_t sum, uint8_t out[kFrameSize]);

// What the reply check needs from the 64 bytes of a reply.
struct BootReply {
    uint8_t lead = 0;     // byte 0, must be 0x00
    uint8_t frame_id = 0; // byte 1, must be 0x05
    uint16_t cmd = 0;     // must be 0
    uint16_t cmd_params = 0; // the code answered
    uint32_t address = 0;
    const uint8_t* payload = nullptr; // at offset 18

    static BootReply Parse(const uint8_t reply[kFrameSize]);
};

enum class ReplyCheck {
    kNotAReply,      // read failed, or bytes 0-1 are not 00 05: ignored silently
    kHeaderMismatch, // a boot-loader reply, but for another command: traced
    kMatch,
};

// The two-stage reply test: first the read status and the lead bytes, then the header.
ReplyCheck CheckBootReply(uint32_t readStatus, const uint8_t reply[kFrameSize], uint8_t code);

// True for a report laid out as the boot loader's answer to one of its commands
// (00 05, then a header naming a command code), whatever its status: such a
// report is a late or repeated reply, never an answer to anything else.
bool IsBootLoaderReply(const uint8_t reply[kFrameSize]);

// Traces "%02X " per byte, then "\n"; one trace report each.
void DumpHex(const uint8_t* data, uint32_t count);

// The header error lines.
void TraceShortHeaderError(const BootReply& reply);
void TraceLongHeaderError(const BootReply& reply);
