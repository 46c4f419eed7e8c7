#pragma once

#include "diag/Trace.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Collects every trace report while alive.
class TraceCapture {
public:
    TraceCapture()
    {
        SetTraceSink([this](std::string_view report) {
            std::lock_guard lock(m_mutex);
            m_reports.emplace_back(report);
        });
    }
    ~TraceCapture() { SetTraceSink({}); }

    std::vector<std::string> Reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    // The reports with the "file(line) : atlTraceGeneral - " tag taken off; plain lines unchanged.
    std::vector<std::string> Texts() const
    {
        static constexpr std::string_view kTag = " : atlTraceGeneral - ";
        std::vector<std::string> texts;
        for (const std::string& report : Reports()) {
            const size_t at = report.find(kTag);
            texts.push_back(at == std::string::npos ? report : report.substr(at + kTag.size()));
        }
        return texts;
    }

    // All texts run together, as a reader of the debugger output sees them.
    std::string Joined() const
    {
        std::string all;
        for (const std::string& text : Texts()) all += text;
        return all;
    }

    size_t Count(std::string_view text) const
    {
        const auto texts = Texts();
        return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
    }

    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_reports.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_reports;
};
