#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

// Holds replies of the virtual controller back by a drawn 0..max ms, as a busy
// host, a hub or an emulator would, so the program meets replies later than one
// read's time-out: every reply, or a drawn share of them (a long run of updates
// then stays short). Replies keep their order: none leaves before the one ahead
// of it.
class ReplyDelay {
public:
    struct Held {
        std::vector<uint8_t> report;
        uint64_t dueMs = 0;
        bool restartAfter = false; // the controller leaves once this one is out
    };

    ReplyDelay(uint32_t maxMs, uint32_t seed, uint32_t sharePercent = 100)
        : m_maxMs(maxMs), m_sharePercent(sharePercent), m_random(seed)
    {
    }

    void Hold(uint64_t nowMs, const uint8_t* report, size_t length, bool restartAfter);
    // The first held reply when its time has come.
    std::optional<Held> TakeDue(uint64_t nowMs);
    // How long until the first held reply is due; nullopt when none is held.
    std::optional<uint64_t> DueInMs(uint64_t nowMs) const;
    bool Empty() const { return m_held.empty(); }

private:
    uint32_t m_maxMs;
    uint32_t m_sharePercent;
    std::mt19937 m_random;
    std::deque<Held> m_held;
};
