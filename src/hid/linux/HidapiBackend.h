#pragma once

#include "hid/HidBackend.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HidInterfaceEntry {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// A fixed list of interfaces. hidapi lists a path once per top-level usage; only
// the first listing is kept, so a search opens each device once.
class SnapshotInterfaceSet final : public HidInterfaceSet {
public:
    explicit SnapshotInterfaceSet(std::vector<HidInterfaceEntry> entries);

    size_t PathSize(uint32_t index) override;
    PathRead ReadPath(uint32_t index, size_t capacity, std::string& path) override;

    const std::vector<HidInterfaceEntry>& Entries() const { return m_entries; }

private:
    std::vector<HidInterfaceEntry> m_entries;
};

// Keeps hidapi initialised while held: the first holder runs hid_init, the last hid_exit.
class HidapiUse {
public:
    HidapiUse();
    ~HidapiUse();
    HidapiUse(const HidapiUse&) = delete;
    HidapiUse& operator=(const HidapiUse&) = delete;

    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

// hidapi over hidraw for reports, sysfs for ids and ports, libudev for arrivals and removals.
class HidapiBackend final : public HidBackend {
public:
    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override;
    std::unique_ptr<HidConnection> Open(const std::string& path) override;
    std::string LastOpenError() override;
    std::unique_ptr<DeviceMonitor> CreateMonitor() override;
    bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId) override;
    std::string PortOf(const std::string& path) override;
    std::string InstanceOf(const std::string& path) override;
    std::unique_ptr<DeviceLock> LockExclusive(const std::string& path, std::string& holder) override;
    bool HeldElsewhere(const std::string& path, std::string& holder) override;
    bool OpenDenied(const std::string& path) override;

private:
    HidapiUse m_use;
    std::mutex m_errorMutex;
    std::string m_openError;
};
