#pragma once

#include "support/ForwardingBackend.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

// Another backend (the simulated bus) that tells the ports a real system
// would: each path's port from a table, the rest passed through unchanged.
class PortedBackend final : public ForwardingBackend {
public:
    PortedBackend(std::shared_ptr<HidBackend> inner, std::map<std::string, std::string> ports)
        : ForwardingBackend(std::move(inner)), m_ports(std::move(ports))
    {
    }

    std::string PortOf(const std::string& path) override
    {
        const auto found = m_ports.find(path);
        return found != m_ports.end() ? found->second : Inner().PortOf(path);
    }

private:
    std::map<std::string, std::string> m_ports;
};
