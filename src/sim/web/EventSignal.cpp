#include "sim/EventSignal.h"

// The browser has no descriptor to poll: the events wait in the monitor until
// the page's stand-in controller takes them.
EventSignal::EventSignal() = default;
EventSignal::~EventSignal() = default;

bool EventSignal::Ok() const
{
    return true;
}

void EventSignal::Raise() {}
void EventSignal::Clear() {}
