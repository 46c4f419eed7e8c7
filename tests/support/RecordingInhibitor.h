#pragma once

#include "update/Inhibitor.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Records each hold taken and let go, on which thread, and what the test wanted
// noted at that moment (the frames the controller had received, say). With a
// refusal set it gives no hold, as a machine without logind does.
class RecordingInhibitor final : public Inhibitor {
public:
    struct Event {
        bool taken; // false: let go
        std::thread::id thread;
        size_t note;
    };

    // Asked at each take and release, outside the recorder's lock.
    std::function<size_t()> noteAt;
    std::string refusal;

    Taken Take(const std::string& who, const std::string& why) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_who = who;
            m_why = why;
            ++m_asked;
        }
        if (!refusal.empty()) return {nullptr, refusal};
        Record(true);
        return {std::make_unique<RecordedHold>(*this), {}};
    }

    std::vector<Event> Events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    size_t Asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }
    size_t Held() const
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    size_t MostHeld() const
    {
        std::lock_guard lock(m_mutex);
        return m_mostHeld;
    }
    std::string Who() const
    {
        std::lock_guard lock(m_mutex);
        return m_who;
    }
    std::string Why() const
    {
        std::lock_guard lock(m_mutex);
        return m_why;
    }

private:
    class RecordedHold final : public Hold {
    public:
        explicit RecordedHold(RecordingInhibitor& owner) : m_owner(owner) {}
        ~RecordedHold() override { m_owner.Record(false); }

    private:
        RecordingInhibitor& m_owner;
    };

    void Record(bool taken)
    {
        const size_t note = noteAt ? noteAt() : 0;
        std::lock_guard lock(m_mutex);
        m_events.push_back({taken, std::this_thread::get_id(), note});
        m_held = taken ? m_held + 1 : m_held - 1;
        m_mostHeld = std::max(m_mostHeld, m_held);
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    size_t m_asked = 0;
    size_t m_held = 0;
    size_t m_mostHeld = 0;
    std::string m_who;
    std::string m_why;
};
