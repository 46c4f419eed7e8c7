#pragma once

#include "hid/HidBackend.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

// Another backend (the simulated bus) that tells the ports a real system
// would: each path's port from a table, the rest passed through unchanged.
class PortedBackend final : public HidBackend {
public:
    PortedBackend(std::shared_ptr<HidBackend> inner, std::map<std::string, std::string> ports)
        : m_inner(std::move(inner)), m_ports(std::move(ports))
    {
    }

    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override { return m_inner->EnumerateInterfaces(); }
    std::unique_ptr<HidConnection> Open(const std::string& path) override { return m_inner->Open(path); }
    std::string LastOpenError() override { return m_inner->LastOpenError(); }
    std::unique_ptr<DeviceMonitor> CreateMonitor() override { return m_inner->CreateMonitor(); }
    std::unique_ptr<DeviceLock> LockExclusive(const std::string& path, std::string& holder) override
    {
        return m_inner->LockExclusive(path, holder);
    }
    bool HeldElsewhere(const std::string& path, std::string& holder) override
    {
        return m_inner->HeldElsewhere(path, holder);
    }
    bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId) override
    {
        return m_inner->PeekIds(path, vendorId, productId);
    }
    bool OpenDenied(const std::string& path) override { return m_inner->OpenDenied(path); }
    std::string PortOf(const std::string& path) override
    {
        const auto found = m_ports.find(path);
        return found != m_ports.end() ? found->second : m_inner->PortOf(path);
    }

private:
    std::shared_ptr<HidBackend> m_inner;
    std::map<std::string, std::string> m_ports;
};
