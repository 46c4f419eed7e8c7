#include "cli/DeviceWait.h"

// No monitor has a descriptor here; the terminal blocks on its window's messages instead.
bool EventsWaiting(int)
{
    return false;
}
