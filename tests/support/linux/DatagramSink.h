#pragma once

// A datagram socket of the test's own at a path, standing in for the service
// manager's notification socket or the system journal's: what a program sends
// there is read back, each wait bounded.

#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

class DatagramSink {
public:
    explicit DatagramSink(std::string path) : m_path(std::move(path))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_path.size() >= sizeof address.sun_path) return;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~DatagramSink()
    {
        if (m_fd >= 0) ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    DatagramSink(const DatagramSink&) = delete;
    DatagramSink& operator=(const DatagramSink&) = delete;

    bool Bound() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // The next datagram, or none within `bound`.
    std::optional<std::string> Next(std::chrono::milliseconds bound = std::chrono::seconds(30))
    {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(bound.count())) != 1) return std::nullopt;
        std::vector<char> buffer(1 << 20);
        const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer.data(), static_cast<size_t>(n));
    }

    // Every datagram already sent, without waiting for more.
    std::vector<std::string> Drain()
    {
        std::vector<std::string> all;
        while (auto next = Next(std::chrono::milliseconds(0))) all.push_back(std::move(*next));
        return all;
    }

private:
    std::string m_path;
    int m_fd = -1;
};
