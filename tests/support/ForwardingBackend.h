#pragma once

#include "hid/HidBackend.h"

#include <memory>
#include <string>
#include <utility>

// Every call passed to another backend (the simulated bus), for a test backend that
// changes one answer and must give the rest as the bus does, those added later too.
class ForwardingBackend : public HidBackend {
public:
    explicit ForwardingBackend(std::shared_ptr<HidBackend> inner) : m_inner(std::move(inner)) {}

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
    std::string PortOf(const std::string& path) override { return m_inner->PortOf(path); }
    std::string InstanceOf(const std::string& path) override { return m_inner->InstanceOf(path); }
    bool OpenDenied(const std::string& path) override { return m_inner->OpenDenied(path); }

protected:
    HidBackend& Inner() { return *m_inner; }

private:
    std::shared_ptr<HidBackend> m_inner;
};
