#pragma once

#include "cli/StationService.h"

#include <mutex>
#include <string>
#include <vector>

// What a station told its service manager, in order ("READY confirmed 0, …",
// "STATUS …", "STOPPING …"; the watchdog's turns counted apart), and its records.
class RecordingService final : public StationService {
public:
    struct Record {
        std::string message;
        int priority = -1;
        std::vector<RecordField> fields;
    };

    void Ready(const std::string& status) override { Note("READY " + status); }
    void Status(const std::string& status) override { Note("STATUS " + status); }
    void Alive() override
    {
        std::lock_guard lock(m_mutex);
        ++m_alive;
    }
    void Stopping(const std::string& status) override { Note("STOPPING " + status); }
    void Record(const std::string& message, int priority, const std::vector<RecordField>& fields) override
    {
        std::lock_guard lock(m_mutex);
        m_records.push_back({message, priority, fields});
    }

    std::vector<std::string> Told() const
    {
        std::lock_guard lock(m_mutex);
        return m_told;
    }
    std::vector<struct Record> Records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    size_t AliveCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_alive;
    }

private:
    void Note(std::string what)
    {
        std::lock_guard lock(m_mutex);
        m_told.push_back(std::move(what));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_told;
    std::vector<struct Record> m_records;
    size_t m_alive = 0;
};
