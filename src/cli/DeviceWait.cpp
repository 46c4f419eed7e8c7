#include "cli/DeviceWait.h"

bool WaitForController(Clock& clock, uint64_t timeoutMs, const ControllerWait& wait)
{
    const uint64_t deadline = clock.NowMs() + timeoutMs;
    while (!wait.ready()) {
        if (wait.stopped && wait.stopped()) return false;
        if (EventsWaiting(wait.eventFd)) {
            wait.onEvents();
            continue;
        }
        if (clock.NowMs() >= deadline) return false;
        clock.SleepMs(kWaitTickMs);
        if (wait.eventFd < 0) wait.onEvents();
    }
    return true;
}
