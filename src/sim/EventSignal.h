#pragma once

// Lets a poller learn that a simulated monitor has events waiting. Where the
// system has pollable descriptors it is one; elsewhere Fd() is -1 and the
// monitor's owner asks for events on its own schedule.
class EventSignal {
public:
    EventSignal();
    ~EventSignal();
    EventSignal(const EventSignal&) = delete;
    EventSignal& operator=(const EventSignal&) = delete;

    bool Ok() const;
    int Fd() const { return m_fd; }
    void Raise();
    void Clear();

private:
    int m_fd = -1;
};
