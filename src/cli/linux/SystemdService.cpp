#include "cli/linux/SystemdService.h"

#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <sys/uio.h>
#include <time.h>

namespace {

uint64_t NowUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// A status is one line of the protocol: a line end in it would start another assignment.
std::string OneLine(std::string text)
{
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

void Notify(const std::string& state)
{
    // Outside a service there is no socket, and this is no error.
    (void)sd_notify(0, state.c_str());
}

} // namespace

SystemdService::SystemdService()
{
    // Only where the watchdog is meant for this very process (WATCHDOG_PID).
    uint64_t us = 0;
    if (sd_watchdog_enabled(0, &us) > 0) m_watchdogUs = us;
}

void SystemdService::Ready(const std::string& status)
{
    Notify("READY=1\nSTATUS=" + OneLine(status));
}

void SystemdService::Status(const std::string& status)
{
    Notify("STATUS=" + OneLine(status));
}

void SystemdService::Alive()
{
    if (m_watchdogUs == 0) return;
    // A quarter of the period: a late turn of a loaded machine still keeps it.
    const uint64_t now = NowUs();
    if (m_aliveTold && now - m_lastAliveUs < m_watchdogUs / 4) return;
    m_aliveTold = true;
    m_lastAliveUs = now;
    Notify("WATCHDOG=1");
}

void SystemdService::Stopping(const std::string& status)
{
    Notify("STOPPING=1\nSTATUS=" + OneLine(status));
}

void SystemdService::Record(const std::string& message, int priority, const std::vector<RecordField>& fields)
{
    std::vector<std::string> items;
    items.reserve(fields.size() + 4);
    items.push_back(std::string("MESSAGE_ID=") + kVisitMessageId);
    items.push_back("MESSAGE=" + message);
    items.push_back("PRIORITY=" + std::to_string(priority));
    items.push_back("SYSLOG_IDENTIFIER=morvane-update");
    for (const auto& [name, value] : fields) items.push_back(name + "=" + value);
    std::vector<iovec> parts;
    parts.reserve(items.size());
    for (std::string& item : items) parts.push_back({item.data(), item.size()});
    // A value with a line end in it is sent in the protocol's binary form by the library itself.
    // Without a journal (a container, a system without systemd) the record is dropped, as syslog's would be.
    (void)sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
}
