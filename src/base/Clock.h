#pragma once

#include "base/WakeSignal.h"

#include <atomic>
#include <cstdint>

// Every wait of the program goes through a Clock, so tests and the simulated
// controller can run hundreds of read time-outs in no real time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // Sleeps up to `ms`, or less once `wake` is raised from another thread (it is then
    // taken). Virtual time moves on by the whole sleep unless it was raised already:
    // nothing that runs on it can raise it meanwhile except the sleeper's own doing.
    virtual void SleepUnlessRaised(WakeSignal& wake, uint32_t ms)
    {
        if (!wake.Take()) SleepMs(ms);
    }
};

// Wall-clock time and real sleeps.
class SystemClock final : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
    void SleepUnlessRaised(WakeSignal& wake, uint32_t ms) override { wake.WaitFor(ms); }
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
