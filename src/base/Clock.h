#pragma once

#include <atomic>
#include <cstdint>

// Every wait of the program goes through a Clock, so tests and the simulated
// controller can run hundreds of read time-outs in no real time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// Wall-clock time and real sleeps.
class SystemClock final : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    static SystemClock& Instance();
};

// Virtual time: sleeping only moves the hands. Safe to share between threads.
class ManualClock final : public Clock {
public:
    uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(uint32_t ms) override { m_now += ms; }

private:
    std::atomic<uint64_t> m_now{0};
};
