#include "sim/EventSignal.h"

// Windows has no descriptor to poll: the events wait in the monitor until its
// owner takes them (a timer in the window, each tick in the terminal).
EventSignal::EventSignal() = default;
EventSignal::~EventSignal() = default;

bool EventSignal::Ok() const
{
    return true;
}

void EventSignal::Raise() {}
void EventSignal::Clear() {}
