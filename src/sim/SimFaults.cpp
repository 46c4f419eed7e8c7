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
