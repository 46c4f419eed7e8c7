// The controller's settings and faults, set by tests, the soak, the fuzz targets
// and the --sim-* options; each takes the controller's lock and changes one thing.
#include "sim/SimController.h"

#include "base/Bytes.h"
#include "protocol/BootFrame.h"

#include <algorithm>
#include <utility>

namespace sim {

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

void SimController::ShortenNextReplies(int count, size_t bytes)
{
    std::lock_guard lock(m_mutex);
    m_shorten = count;
    m_shortLength = std::min<size_t>(bytes, kFrameSize);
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

Report SimController::MakeStray(Stray kind) const
{
    std::lock_guard lock(m_mutex);
    const bool whole = (m_versionReply[7] & 0xF0) == 0x80;
    Report stray{};
    switch (kind) {
    case Stray::kUnknown:
        for (size_t i = 0; i < stray.size(); ++i) stray[i] = static_cast<uint8_t>(0x5B + 37 * i);
        stray[7] = whole ? 0x02 : 0x84;
        break;
    case Stray::kUnknownCode:
        stray = MakeReply(0x33, 0, nullptr, 0).bytes;
        break;
    case Stray::kGarbledAck:
        stray = MakeReply(kCmdWriteFlash, 0, nullptr, 0).bytes;
        stray[1] = 0xEE;
        break;
    case Stray::kOtherLayout:
        stray = OtherLayout(m_versionReply);
        break;
    }
    return stray;
}

Report SimController::OtherLayout(const Report& reply)
{
    Report other{};
    if ((reply[7] & 0xF0) == 0x80) {
        other[4] = reply[6];
    } else {
        other[6] = reply[4];
        other[7] = 0x80;
    }
    return other;
}

void SimController::SendStraysBefore(uint64_t report, int count, Stray kind)
{
    for (int i = 0; i < count; ++i) SendStrayBefore(report + static_cast<uint64_t>(i), kind);
}

void SimController::StreamReports(const Report& report, uint32_t everyMs)
{
    std::lock_guard lock(m_mutex);
    m_streamed = report;
    m_streamEveryMs = everyMs;
    m_streamNextAt = m_clock.NowMs() + everyMs;
}

void SimController::DisagreeAtRandom(uint64_t seed)
{
    std::lock_guard lock(m_mutex);
    m_disagree = true;
    m_disagreeState = seed;
}

void SimController::SendStrayBefore(uint64_t report, Stray kind)
{
    AtReport(report, [this, kind] { SendBeforeNextReply(MakeStray(kind)); });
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

void SimController::SetQueryDelayMs(uint32_t ms, uint8_t code)
{
    std::lock_guard lock(m_mutex);
    m_queryDelayMs = ms;
    m_queryDelayCode = code;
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

void SimController::LimitLoneStrays(int limit)
{
    std::lock_guard lock(m_mutex);
    m_loneStrayLimit = limit;
}

void SimController::AtReport(uint64_t report, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_scheduled.emplace_back(m_received + report, std::move(action));
}

void SimController::BeforeFrameOf(uint8_t code, std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    m_beforeCode.emplace_back(code, std::move(action));
}

void SimController::LoseAckOfReport(uint64_t report)
{
    std::lock_guard lock(m_mutex);
    m_lostAckFrames.insert(m_received + report);
}

void SimController::LoseAcksOf(uint8_t code, uint32_t address, int count)
{
    std::lock_guard lock(m_mutex);
    m_ackLosses.push_back({code, address, count});
}

void SimController::RefuseAt(uint8_t code, uint32_t address, int count)
{
    std::lock_guard lock(m_mutex);
    m_refusalsAt.push_back({code, address, count});
}

} // namespace sim
