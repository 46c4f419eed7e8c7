#include "cli/DeviceWait.h"

#include <poll.h>

bool EventsWaiting(int eventFd)
{
    if (eventFd < 0) return false;
    pollfd entry{eventFd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}
