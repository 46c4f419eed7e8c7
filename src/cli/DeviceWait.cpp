/*
 * Waits for a condition until a deadline, handling device events between the tests. Readiness is
 * tested before stop and time, so a zero timeout still succeeds when it already holds.
 */
#include "cli/DeviceWait.h"

#include <algorithm>

bool WaitForController(Clock& clock, uint64_t timeoutMs, const ControllerWait& wait)
{
    const uint64_t deadline = clock.NowMs() + timeoutMs;
    while (!wait.ready()) {
        if (wait.stopped && wait.stopped()) return false;
        if (EventsWaiting(wait.eventFd)) {
            wait.onEvents();
            continue;
        }
        const uint64_t now = clock.NowMs();
        if (now >= deadline) return false;
        if (wait.waitEvents) {
            // With 30 ms left this blocks for 30, not 100.
            if (wait.waitEvents(static_cast<uint32_t>(std::min<uint64_t>(kWaitTickMs, deadline - now)))) {
                wait.onEvents();
            }
            continue;
        }
        clock.SleepMs(kWaitTickMs);
        if (wait.eventFd < 0) wait.onEvents();
    }
    return true;
}
