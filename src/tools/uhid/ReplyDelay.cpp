/*
 * Queues each reply with the time it is due, never earlier than the one before it, so looking at
 * the front is enough to find the next.
 */
#include "tools/uhid/ReplyDelay.h"

#include <algorithm>

void ReplyDelay::Hold(uint64_t nowMs, const uint8_t* report, size_t length, bool restartAfter)
{
    uint64_t due = nowMs;
    if (m_maxMs > 0 && std::uniform_int_distribution<uint32_t>(1, 100)(m_random) <= m_sharePercent) {
        due += std::uniform_int_distribution<uint32_t>(0, m_maxMs)(m_random);
    }
    // If the last held reply is due at 130 and this one drew 110, it waits until 130.
    if (!m_held.empty()) due = std::max(due, m_held.back().dueMs);
    m_held.push_back({std::vector<uint8_t>(report, report + length), due, restartAfter});
}

std::optional<ReplyDelay::Held> ReplyDelay::TakeDue(uint64_t nowMs)
{
    if (m_held.empty() || m_held.front().dueMs > nowMs) return std::nullopt;
    Held held = std::move(m_held.front());
    m_held.pop_front();
    return held;
}

std::optional<uint64_t> ReplyDelay::DueInMs(uint64_t nowMs) const
{
    if (m_held.empty()) return std::nullopt;
    return m_held.front().dueMs > nowMs ? m_held.front().dueMs - nowMs : 0;
}
