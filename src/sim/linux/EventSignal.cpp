/*
 * Makes a flag out of a non-blocking eventfd: Raise adds 1 to its counter, which makes the
 * descriptor readable, and Clear reads it back to 0 however many raises came before.
 */
#include "sim/EventSignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

EventSignal::EventSignal() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

EventSignal::~EventSignal()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool EventSignal::Ok() const
{
    return m_fd >= 0;
}

void EventSignal::Raise()
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

void EventSignal::Clear()
{
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
}
