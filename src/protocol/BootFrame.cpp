/*
 * Turns boot-loader commands into 64-byte frames and reads the replies, without touching a device
 * or keeping state. Encode writes the general header and payload; EncodeStreamFrame writes a
 * compact form with no length or address. In the other direction CheckBootReply tests the lead
 * bytes before it compares the parsed header with the expected code, while IsBootLoaderReply
 * accepts any of the known codes.
 */
#include "protocol/BootFrame.h"

#include "base/Bytes.h"
#include "diag/Trace.h"

#include <algorithm>
#include <cstring>

void BootFrame::Encode(uint8_t out[kFrameSize]) const
{
    // Callers pass uninitialised arrays, so what the payload does not cover must be cleared here
    // to go out as zeros.
    std::memset(out, 0, kFrameSize);
    out[0] = kFrameId;
    PutLe16(out + kFieldCmd, cmd);
    PutLe16(out + kFieldCmdParams, cmd_params);
    PutLe16(out + kFieldDataLen, data_len);
    PutLe16(out + kFieldDataCrc, data_crc);
    PutLe32(out + kFieldTotalLen, total_len);
    PutLe32(out + kFieldAddress, address);
    if (payload != nullptr) {
        std::memcpy(out + kHeaderSize, payload, std::min<uint32_t>(data_len, kFrameMaxPayload));
    }
}

void EncodeStreamFrame(const uint8_t* data, uint8_t index, uint8_t sum, uint8_t out[kFrameSize])
{
    out[0] = kFrameId;
    out[1] = kCmdWriteStream;
    out[2] = index;
    out[3] = sum;
    // Fills the frame exactly, 4 + 60 = 64, so nothing needs clearing first. It reads 60 bytes
    // whatever the caller has, so a shorter last piece must be padded beforehand.
    std::memcpy(out + 4, data, kStreamPieceSize);
}

BootReply BootReply::Parse(const uint8_t reply[kFrameSize])
{
    BootReply parsed;
    parsed.lead = reply[0];
    parsed.frame_id = reply[1];
    parsed.cmd = GetLe16(reply + kReplyFieldCmd);
    parsed.cmd_params = GetLe16(reply + kReplyFieldCmdParams);
    parsed.address = GetLe32(reply + kReplyFieldAddress);
    // Points into the caller's buffer; the next read into that buffer changes what it shows.
    parsed.payload = reply + kReplyPayloadOffset;
    return parsed;
}

ReplyCheck CheckBootReply(uint32_t readStatus, const uint8_t reply[kFrameSize], uint8_t code)
{
    if (readStatus != 0 || reply[0] != 0x00 || reply[1] != kFrameId) return ReplyCheck::kNotAReply;
    const BootReply parsed = BootReply::Parse(reply);
    // A non-zero cmd with the right code also lands here; BootSession's AwaitReply tells that
    // refusal from a reply to another command by comparing the code again.
    if (parsed.cmd != 0 || parsed.cmd_params != code) return ReplyCheck::kHeaderMismatch;
    return ReplyCheck::kMatch;
}

bool IsBootLoaderReply(const uint8_t reply[kFrameSize])
{
    if (reply[0] != 0x00 || reply[1] != kFrameId) return false;
    switch (BootReply::Parse(reply).cmd_params) {
    case kCmdWriteFlash:
    case kCmdEraseFlash:
    case kCmdResetGamepad:
    case kCmdWriteStream:
    case kCmdGetFlashInfo:
    case kCmdSaveHead:
    case kCmdGetFlashCrc:
    case kCmdSetImageInfo:
        return true;
    default:
        return false;
    }
}

void DumpHex(const uint8_t* data, uint32_t count)
{
    const uint16_t n = static_cast<uint16_t>(count);
    for (uint16_t i = 0; i < n; ++i) Trace("%02X ", data[i]);
    Trace("\n");
}

void TraceShortHeaderError(const BootReply& reply)
{
    Trace("---------header_ptr cmd 0x%x cmd_params 0x%x ---------- error\r\n", reply.cmd, reply.cmd_params);
}

void TraceLongHeaderError(const BootReply& reply)
{
    Trace("-------------------------------------------header_ptr cmd 0x%x cmd_params 0x%x "
          "----------------------------------- error\r\n",
          reply.cmd, reply.cmd_params);
}
