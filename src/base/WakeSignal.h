#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Something to do, raised from any thread and taken by the one thread that waits
// for it; a raise before the wait is not lost.
class WakeSignal {
public:
    void Raise();
    // Whether it was raised since it was last taken; it is taken.
    bool Take();
    // Until it is raised; it is taken.
    void Wait();
    // At most `ms` of real time; true when it was raised, and it is taken.
    bool WaitFor(uint32_t ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_raised;
    bool m_up = false;
};
