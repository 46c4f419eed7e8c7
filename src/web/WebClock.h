#pragma once

#include "base/Clock.h"

// The browser's time. A sleep yields the worker to the browser's loop (a timer,
// awaited through Asyncify), so reports and messages keep arriving meanwhile;
// SystemClock's sleep would spin and hold every event back.
class WebClock final : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint32_t ms) override;
};
