#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads that are kept and joined by whoever waits for them: a detached thread
// under winpthreads can vanish before it ever runs, and a wait for it then never
// ends.
class ThreadGroup {
public:
    // Starts a thread; std::thread's own when empty. Throws std::system_error, as
    // std::thread does, when none can be had.
    using Starter = std::function<std::thread(std::function<void()>)>;

    explicit ThreadGroup(Starter starter = {}) : m_starter(std::move(starter)) {}

    // For a system with no threads to give (the page's worker, which waits by
    // yielding to the browser instead): bodies kept, in order, until their owner
    // runs them on its one thread once the call that started them has returned,
    // so a body runs after its starter's next steps as a thread's mostly does.
    // Waits do not wait for them.
    class Deferred {
    public:
        void Add(std::function<void()> body) { m_bodies.push_back(std::move(body)); }
        // Every body kept, and those they start meanwhile.
        void RunAll();
        bool Empty() const { return m_bodies.empty(); }

    private:
        std::deque<std::function<void()>> m_bodies;
    };
    static Starter DeferredTo(Deferred& bodies);
    ~ThreadGroup() { Wait(); }
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // False, with a trace line, when no thread could be had: `body` then never runs.
    bool Start(std::function<void()> body);
    // Until none runs; every thread started so far is joined.
    void Wait();
    // The same, bounded; true when none runs.
    bool WaitFor(uint32_t ms);
    // The same, ended early by Wake (false): for a waiter that has other work when
    // something happens and none otherwise. A Wake that came before the wait ends it
    // at once; each Wake ends one wait. kNoBound waits without a bound of its own.
    static constexpr uint32_t kNoBound = UINT32_MAX;
    bool WaitOrWake(uint32_t ms = kNoBound);
    // Any thread, and quick: a device monitor's or a stop's waker.
    void Wake();
    bool Idle();

private:
    // Once `lock` has seen none running: joins every thread started so far.
    void JoinAll(std::unique_lock<std::mutex>& lock);

    Starter m_starter;
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_running = 0;
    bool m_woken = false;
    std::vector<std::thread> m_started; // not yet joined
};
