#include "sim/SimController.h"

#include "base/Bytes.h"
#include "protocol/BootFrame.h"
#include "protocol/Checksum.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr uint8_t kVersionRequest = 0x21;
constexpr uint8_t kVersionRetry = 0x1D;

} // namespace

SimController::SimController(Clock& clock, FlashLayout layout)
    : m_clock(clock), m_layout(layout), m_flash(layout.flashSize, 0xFF)
{
    m_versionReply[4] = 100; // v1.00 in the hundredths layout
}

void SimController::Receive(const uint8_t* report, size_t length)
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_scheduled.begin(); it != m_scheduled.end();) {
            if (it->first <= m_received) {
                due.push_back(std::move(it->second));
                it = m_scheduled.erase(it);
            } else {
                ++it;
            }
        }
        ++m_received;
    }
    // Outside the lock: an action sets faults through the public calls.
    for (auto& action : due) action();

    std::vector<Pending> replies;
    uint64_t latencyMs = 0;
    {
        std::lock_guard lock(m_mutex);
        // Byte 2 is the command code of every frame the boot loader knows.
        if (m_loseCount > 0 && length > 2 && (m_loseCode == 0 || report[2] == m_loseCode)) {
            --m_loseCount;
            return;
        }
        m_frames.emplace_back(report, report + length);
        if (m_stallAfter == 0) return;
        if (m_stallAfter > 0) --m_stallAfter;
        // Byte 0 is the report id; the boot loader sees the 64 bytes after it.
        if (length < 2) return;
        uint8_t frame[kFrameSize] = {};
        std::memcpy(frame, report + 1, std::min<size_t>(length - 1, kFrameSize));
        HandleFrame(frame, length - 1, replies);
        m_repliesMade += replies.size();
        latencyMs = uint64_t{m_replyLatencyMs} * replies.size();
    }
    // The host's write returns at once on a real bus; taking the round trip here
    // costs the same wall time, since the host reads each reply before it sends on.
    if (latencyMs > 0) m_clock.SleepMs(static_cast<uint32_t>(latencyMs));
    std::lock_guard lock(m_mutex);
    const uint64_t now = m_clock.NowMs();
    for (const Report& early : m_beforeNext) {
        Pending pending;
        pending.readyAt = now;
        pending.bytes = early;
        m_replies.push_back(pending);
    }
    m_beforeNext.clear();
    for (Pending& reply : replies) {
        reply.readyAt = std::max(reply.readyAt, now);
        Enqueue(reply);
    }
}

void SimController::SetReplyLatencyMs(uint32_t ms)
{
    std::lock_guard lock(m_mutex);
    m_replyLatencyMs = ms;
}

uint64_t SimController::RepliesMade() const
{
    std::lock_guard lock(m_mutex);
    return m_repliesMade;
}

void SimController::Enqueue(Pending reply)
{
    if (m_dropCodeCount > 0 && reply.bytes[1] == kFrameId && GetLe16(reply.bytes.data() + 4) == m_dropCode) {
        --m_dropCodeCount;
        return;
    }
    if (m_drop > 0) {
        --m_drop;
        return;
    }
    if (m_garble > 0) {
        --m_garble;
        reply.bytes[1] = 0xEE;
    }
    if (m_misdirect > 0) {
        --m_misdirect;
        PutLe16(reply.bytes.data() + 4, static_cast<uint16_t>(GetLe16(reply.bytes.data() + 4) ^ 0x40));
    }
    m_replies.push_back(reply);
    if (m_duplicateCount > 0 && reply.bytes[1] == kFrameId && GetLe16(reply.bytes.data() + 4) == m_duplicateCode) {
        --m_duplicateCount;
        m_replies.push_back(reply);
    }
}

SimController::Pending SimController::MakeReply(uint16_t code, uint32_t address, const uint8_t* payload,
                                                uint32_t payloadLength, uint16_t status) const
{
    Pending reply;
    reply.readyAt = m_clock.NowMs();
    uint8_t* b = reply.bytes.data();
    b[0] = 0x00;
    b[1] = kFrameId;
    PutLe16(b + 2, status);
    PutLe16(b + 4, code);
    PutLe16(b + 6, static_cast<uint16_t>(payloadLength));
    PutLe32(b + 14, address);
    const uint32_t n = std::min(payloadLength, kReplyMaxPayload);
    if (n > 0) std::memcpy(b + kReplyPayloadOffset, payload, n);
    return reply;
}

void SimController::Program(uint32_t address, const uint8_t* data, uint32_t length)
{
    if (!m_writesStick) return;
    for (uint32_t i = 0; i < length; ++i) m_flash[address + i] &= data[i];
}

void SimController::HandleFrame(const uint8_t* frame, size_t length, std::vector<Pending>& out)
{
    if (frame[0] != kFrameId) return;
    if (m_refuseCount > 0 && frame[1] == m_refuseCode) {
        --m_refuseCount;
        out.push_back(MakeReply(m_refuseCode, GetLe32(frame + 13), nullptr, 0, kRefusedStatus));
        return;
    }
    if (frame[1] == kCmdWriteStream) {
        HandleStream(frame, out);
        return;
    }
    if (frame[1] == kVersionRequest || (frame[1] == 0x00 && frame[2] == kVersionRetry)) {
        if (!m_answerVersion) return;
        Pending reply;
        reply.readyAt = m_clock.NowMs();
        reply.bytes = m_versionReply;
        out.push_back(reply);
        return;
    }
    if (length < kHeaderSize) return;

    const uint16_t cmd = GetLe16(frame + 1);
    const uint16_t dataLen = GetLe16(frame + 5);
    const uint16_t dataCrc = GetLe16(frame + 7);
    const uint32_t address = GetLe32(frame + 13);
    const uint8_t* payload = frame + kHeaderSize;
    const uint32_t payloadLen = std::min<uint32_t>(dataLen, kFrameMaxPayload);
    const auto inFlash = [&](uint32_t at, uint32_t size) {
        return at <= m_flash.size() && size <= m_flash.size() - at;
    };
    const auto refuse = [&] { out.push_back(MakeReply(cmd, address, nullptr, 0, kRefusedStatus)); };

    switch (cmd) {
    case kCmdGetFlashInfo: {
        uint8_t record[16];
        PutLe32(record, m_layout.startOffset);
        PutLe32(record + 4, m_layout.reserved1);
        PutLe32(record + 8, m_layout.reserved2);
        PutLe32(record + 12, m_layout.eraseUnitSize);
        out.push_back(MakeReply(cmd, 0, record, sizeof record));
        return;
    }
    case kCmdGetFlashCrc: {
        const uint32_t regionLen = GetLe32(payload + 4);
        // Bytes past the end of the flash read as erased.
        std::vector<uint8_t> region(regionLen, 0xFF);
        for (uint32_t i = 0; i < regionLen && address + i < m_flash.size() && address + i >= address; ++i) {
            region[i] = m_flash[address + i];
        }
        uint8_t crc[2];
        PutLe16(crc, Crc16(region.data(), static_cast<int>(region.size())));
        uint32_t echoed = address;
        if (m_misaddress > 0) {
            --m_misaddress;
            echoed += 0x1000;
        }
        out.push_back(MakeReply(cmd, echoed, crc, sizeof crc));
        return;
    }
    case kCmdEraseFlash: {
        const uint32_t size = GetLe32(frame + 9);
        if (dataCrc != 0xFFFF || !inFlash(address, size)) return refuse();
        std::fill_n(m_flash.begin() + address, size, 0xFF);
        Pending reply = MakeReply(cmd, address, nullptr, 0);
        reply.readyAt += m_eraseDelayMs;
        out.push_back(reply);
        return;
    }
    case kCmdWriteFlash: {
        if (dataLen > kFrameMaxPayload || Crc16(payload, dataLen) != dataCrc || !inFlash(address, dataLen)) {
            return refuse();
        }
        Program(address, payload, dataLen);
        m_streamBase = address + dataLen;
        out.push_back(MakeReply(cmd, address, nullptr, 0));
        return;
    }
    case kCmdSaveHead:
        m_headSaved = true;
        if (m_ackSaveHead) out.push_back(MakeReply(cmd, 0, nullptr, 0));
        return;
    case kCmdSetImageInfo:
        if (Crc16(payload, static_cast<int>(payloadLen)) != dataCrc) return refuse();
        m_imageInfo.assign(payload, payload + payloadLen);
        out.push_back(MakeReply(cmd, 0, nullptr, 0));
        return;
    case kCmdResetGamepad:
        m_restartPending = true;
        out.push_back(MakeReply(cmd, 0, nullptr, 0));
        return;
    default:
        return; // unknown commands go unanswered
    }
}

void SimController::HandleStream(const uint8_t* frame, std::vector<Pending>& out)
{
    const uint8_t index = frame[2];
    const uint8_t* data = frame + 4;
    const uint32_t address = m_streamBase + index * kStreamPieceSize;
    if (Sum8(data, kStreamPieceSize) != frame[3] || address > m_flash.size() ||
        kStreamPieceSize > m_flash.size() - address) {
        out.push_back(MakeReply(kCmdWriteStream, 0, nullptr, 0, kRefusedStatus));
        return;
    }
    Program(address, data, kStreamPieceSize);
    out.push_back(MakeReply(kCmdWriteStream, 0, nullptr, 0));
}

// Caller holds m_mutex.
void SimController::ApplyTamper(const ReadTamper& tamper)
{
    const uint64_t now = m_clock.NowMs();
    switch (tamper.kind) {
    case ReadTamper::Kind::kDeliver:
        break;
    case ReadTamper::Kind::kDrop:
        if (!m_replies.empty()) m_replies.pop_front();
        break;
    case ReadTamper::Kind::kDelay:
        if (!m_replies.empty()) m_replies.front().readyAt = std::max(m_replies.front().readyAt, now) + tamper.delayMs;
        break;
    case ReadTamper::Kind::kReplace:
        if (m_replies.empty()) {
            m_replies.push_back({now, tamper.bytes});
        } else {
            m_replies.front().bytes = tamper.bytes;
        }
        break;
    }
}

int SimController::Deliver(uint8_t* out, size_t length, uint32_t timeoutMs)
{
    const uint64_t deadline = m_clock.NowMs() + timeoutMs;
    {
        std::lock_guard lock(m_mutex);
        if (m_readTamper) ApplyTamper(m_readTamper());
    }
    for (;;) {
        bool restart = false;
        uint64_t wait = 0;
        {
            std::lock_guard lock(m_mutex);
            const uint64_t now = m_clock.NowMs();
            if (!m_replies.empty() && m_replies.front().readyAt <= now) {
                const Pending reply = m_replies.front();
                m_replies.pop_front();
                std::memcpy(out, reply.bytes.data(), std::min<size_t>(length, reply.bytes.size()));
                restart = m_restartPending && m_replies.empty();
                if (restart) {
                    m_restartPending = false;
                    m_headSaved = false;
                    ++m_restarts;
                }
                if (!restart) return static_cast<int>(std::min<size_t>(length, reply.bytes.size()));
            } else {
                if (now >= deadline) return 0;
                const uint64_t next = m_replies.empty() ? deadline : std::min(deadline, m_replies.front().readyAt);
                wait = next - now;
            }
        }
        if (restart) {
            if (m_onRestart) m_onRestart();
            return static_cast<int>(std::min<size_t>(length, kFrameSize));
        }
        m_clock.SleepMs(static_cast<uint32_t>(wait));
    }
}

std::vector<std::vector<uint8_t>> SimController::Frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void SimController::ClearFrames()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
}

std::vector<uint8_t> SimController::Flash() const
{
    std::lock_guard lock(m_mutex);
    return m_flash;
}

void SimController::LoadFlash(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard lock(m_mutex);
    if (address >= m_flash.size()) return;
    const size_t count = std::min(bytes.size(), m_flash.size() - address);
    std::copy_n(bytes.begin(), count, m_flash.begin() + address);
}

std::vector<uint8_t> SimController::ImageInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_imageInfo;
}

bool SimController::HeadSaved() const
{
    std::lock_guard lock(m_mutex);
    return m_headSaved;
}

int SimController::RestartCount() const
{
    std::lock_guard lock(m_mutex);
    return m_restarts;
}

size_t SimController::PendingReplies() const
{
    std::lock_guard lock(m_mutex);
    return m_replies.size();
}

FlashLayout SimController::Layout() const
{
    std::lock_guard lock(m_mutex);
    return m_layout;
}

void SimController::SetLayout(const FlashLayout& layout)
{
    std::lock_guard lock(m_mutex);
    m_layout = layout;
    m_flash.resize(layout.flashSize, 0xFF);
}

void SimController::SetVersionReply(const Report& reply)
{
    std::lock_guard lock(m_mutex);
    m_versionReply = reply;
}

void SimController::DropNextReplies(int count)
{
    std::lock_guard lock(m_mutex);
    m_drop = count;
}

void SimController::DropRepliesTo(uint8_t code, int count)
{
    std::lock_guard lock(m_mutex);
    m_dropCode = code;
    m_dropCodeCount = count;
}

void SimController::GarbleNextReplies(int count)
{
    std::lock_guard lock(m_mutex);
    m_garble = count;
}

void SimController::MisdirectNextReplies(int count)
{
    std::lock_guard lock(m_mutex);
    m_misdirect = count;
}

void SimController::MisaddressNextReplies(int count)
{
    std::lock_guard lock(m_mutex);
    m_misaddress = count;
}

void SimController::QueueLeftoverReply(uint8_t code)
{
    std::lock_guard lock(m_mutex);
    m_beforeNext.push_back(MakeReply(code, 0, nullptr, 0).bytes);
}

void SimController::SendBeforeNextReply(const Report& report)
{
    std::lock_guard lock(m_mutex);
    m_beforeNext.push_back(report);
}

void SimController::QueueRawReport(const Report& report)
{
    std::lock_guard lock(m_mutex);
    Pending pending;
    pending.readyAt = m_clock.NowMs();
    pending.bytes = report;
    m_replies.push_back(pending);
}

void SimController::DuplicateRepliesTo(uint8_t code, int count)
{
    std::lock_guard lock(m_mutex);
    m_duplicateCode = code;
    m_duplicateCount = count;
}

void SimController::SetEraseDelayMs(uint32_t ms)
{
    std::lock_guard lock(m_mutex);
    m_eraseDelayMs = ms;
}

void SimController::StallAfterFrames(int frames)
{
    std::lock_guard lock(m_mutex);
    m_stallAfter = frames;
}

void SimController::SetWritesStick(bool stick)
{
    std::lock_guard lock(m_mutex);
    m_writesStick = stick;
}

void SimController::SetAckSaveHead(bool ack)
{
    std::lock_guard lock(m_mutex);
    m_ackSaveHead = ack;
}

void SimController::RefuseNext(uint8_t code, int count)
{
    std::lock_guard lock(m_mutex);
    m_refuseCode = code;
    m_refuseCount = count;
}

void SimController::LoseNextRequests(uint8_t code, int count)
{
    std::lock_guard lock(m_mutex);
    m_loseCode = code;
    m_loseCount = count;
}

void SimController::SetAnswerVersion(bool answer)
{
    std::lock_guard lock(m_mutex);
    m_answerVersion = answer;
}

void SimController::SetReadTamper(std::function<ReadTamper()> tamper)
{
    std::lock_guard lock(m_mutex);
    m_readTamper = std::move(tamper);
}

void SimController::AtReport(uint64_t report, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_scheduled.emplace_back(m_received + report, std::move(action));
}

} // namespace sim
