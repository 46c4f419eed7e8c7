#include "protocol/BootSession.h"

#include "base/Bytes.h"
#include "diag/Trace.h"
#include "protocol/Checksum.h"

#include <algorithm>
#include <cstring>

int BootSession::SendStandardFrame(const uint8_t* data, uint32_t len, uint32_t address, uint32_t total,
                                   uint16_t cmd, uint16_t params, bool checked)
{
    const uint32_t count = data != nullptr ? std::min(len, kSenderMaxPayload) : 0;
    BootFrame frame;
    frame.cmd = cmd;
    frame.cmd_params = params;
    frame.data_len = static_cast<uint16_t>(count);
    frame.total_len = total;
    frame.address = address;
    frame.payload = data;
    if (checked) frame.data_crc = Crc16(data, static_cast<int>(count));

    uint8_t bytes[kFrameSize];
    frame.Encode(bytes);
    const uint32_t sent = kHeaderSize + count;
    if (!checked) DumpHex(bytes, sent);
    return m_hid.WriteHid(bytes, static_cast<uint8_t>(sent));
}

int BootSession::SendBootFrame(const uint8_t* data, uint32_t len, uint32_t address, uint32_t total, uint16_t cmd,
                               uint16_t params)
{
    return SendStandardFrame(data, len, address, total, cmd, params, false);
}

int BootSession::SendCheckedFrame(const uint8_t* data, uint32_t len, uint32_t address, uint32_t total,
                                  uint16_t cmd, uint16_t params)
{
    return SendStandardFrame(data, len, address, total, cmd, params, true);
}

int BootSession::SendFrameReport(const uint8_t frame[kFrameSize])
{
    return m_hid.WriteHidReport(frame, 0, static_cast<uint8_t>(kFrameSize));
}

bool BootSession::BootQuery(uint8_t code, const uint8_t* data, uint32_t len, uint32_t address, uint32_t total,
                            uint8_t* out, uint32_t outLen, uint32_t waitMs)
{
    SendBootFrame(data, len, address, total, code, 0);
    m_clock.SleepMs(waitMs);
    const uint32_t status = m_hid.ReadHid(m_hid.readbuffer, kReportDataSize);
    switch (CheckBootReply(status, m_hid.readbuffer, code)) {
    case ReplyCheck::kNotAReply:
        return false;
    case ReplyCheck::kHeaderMismatch:
        TraceShortHeaderError(BootReply::Parse(m_hid.readbuffer));
        return false;
    case ReplyCheck::kMatch:
        break;
    }
    const uint32_t copied = std::min(outLen, kReplyMaxPayload);
    if (out != nullptr && copied > 0) std::memcpy(out, m_hid.readbuffer + kReplyPayloadOffset, copied);
    return true;
}

bool BootSession::BootVerifyBlock(uint8_t code, uint32_t total, uint32_t address, uint16_t expectedCrc,
                                  uint32_t waitMs)
{
    uint8_t region[12];
    PutLe32(region, address);
    PutLe32(region + 4, kRegionSize);
    PutLe32(region + 8, 0);
    BootFrame frame;
    frame.cmd = code;
    frame.data_len = sizeof region;
    frame.total_len = total;
    frame.address = address;
    frame.payload = region;
    uint8_t bytes[kFrameSize];
    frame.Encode(bytes);
    SendFrameReport(bytes);
    m_clock.SleepMs(waitMs);

    const uint32_t status = m_hid.ReadHid(m_hid.readbuffer, kReportDataSize);
    const ReplyCheck check = CheckBootReply(status, m_hid.readbuffer, code);
    if (check == ReplyCheck::kNotAReply) return false;
    const BootReply reply = BootReply::Parse(m_hid.readbuffer);
    if (check == ReplyCheck::kHeaderMismatch || reply.address != address) {
        TraceShortHeaderError(reply);
        return false;
    }
    return GetLe16(reply.payload) == expectedCrc;
}

int BootSession::BootEraseFlash(uint32_t address, uint32_t size)
{
    if (SendCheckedFrame(nullptr, 0, address, size, kCmdEraseFlash, 0) == 0) return 0;
    for (int read = 0; read < kEraseReadBudget; ++read) {
        const uint32_t status = m_hid.ReadHid(m_hid.readbuffer, kReportDataSize);
        if (CheckBootReply(status, m_hid.readbuffer, kCmdEraseFlash) == ReplyCheck::kMatch) return 1;
    }
    return 0;
}

int BootSession::AwaitWriteAck(uint8_t code)
{
    for (int read = 0; read < kWriteReadBudget; ++read) {
        const uint32_t status = m_hid.ReadHid(m_hid.readbuffer, kReportDataSize);
        const ReplyCheck check = CheckBootReply(status, m_hid.readbuffer, code);
        if (check == ReplyCheck::kMatch) return 1;
        if (check == ReplyCheck::kHeaderMismatch) {
            TraceLongHeaderError(BootReply::Parse(m_hid.readbuffer));
            DumpHex(m_hid.readbuffer, kReportDataSize);
        }
    }
    return 0;
}

int BootSession::BootWritePacket(const uint8_t* data, uint32_t address, uint32_t len, uint32_t total)
{
    const uint32_t count = std::min(len, kFrameMaxPayload);
    BootFrame frame;
    frame.cmd = kCmdWriteFlash;
    frame.data_len = static_cast<uint16_t>(count);
    frame.data_crc = Crc16(data, static_cast<int>(count));
    frame.total_len = total;
    frame.address = address;
    frame.payload = data;
    uint8_t bytes[kFrameSize];
    frame.Encode(bytes);
    SendFrameReport(bytes);
    return AwaitWriteAck(kCmdWriteFlash);
}

int BootSession::BootWriteStream(const uint8_t* data, uint32_t index, uint32_t sum)
{
    uint8_t bytes[kFrameSize];
    EncodeStreamFrame(data, static_cast<uint8_t>(index), static_cast<uint8_t>(sum), bytes);
    SendFrameReport(bytes);
    return AwaitWriteAck(kCmdWriteStream);
}

bool BootSession::BootSetImageInfo(uint8_t code, const uint8_t* data, uint16_t crc, uint32_t len)
{
    const uint32_t count = std::min(len, kFrameMaxPayload);
    BootFrame frame;
    frame.cmd = code;
    frame.data_len = static_cast<uint16_t>(count);
    frame.data_crc = crc;
    frame.total_len = count;
    frame.payload = data;
    uint8_t bytes[kFrameSize];
    frame.Encode(bytes);
    SendFrameReport(bytes);

    const uint32_t status = m_hid.ReadHid(m_hid.readbuffer, kReportDataSize);
    const ReplyCheck check = CheckBootReply(status, m_hid.readbuffer, code);
    if (check == ReplyCheck::kHeaderMismatch) TraceShortHeaderError(BootReply::Parse(m_hid.readbuffer));
    return check == ReplyCheck::kMatch;
}

int BootSession::ResetGamepad()
{
    m_clock.SleepMs(kResetDelayMs);
    SendBootFrame(nullptr, 0, 0, 0, kCmdResetGamepad, 0);
    const uint32_t status = m_hid.ReadHid(m_hid.readbuffer, kReportDataSize);
    const ReplyCheck check = CheckBootReply(status, m_hid.readbuffer, kCmdResetGamepad);
    if (check == ReplyCheck::kHeaderMismatch) {
        TraceLongHeaderError(BootReply::Parse(m_hid.readbuffer));
        DumpHex(m_hid.readbuffer, kReportDataSize);
    }
    return check == ReplyCheck::kMatch ? 1 : 0;
}
