#pragma once

#include "base/Clock.h"

#include <cstdint>
#include <functional>

inline constexpr uint32_t kWaitTickMs = 100;

// Whether the device monitor has events waiting; never blocks.
bool EventsWaiting(int eventFd);

struct ControllerWait {
    int eventFd = -1;               // the device monitor; without one, `onEvents` runs every tick
    std::function<void()> onEvents; // handles the waiting events, which searches again
    std::function<bool()> ready;
    std::function<bool()> stopped; // a stop was asked: the wait ends unsatisfied
};

// Waits until `ready` holds, `stopped` does, or `timeoutMs` has passed on the clock, looking at the
// monitor once a tick. Time comes from the clock, so a test runs the whole bound
// in no real time.
bool WaitForController(Clock& clock, uint64_t timeoutMs, const ControllerWait& wait);
