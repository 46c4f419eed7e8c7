#include "protocol/BootSession.h"

#include "base/Bytes.h"
#include "diag/Trace.h"
#include "protocol/Checksum.h"

#include <algorithm>
#include <cstring>

int BootSession::SendStandardFrame(const uint8_t* data, uint32_t len, uint32_t address, uint32_t total,
                                   uint16_t cmd, uint16_t params, bool checked)
{
    // Longer data is cut, not split: a len of 100 sends 46 bytes, and the caller has to send the
    // rest.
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
    // Leaves out the zero padding: 17 for a bare command, 63 with a full payload.
    const uint32_t sent = kHeaderSize + count;
    // Only the form without a checksum is dumped; its data_crc stays 0.
    if (!checked) DumpHex(bytes, sent);
    return NoteWrite(m_hid.WriteHid(bytes, static_cast<uint8_t>(sent)));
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
    return NoteWrite(m_hid.WriteHidReport(frame, 0, static_cast<uint8_t>(kFrameSize)));
}

void BootSession::ResetLink()
{
    // m_stopRequested is left set, so a stop already seen still holds back commands after a reset.
    m_link = Link::kOk;
    m_silentReads = 0;
    m_eraseRefused = false;
}

bool BootSession::Stopping()
{
    // Once a stop is seen the callback is not asked again, so it cannot be taken back. An unset
    // callback counts as no stop.
    if (!m_stopRequested && !(m_stopAsked && m_stopAsked())) return false;
    m_stopRequested = true;
    // A link already gone or silent keeps that cause. The change of state also makes the trace
    // line appear once, not at every later command.
    if (m_link == Link::kOk) {
        m_link = Link::kStopped;
        Trace("stop asked: no further command is sent\n");
    }
    return true;
}

int BootSession::NoteWrite(int written)
{
    // Zero bytes written means the device is gone. AwaitReply then does no reads, which is why
    // several callers can ignore a sender's result.
    if (written == 0) m_link = Link::kGone;
    return written;
}

uint32_t BootSession::ReadReply()
{
    const uint32_t status = m_hid.ReadHid(m_hid.readbuffer, kReportDataSize);
    m_lastReadStatus = status;
    if (status == kReadOk) {
        m_silentReads = 0;
    } else if (status == kReadTimeout) {
        // Counts across commands, not per command: only a report that arrives or ResetLink sets it
        // back to 0.
        ++m_silentReads;
    } else {
        m_link = Link::kGone;
    }
    return status;
}

void BootSession::NoteSilence()
{
    // Tested against the write budget whichever command was waiting, so short waits that all time
    // out add up to silence. A stop or a lost device is not overwritten.
    if (m_link == Link::kOk && m_silentReads >= kWriteReadBudget) m_link = Link::kSilent;
}

void BootSession::DropStaleReplies(const DroppedReport& show)
{
    // AwaitReply matches mainly on the command code, so a repeated acknowledgement of one write
    // would pass for the answer to the next. The limit keeps a device that reports without pause
    // from holding the loop.
    for (int dropped = 0; dropped < kStaleDropLimit; ++dropped) {
        const uint32_t status = m_hid.PollHid(m_hid.readbuffer, kReportDataSize);
        if (status != kReadOk) {
            // A time-out just means that nothing is queued; any other failure marks the device as
            // gone.
            if (status != kReadTimeout) m_link = Link::kGone;
            return;
        }
        // Something arrived: the controller is not silent.
        m_silentReads = 0;
        Trace("dropped a stale report: ");
        DumpHex(m_hid.readbuffer, kReportDataSize);
        if (show) show(m_hid.readbuffer, m_hid.LastReadLength());
    }
}

BootSession::Answer BootSession::AwaitReply(const ReplyWait& wait)
{
    // The budget counts reads, not replies, so time-outs and foreign reports use it up too.
    for (int read = 0; read < wait.budget && m_link != Link::kGone; ++read) {
        const uint32_t status = ReadReply();
        const ReplyCheck check = CheckBootReply(status, m_hid.readbuffer, wait.code);
        if (check == ReplyCheck::kNotAReply) continue;
        const BootReply reply = BootReply::Parse(m_hid.readbuffer);
        // The code alone is not enough when checkAddress is set: a reply with cmd 0 for address
        // 0x1000 is a kMatch, yet foreign while 0x2000 is awaited. The right code with a non-zero
        // cmd is ours but no match, which is a refusal.
        const bool ours = reply.cmd_params == wait.code && (!wait.checkAddress || reply.address == wait.address);
        if (ours && check == ReplyCheck::kMatch) return Answer::kTaken;
        if (ours && wait.refusalEnds) {
            TraceShortHeaderError(reply);
            return Answer::kRefused;
        }
        // A late reply to an earlier command, or one it repeated: not this command's answer.
        switch (wait.foreign) {
        case Foreign::kQuiet:
            break;
        case Foreign::kShortLine:
            TraceShortHeaderError(reply);
            DumpHex(m_hid.readbuffer, kReportDataSize);
            break;
        case Foreign::kLongLineAndDump:
            TraceLongHeaderError(reply);
            DumpHex(m_hid.readbuffer, kReportDataSize);
            break;
        }
    }
    // Reached when the budget is spent or the device is gone; NoteSilence leaves the second case
    // as it is.
    if (wait.silenceIsTheLinks) NoteSilence();
    return Answer::kNone;
}

bool BootSession::BootQuery(uint8_t code, const uint8_t* data, uint32_t len, uint32_t address, uint32_t total,
                            uint8_t* out, uint32_t outLen, uint32_t waitMs)
{
    if (Stopping()) return false;
    DropStaleReplies();
    SendBootFrame(data, len, address, total, code, 0);
    m_clock.SleepMs(waitMs);
    ReplyWait wait;
    wait.code = code;
    // A save-head acknowledgement can go missing from a controller that did
    // commit; the head pages' checksums asked next tell whether it is still there.
    wait.silenceIsTheLinks = code != kCmdSaveHead;
    if (AwaitReply(wait) != Answer::kTaken) return false;
    // At most 46 bytes from offset 18, which ends at byte 64 of the report.
    const uint32_t copied = std::min(outLen, kReplyMaxPayload);
    if (out != nullptr && copied > 0) std::memcpy(out, m_hid.readbuffer + kReplyPayloadOffset, copied);
    return true;
}

bool BootSession::BootVerifyBlock(uint8_t code, uint32_t total, uint32_t address, uint16_t expectedCrc,
                                  uint32_t waitMs)
{
    if (Stopping()) return false;
    // Three little-endian words: start, length and zero. For address 0x2000 the bytes are 00 20 00
    // 00, 00 10 00 00, 00 00 00 00. The length is fixed, so a larger area is verified page by
    // page.
    uint8_t region[12];
    PutLe32(region, address);
    PutLe32(region + 4, kPageSize);
    PutLe32(region + 8, 0);
    BootFrame frame;
    frame.cmd = code;
    frame.data_len = sizeof region;
    frame.total_len = total;
    frame.address = address;
    frame.payload = region;
    uint8_t bytes[kFrameSize];
    frame.Encode(bytes);
    DropStaleReplies();
    SendFrameReport(bytes);
    m_clock.SleepMs(waitMs);

    ReplyWait wait;
    wait.code = code;
    // Checks of successive pages share one code, so a late reply for the previous page would
    // otherwise be compared with this page's checksum.
    wait.checkAddress = true;
    wait.address = address;
    if (AwaitReply(wait) != Answer::kTaken) return false;
    // A reply cut before its checksum is an answer that verifies nothing.
    if (m_hid.LastReadLength() < kReplyPayloadOffset + 2) {
        Trace("checksum reply cut short: %u bytes\n", static_cast<unsigned>(m_hid.LastReadLength()));
        return false;
    }
    // False therefore stands for a different checksum as well as for a stop, a refusal or no
    // reply.
    return GetLe16(m_hid.readbuffer + kReplyPayloadOffset) == expectedCrc;
}

int BootSession::BootEraseFlash(uint32_t address, uint32_t size)
{
    // Cleared before the stop test, so a refusal of an earlier erase is not reported for one that
    // was never sent.
    m_eraseRefused = false;
    if (Stopping()) return 0;
    DropStaleReplies();
    // No payload goes along; the size to erase travels in the total length field.
    if (SendCheckedFrame(nullptr, 0, address, size, kCmdEraseFlash, 0) == 0) return 0;
    ReplyWait wait;
    wait.code = kCmdEraseFlash;
    wait.budget = kEraseReadBudget;
    wait.foreign = Foreign::kQuiet;
    const Answer answer = AwaitReply(wait);
    // Refusal and silence both return 0; this flag is what tells them apart.
    m_eraseRefused = answer == Answer::kRefused;
    return answer == Answer::kTaken ? 1 : 0;
}

int BootSession::AwaitWriteAck(uint8_t code)
{
    ReplyWait wait;
    wait.code = code;
    wait.foreign = Foreign::kLongLineAndDump;
    // As writes always have: a refusal is traced like any other report and the
    // budget is waited out (the page writer then sends a refused piece again).
    wait.refusalEnds = false;
    return AwaitReply(wait) == Answer::kTaken ? 1 : 0;
}

int BootSession::BootWritePacket(const uint8_t* data, uint32_t address, uint32_t len, uint32_t total)
{
    if (Stopping()) return 0;
    // The checksum and data_len below cover just the bytes that fit: with a len of 100, the first
    // 47.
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
    DropStaleReplies();
    SendFrameReport(bytes);
    return AwaitWriteAck(kCmdWriteFlash);
}

int BootSession::BootWriteStream(const uint8_t* data, uint32_t index, uint32_t sum)
{
    if (Stopping()) return 0;
    uint8_t bytes[kFrameSize];
    // Index and sum keep only their low 8 bits, so index 256 goes out as 0. The frame carries no
    // address, and data must hold a full 60 bytes.
    EncodeStreamFrame(data, static_cast<uint8_t>(index), static_cast<uint8_t>(sum), bytes);
    DropStaleReplies();
    SendFrameReport(bytes);
    return AwaitWriteAck(kCmdWriteStream);
}

bool BootSession::BootSetImageInfo(uint8_t code, const uint8_t* data, uint16_t crc, uint32_t len)
{
    if (Stopping()) return false;
    const uint32_t count = std::min(len, kFrameMaxPayload);
    BootFrame frame;
    frame.cmd = code;
    frame.data_len = static_cast<uint16_t>(count);
    // Taken from the caller as given and not computed over count, unlike in BootWritePacket.
    frame.data_crc = crc;
    frame.total_len = count;
    frame.payload = data;
    uint8_t bytes[kFrameSize];
    frame.Encode(bytes);
    DropStaleReplies();
    SendFrameReport(bytes);
    ReplyWait wait;
    wait.code = code;
    return AwaitReply(wait) == Answer::kTaken;
}

int BootSession::ResetGamepad()
{
    // Checked before the delay only: a stop asked while it runs would leave a
    // verified controller in its boot loader for want of the last frame.
    if (Stopping()) {
        // The restart held back is the stop's doing, whatever the link showed before
        // (an image information that went unanswered leaves it silent).
        if (m_link != Link::kGone) m_link = Link::kStopped;
        return 0;
    }
    m_clock.SleepMs(kResetDelayMs);
    DropStaleReplies();
    SendBootFrame(nullptr, 0, 0, 0, kCmdResetGamepad, 0);
    ReplyWait wait;
    wait.code = kCmdResetGamepad;
    wait.foreign = Foreign::kLongLineAndDump;
    return AwaitReply(wait) == Answer::kTaken ? 1 : 0;
}
