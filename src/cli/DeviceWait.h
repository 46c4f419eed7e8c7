#pragma once

#include "base/Clock.h"

#include <cstdint>
#include <functional>

inline constexpr uint32_t kWaitTickMs = 100;

// Whether the device monitor has events waiting; never blocks.
bool EventsWaiting(int eventFd);

struct ControllerWait {
    int eventFd = -1; // the device monitor's descriptor, looked at once a tick
    // Blocks on a monitor without a descriptor for at most the given slice; true
    // when events wait. Without either, `onEvents` runs every tick.
    std::function<bool(uint32_t)> waitEvents;
    std::function<void()> onEvents; // handles the waiting events, which searches again
    std::function<bool()> ready;
    std::function<bool()> stopped; // a stop was asked: the wait ends unsatisfied
};

// Waits until `ready` holds, `stopped` does, or `timeoutMs` has passed on the clock, looking at the
// monitor once a tick or blocking on it a tick at most. Time comes from the clock
// (and a simulated monitor waits on it), so a test runs the whole bound in no real time.
bool WaitForController(Clock& clock, uint64_t timeoutMs, const ControllerWait& wait);
