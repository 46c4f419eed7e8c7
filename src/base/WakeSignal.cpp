#include "base/WakeSignal.h"

#include <chrono>
#include <utility>

void WakeSignal::Raise()
{
    {
        std::lock_guard lock(m_mutex);
        m_up = true;
    }
    m_raised.notify_all();
}

bool WakeSignal::Take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_up, false);
}

void WakeSignal::Wait()
{
    std::unique_lock lock(m_mutex);
    m_raised.wait(lock, [this] { return m_up; });
    m_up = false;
}

bool WakeSignal::WaitFor(uint32_t ms)
{
    std::unique_lock lock(m_mutex);
    const bool up = m_raised.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_up; });
    m_up = false;
    return up;
}
