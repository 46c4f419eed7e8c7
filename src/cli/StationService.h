#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The MESSAGE_ID of a visit's record in the system's log: `journalctl
// MESSAGE_ID=7da1762a5639474dbfb58262fec2d5ea` finds every visit of every station.
inline constexpr const char* kVisitMessageId = "7da1762a5639474dbfb58262fec2d5ea";

// A field of a record in the system's log: its name in capitals, and its value.
using RecordField = std::pair<std::string, std::string>;

// What a service manager is told of a running station, and the visits as records
// of the system's own log: systemd's on Linux (linux/SystemdService.cpp); a
// station started without one has none. Calls are serialised.
class StationService {
public:
    virtual ~StationService() = default;
    // The station has begun looking for controllers; `status` is its tally.
    virtual void Ready(const std::string& status) = 0;
    virtual void Status(const std::string& status) = 0;
    // The station's loop has turned: told as often as it turns, passed on as
    // often as the service manager's watchdog wants.
    virtual void Alive() = 0;
    // How often Alive must at least be told, in ms; 0 when nothing waits for it.
    virtual uint32_t AliveEveryMs() const { return 0; }
    // A stop was asked, or the station ends: the visits under way end first.
    virtual void Stopping(const std::string& status) = 0;
    // One visit: MESSAGE_ID kVisitMessageId, `message` and `priority` (syslog's
    // 0..7), then `fields`.
    virtual void Record(const std::string& message, int priority, const std::vector<RecordField>& fields) = 0;
};
