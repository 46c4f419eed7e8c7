#pragma once

#include "cli/StationService.h"

#include <cstdint>

// systemd's side of a station: sd_notify(3) to the socket named by NOTIFY_SOCKET
// (none outside a service, and then nothing is sent), the watchdog at a quarter
// of WATCHDOG_USEC, and sd_journal_send(3) for the records.
class SystemdService final : public StationService {
public:
    SystemdService();

    void Ready(const std::string& status) override;
    void Status(const std::string& status) override;
    void Alive() override;
    void Stopping(const std::string& status) override;
    void Record(const std::string& message, int priority, const std::vector<RecordField>& fields) override;

private:
    uint64_t m_watchdogUs = 0; // 0: no watchdog asked for
    uint64_t m_lastAliveUs = 0;
    bool m_aliveTold = false;
};
