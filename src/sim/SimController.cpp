#include "sim/SimController.h"

#include "base/Bytes.h"
#include "protocol/BootFrame.h"
#include "protocol/VersionRequest.h"
#include "sim/SimChecksum.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// The boot loader's page: a 47-byte packet, 67 pieces of 60, a 29-byte packet.
constexpr uint8_t kPiecesPerPage = 67;
constexpr uint32_t kClosingOffset = 4067;

// Every byte from `from` to the end of the frame is zero.
bool PaddedWithZeros(const uint8_t* frame, uint32_t from)
{
    for (uint32_t i = from; i < kFrameSize; ++i) {
        if (frame[i] != 0) return false;
    }
    return true;
}

} // namespace

SimController::SimController(Clock& clock, FlashLayout layout)
    : m_clock(clock), m_layout(layout), m_flash(layout.flashSize, 0xFF)
{
    m_versionReply[4] = 100; // v1.00 in the hundredths layout
}

void SimController::Receive(const uint8_t* report, size_t length)
{
    std::vector<std::function<void()>> due;
    uint64_t number = 0;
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
        for (auto it = m_beforeCode.begin(); it != m_beforeCode.end();) {
            if (length > 2 && report[2] == it->first) {
                due.push_back(std::move(it->second));
                it = m_beforeCode.erase(it);
            } else {
                ++it;
            }
        }
        number = m_received++;
    }
    // Outside the lock: an action sets faults through the public calls.
    for (auto& action : due) action();

    std::vector<Pending> replies;
    uint64_t latencyMs = 0;
    bool versionAsked = false;
    {
        std::lock_guard lock(m_mutex);
        // Byte 2 is the command code of every frame the boot loader knows.
        if (m_loseCount > 0 && length > 2 && (m_loseCode == 0 || report[2] == m_loseCode)) {
            --m_loseCount;
            return;
        }
        m_frames.emplace_back(report, report + length);
        m_frameTimes.push_back(m_clock.NowMs());
        if (m_stallAfter == 0) return;
        if (m_stallAfter > 0) --m_stallAfter;
        // Byte 0 is the report id; the boot loader sees the 64 bytes after it.
        if (length < 2) return;
        uint8_t frame[kFrameSize] = {};
        std::memcpy(frame, report + 1, std::min<size_t>(length - 1, kFrameSize));
        m_handled = {};
        versionAsked = frame[0] == kFrameId && (frame[1] == kVersionRequestCode ||
                                                (frame[1] == 0x00 && frame[2] == kVersionRetryCode));
        HandleFrame(frame, length - 1, replies);
        for (Pending& reply : replies) {
            const uint16_t answered = GetLe16(reply.bytes.data() + kReplyFieldCmdParams);
            const bool query = answered == kCmdGetFlashInfo || answered == kCmdSaveHead ||
                               answered == kCmdGetFlashCrc || answered == kCmdSetImageInfo;
            const bool struck = m_queryDelayCode == 0 || answered == m_queryDelayCode;
            if (reply.bytes[1] == kFrameId && query && struck) reply.readyAt += m_queryDelayMs;
        }
        if (LoseAck(number)) replies.clear();
        m_repliesMade += replies.size();
        latencyMs = uint64_t{m_replyLatencyMs} * replies.size();
    }
    // The host's write returns at once on a real bus; taking the round trip here
    // costs the same wall time, since the host reads each reply before it sends on.
    if (latencyMs > 0) m_clock.SleepMs(static_cast<uint32_t>(latencyMs));
    std::lock_guard lock(m_mutex);
    const uint64_t now = m_clock.NowMs();
    if (m_loneStrayLimit > 0 && versionAsked) {
        // One stray alone per version request, many requests in a row, is by every
        // sign the wire gives the controller answering: past the limit it is held back.
        const bool lone = replies.empty() && m_beforeNext.size() == 1;
        m_loneStrays = lone ? m_loneStrays + 1 : 0;
        if (m_loneStrays > m_loneStrayLimit) {
            m_beforeNext.clear();
            m_loneStrays = 0;
        }
    }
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

void SimController::QueueStreamed(uint64_t now)
{
    if (m_streamEveryMs == 0) return;
    // The host's input queue keeps the newest 64; older ones were lost on the way.
    constexpr uint64_t kKept = 64;
    if (m_streamNextAt + kKept * m_streamEveryMs <= now) {
        m_streamNextAt += (now - m_streamNextAt) / m_streamEveryMs * m_streamEveryMs;
        m_streamNextAt -= (kKept - 1) * m_streamEveryMs;
    }
    for (; m_streamNextAt <= now; m_streamNextAt += m_streamEveryMs) {
        Pending pending;
        pending.readyAt = m_streamNextAt;
        pending.bytes = m_streamed;
        auto at = std::find_if(m_replies.begin(), m_replies.end(),
                               [&](const Pending& queued) { return queued.readyAt > pending.readyAt; });
        m_replies.insert(at, pending);
    }
}

void SimController::Enqueue(Pending reply)
{
    if (m_dropCodeCount > 0 && reply.bytes[1] == kFrameId && GetLe16(reply.bytes.data() + kReplyFieldCmdParams) == m_dropCode) {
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
    if (m_shorten > 0) {
        --m_shorten;
        reply.length = m_shortLength;
    }
    if (m_misdirect > 0) {
        --m_misdirect;
        PutLe16(reply.bytes.data() + kReplyFieldCmdParams,
                static_cast<uint16_t>(GetLe16(reply.bytes.data() + kReplyFieldCmdParams) ^ 0x40));
    }
    m_replies.push_back(reply);
    if (m_duplicateCount > 0 && reply.bytes[1] == kFrameId && GetLe16(reply.bytes.data() + kReplyFieldCmdParams) == m_duplicateCode) {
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
    PutLe16(b + kReplyFieldCmd, status);
    PutLe16(b + kReplyFieldCmdParams, code);
    PutLe16(b + kReplyFieldCmdParams + 2, static_cast<uint16_t>(payloadLength));
    PutLe32(b + kReplyFieldAddress, address);
    const uint32_t n = std::min(payloadLength, kReplyMaxPayload);
    if (n > 0 && payload != nullptr) std::memcpy(b + kReplyPayloadOffset, payload, n);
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
        out.push_back(MakeReply(m_refuseCode, GetLe32(frame + kFieldAddress), nullptr, 0, kRefusedStatus));
        return;
    }
    if (frame[1] == kCmdWriteStream) {
        HandleStream(frame, out);
        return;
    }
    if (frame[1] == kVersionRequestCode || (frame[1] == 0x00 && frame[2] == kVersionRetryCode)) {
        if (!m_answerVersion) return;
        Pending reply;
        reply.readyAt = m_clock.NowMs();
        reply.bytes = m_versionReply;
        if (m_disagree) {
            // SplitMix64: the same draws on every platform.
            uint64_t z = (m_disagreeState += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            if (((z ^ (z >> 31)) & 1) != 0) reply.bytes = OtherLayout(m_versionReply);
        }
        // The version request is a query too: a loaded host holds its reply back alike.
        if (m_queryDelayCode == 0 || m_queryDelayCode == kVersionRequestCode) reply.readyAt += m_queryDelayMs;
        out.push_back(reply);
        return;
    }
    if (length < kHeaderSize) return;

    const uint16_t cmd = GetLe16(frame + kFieldCmd);
    const uint16_t params = GetLe16(frame + kFieldCmdParams);
    const uint16_t dataLen = GetLe16(frame + kFieldDataLen);
    const uint16_t dataCrc = GetLe16(frame + kFieldDataCrc);
    const uint32_t total = GetLe32(frame + kFieldTotalLen);
    const uint32_t address = GetLe32(frame + kFieldAddress);
    const uint8_t* payload = frame + kHeaderSize;
    m_handled = {cmd, address};
    if (Strike(m_refusalsAt, m_handled)) {
        out.push_back(MakeReply(cmd, address, nullptr, 0, kRefusedStatus));
        return;
    }
    const auto inFlash = [&](uint32_t at, uint32_t size) {
        return at <= m_flash.size() && size <= m_flash.size() - at;
    };
    const auto refuse = [&] {
        ++m_malformed;
        out.push_back(MakeReply(cmd, address, nullptr, 0, kRefusedStatus));
    };
    // A frame the boot loader cannot read as its command says is refused whole:
    // no parameters are defined, and the payload never runs past the frame.
    if (params != 0 || dataLen > kFrameMaxPayload) return refuse();
    // Frames built whole in a cleared buffer (writes, checksum requests, image
    // information) are zero past their payload; the shared senders' frames are
    // completed by the transport from its staging buffer, so their tail is not ours to judge.
    const bool builtWhole = cmd == kCmdWriteFlash || cmd == kCmdGetFlashCrc || cmd == kCmdSetImageInfo;
    if (builtWhole && !PaddedWithZeros(frame, kHeaderSize + dataLen)) return refuse();
    // Commands without a payload carry nothing in the header's length fields either.
    const auto plainAndEmpty = [&] { return dataLen == 0 && dataCrc == 0 && total == 0 && address == 0; };

    switch (cmd) {
    case kCmdGetFlashInfo: {
        if (!plainAndEmpty()) return refuse();
        uint8_t record[16];
        PutLe32(record, m_layout.startOffset);
        PutLe32(record + 4, m_layout.reserved1);
        PutLe32(record + 8, m_layout.reserved2);
        PutLe32(record + 12, m_layout.eraseUnitSize);
        out.push_back(MakeReply(cmd, 0, record, sizeof record));
        return;
    }
    case kCmdGetFlashCrc: {
        // The region request names the header's address, one page, and a zero word.
        if (dataLen != 12 || dataCrc != 0 || total == 0 || GetLe32(payload) != address ||
            GetLe32(payload + 4) != kPageSize || GetLe32(payload + 8) != 0) {
            return refuse();
        }
        // The area this page belongs to, as its writes must name it.
        m_areaAddress = address;
        m_areaLength = total;
        // Bytes past the end of the flash read as erased.
        uint8_t region[kPageSize];
        std::fill_n(region, kPageSize, uint8_t{0xFF});
        for (uint32_t i = 0; i < kPageSize && address + i < m_flash.size() && address + i >= address; ++i) {
            region[i] = m_flash[address + i];
        }
        uint8_t crc[2];
        PutLe16(crc, ModbusCrc(region, kPageSize));
        uint32_t echoed = address;
        if (m_misaddress > 0) {
            --m_misaddress;
            echoed += 0x1000;
        }
        out.push_back(MakeReply(cmd, echoed, crc, sizeof crc));
        return;
    }
    case kCmdEraseFlash: {
        // Exactly one erase unit, wherever the image puts its pages.
        if (dataLen != 0 || dataCrc != 0xFFFF || total != m_layout.eraseUnitSize || !inFlash(address, total)) {
            return refuse();
        }
        std::fill_n(m_flash.begin() + address, total, 0xFF);
        Pending reply = MakeReply(cmd, address, nullptr, 0);
        reply.readyAt += m_eraseDelayMs;
        out.push_back(reply);
        return;
    }
    case kCmdWriteFlash: {
        // A write names the length of the area it belongs to (an image shorter
        // than a page still has its pages written whole): the length the checksum
        // request for its page named, and for a page's closing packet the length
        // its opening packet named.
        const bool closing = m_pageTotal != 0 && address == m_pageAddress + kClosingOffset;
        const uint32_t page = closing ? m_pageAddress : address;
        bool areaAgrees = total != 0;
        if (m_areaLength != 0 && page == m_areaAddress) areaAgrees = areaAgrees && total == m_areaLength;
        if (closing) areaAgrees = areaAgrees && total == m_pageTotal;
        if (dataLen == 0 || ModbusCrc(payload, dataLen) != dataCrc || !areaAgrees || !inFlash(address, dataLen)) {
            return refuse();
        }
        if (!closing) {
            m_pageAddress = address;
            m_pageTotal = total;
        }
        Program(address, payload, dataLen);
        m_streamBase = address + dataLen;
        out.push_back(MakeReply(cmd, address, nullptr, 0));
        return;
    }
    case kCmdSaveHead:
        if (!plainAndEmpty()) return refuse();
        if (m_ackSaveHead) out.push_back(MakeReply(cmd, 0, nullptr, 0));
        return;
    case kCmdSetImageInfo:
        // One record per image, each 8 bytes; the length is named twice.
        if (dataLen == 0 || dataLen % 8 != 0 || total != dataLen || address != 0 ||
            ModbusCrc(payload, dataLen) != dataCrc) {
            return refuse();
        }
        m_imageInfo.assign(payload, payload + dataLen);
        out.push_back(MakeReply(cmd, 0, nullptr, 0));
        return;
    case kCmdResetGamepad:
        if (!plainAndEmpty()) return refuse();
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
    m_handled = {kCmdWriteStream, address};
    if (Strike(m_refusalsAt, m_handled)) {
        out.push_back(MakeReply(kCmdWriteStream, 0, nullptr, 0, kRefusedStatus));
        return;
    }
    // Pieces fill a page after its first packet; an index past the page's last
    // piece, a wrong sum or a piece past the flash is refused.
    if (index >= kPiecesPerPage || ByteSum(data, kStreamPieceSize) != frame[3] || address > m_flash.size() ||
        kStreamPieceSize > m_flash.size() - address) {
        ++m_malformed;
        out.push_back(MakeReply(kCmdWriteStream, 0, nullptr, 0, kRefusedStatus));
        return;
    }
    Program(address, data, kStreamPieceSize);
    out.push_back(MakeReply(kCmdWriteStream, 0, nullptr, 0));
}

// Caller holds m_mutex. Whether the acknowledgement of the frame just handled,
// numbered `number`, is to be lost.
bool SimController::LoseAck(uint64_t number)
{
    if (m_lostAckFrames.erase(number) > 0) return true;
    return Strike(m_ackLosses, m_handled);
}

bool SimController::Strike(std::vector<Targeted>& faults, const Handled& frame)
{
    for (Targeted& fault : faults) {
        if (fault.count > 0 && fault.code == frame.code && fault.address == frame.address) {
            --fault.count;
            return true;
        }
    }
    return false;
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
        if (m_replies.empty()) m_replies.push_back({now, {}, 0});
        m_replies.front().bytes = tamper.bytes;
        m_replies.front().length = std::min<size_t>(tamper.length, kFrameSize);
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
            QueueStreamed(now);
            if (!m_replies.empty() && m_replies.front().readyAt <= now) {
                const Pending reply = m_replies.front();
                m_replies.pop_front();
                const size_t count = std::min<size_t>(length, reply.length);
                std::memcpy(out, reply.bytes.data(), count);
                restart = m_restartPending && m_replies.empty();
                if (restart) {
                    m_restartPending = false;
                    ++m_restarts;
                }
                if (!restart) return static_cast<int>(count);
            } else {
                if (now >= deadline) return 0;
                uint64_t next = m_replies.empty() ? deadline : std::min(deadline, m_replies.front().readyAt);
                if (m_streamEveryMs > 0) next = std::min(next, m_streamNextAt);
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

std::vector<uint64_t> SimController::FrameTimesMs() const
{
    std::lock_guard lock(m_mutex);
    return m_frameTimes;
}

int SimController::MalformedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_malformed;
}

void SimController::ClearFrames()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_frameTimes.clear();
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

} // namespace sim
