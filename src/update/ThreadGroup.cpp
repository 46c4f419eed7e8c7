#include "update/ThreadGroup.h"

#include "diag/Trace.h"

#include <chrono>
#include <exception>

namespace {

// Told apart from any other starter by its type: its bodies are kept, not started.
struct DeferTo {
    ThreadGroup::Deferred* bodies;
    std::thread operator()(const std::function<void()>&) const { return {}; }
};

} // namespace

void ThreadGroup::Deferred::RunAll()
{
    while (!m_bodies.empty()) {
        std::function<void()> body = std::move(m_bodies.front());
        m_bodies.pop_front();
        body();
    }
}

ThreadGroup::Starter ThreadGroup::DeferredTo(Deferred& bodies)
{
    return DeferTo{&bodies};
}

bool ThreadGroup::Start(std::function<void()> body)
{
    if (const DeferTo* deferred = m_starter.target<DeferTo>()) {
        deferred->bodies->Add(std::move(body));
        return true;
    }
    std::function<void()> counted = [this, body = std::move(body)] {
        body();
        std::lock_guard lock(m_mutex);
        --m_running;
        m_done.notify_all();
    };
    // Held while the thread starts, so a waiter that sees none running finds it kept.
    std::lock_guard lock(m_mutex);
    try {
        m_started.reserve(m_started.size() + 1);
        m_started.push_back(m_starter ? m_starter(std::move(counted)) : std::thread(std::move(counted)));
    } catch (const std::exception& error) {
        Trace("no thread started: %s\n", error.what());
        return false;
    }
    ++m_running;
    return true;
}

void ThreadGroup::JoinAll(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> finished = std::move(m_started);
    m_started.clear();
    // Each has left its body; the join waits only for its last instructions.
    lock.unlock();
    for (std::thread& thread : finished) thread.join();
}

void ThreadGroup::Wait()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
    JoinAll(lock);
}

bool ThreadGroup::WaitFor(uint32_t ms)
{
    std::unique_lock lock(m_mutex);
    if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_running == 0; })) return false;
    JoinAll(lock);
    return true;
}

bool ThreadGroup::WaitOrWake(uint32_t ms)
{
    std::unique_lock lock(m_mutex);
    const auto endsWait = [this] { return m_running == 0 || m_woken; };
    if (ms == kNoBound) {
        m_done.wait(lock, endsWait);
    } else if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), endsWait)) {
        return false;
    }
    m_woken = false;
    if (m_running != 0) return false;
    JoinAll(lock);
    return true;
}

void ThreadGroup::Wake()
{
    std::lock_guard lock(m_mutex);
    m_woken = true;
    m_done.notify_all();
}

bool ThreadGroup::Idle()
{
    std::lock_guard lock(m_mutex);
    return m_running == 0;
}
