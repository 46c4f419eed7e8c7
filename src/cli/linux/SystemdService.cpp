#include "cli/linux/SystemdService.h"

#include "diag/Trace.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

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

// sd_notify(3)'s datagram, sent here rather than through libsystemd, which a
// program that is no station would load for nothing. NOTIFY_SOCKET names a path,
// or with '@' first an abstract socket.
void Notify(const std::string& state)
{
    // Outside a service there is no socket, and this is no error.
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) return;
    const size_t length = std::strlen(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (length < 2 || length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, name, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    (void)::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
}

// sd_watchdog_enabled(3): the period, when it is meant for this very process.
uint64_t WatchdogUs()
{
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (usec == nullptr) return 0;
    char* end = nullptr;
    errno = 0;
    const unsigned long long us = std::strtoull(usec, &end, 10);
    if (errno != 0 || end == usec || *end != '\0') return 0;
    if (const char* pid = std::getenv("WATCHDOG_PID"); pid != nullptr) {
        errno = 0;
        const long long owner = std::strtoll(pid, &end, 10);
        if (errno != 0 || end == pid || *end != '\0' || owner != ::getpid()) return 0;
    }
    return us;
}

} // namespace

std::string JournalDatagram(const std::vector<RecordField>& fields)
{
    std::string datagram;
    for (const auto& [name, value] : fields) {
        datagram += name;
        if (value.find('\n') == std::string::npos) {
            datagram += '=';
        } else {
            datagram += '\n';
            uint64_t size = value.size();
            for (int i = 0; i < 8; ++i, size >>= 8) datagram += static_cast<char>(size & 0xFF);
        }
        datagram += value;
        datagram += '\n';
    }
    return datagram;
}

SystemdService::SystemdService(std::string journalSocket) : m_journalSocket(std::move(journalSocket))
{
    // Only where the watchdog is meant for this very process (WATCHDOG_PID).
    m_watchdogUs = WatchdogUs();
}

SystemdService::~SystemdService()
{
    if (m_journalFd >= 0) ::close(m_journalFd);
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

uint32_t SystemdService::AliveEveryMs() const
{
    // As often as Alive passes it on, so that the loop need not turn for anything else.
    return m_watchdogUs == 0 ? 0 : static_cast<uint32_t>(std::max<uint64_t>(m_watchdogUs / 4 / 1000, 1));
}

void SystemdService::Stopping(const std::string& status)
{
    Notify("STOPPING=1\nSTATUS=" + OneLine(status));
}

void SystemdService::Record(const std::string& message, int priority, const std::vector<RecordField>& fields)
{
    std::vector<RecordField> all{{"MESSAGE_ID", kVisitMessageId},
                                 {"MESSAGE", message},
                                 {"PRIORITY", std::to_string(priority)},
                                 {"SYSLOG_IDENTIFIER", "morvane-update"}};
    all.insert(all.end(), fields.begin(), fields.end());
    const std::string datagram = JournalDatagram(all);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_journalSocket.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, m_journalSocket.c_str(), m_journalSocket.size() + 1);
    if (m_journalFd < 0) m_journalFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_journalFd < 0) return;
    // Without a journal (a container, a system without systemd) the record is
    // dropped, as syslog's would be; the station's own journal has the line.
    if (::sendto(m_journalFd, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        Trace("the system journal did not take a visit's record: %s\n", std::strerror(errno));
    }
}
