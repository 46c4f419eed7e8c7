#include "sim/EventSignal.h"

// Windows and the browser have no descriptor to poll: the events wait in the
// monitor until its owner takes them (a timer in the window, a wait on the clock
// in the terminal, the page's stand-in controller).
EventSignal::EventSignal() = default;
EventSignal::~EventSignal() = default;

bool EventSignal::Ok() const
{
    return true;
}

void EventSignal::Raise() {}
void EventSignal::Clear() {}
