#pragma once

#include "cli/StationService.h"

#include <cstdint>
#include <string>

// systemd's side of a station: sd_notify(3) to the socket named by NOTIFY_SOCKET
// (none outside a service, and then nothing is sent), the watchdog at a quarter
// of WATCHDOG_USEC, and each record a datagram of the journal's native protocol
// to its socket (what sd_journal_send(3) sends; written here so a test can name
// a socket of its own).
class SystemdService final : public StationService {
public:
    static constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

    explicit SystemdService(std::string journalSocket = kJournalSocket);
    ~SystemdService() override;
    SystemdService(const SystemdService&) = delete;
    SystemdService& operator=(const SystemdService&) = delete;

    void Ready(const std::string& status) override;
    void Status(const std::string& status) override;
    void Alive() override;
    uint32_t AliveEveryMs() const override;
    void Stopping(const std::string& status) override;
    void Record(const std::string& message, int priority, const std::vector<RecordField>& fields) override;

private:
    std::string m_journalSocket;
    int m_journalFd = -1;      // opened at the first record
    uint64_t m_watchdogUs = 0; // 0: no watchdog asked for
    uint64_t m_lastAliveUs = 0;
    bool m_aliveTold = false;
};

// One record as the journal's native protocol carries it: NAME=value lines, and a
// value with a line end in it as NAME, a line end, its length (64 bits,
// little-endian), the value and a line end.
std::string JournalDatagram(const std::vector<RecordField>& fields);
