#include "cli/DeviceWait.h"

// No monitor has a descriptor here; the wait asks the monitor every tick instead.
bool EventsWaiting(int)
{
    return false;
}
