#pragma once

#include "hid/HidBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

// The vendor and product ids a Windows interface path names ("...vid_3a73&pid_710e..."),
// for a controller that is listed but cannot be opened. False when the path names none.
bool IdsFromInterfacePath(std::string_view path, uint16_t& vendorId, uint16_t& productId);

// The lengths of a collection's reports, report id included.
struct ReportLengths {
    uint16_t input = 0;
    uint16_t output = 0;
};

// Reads them from an open interface (a HANDLE); false, with the thread's last
// error set, when the system will not tell.
using ReportLengthQuery = std::function<bool(void* device, ReportLengths& lengths)>;
bool QueryReportLengths(void* device, ReportLengths& lengths);

// Whether a read cancelled at its time-out, and then ending in `error`, only
// timed out; any error but the cancel's own is the device gone.
bool CancelledReadTimedOut(uint32_t error);

// The Windows HID API: SetupDi enumeration of the HID interface class,
// HidD_GetAttributes for the ids, overlapped reads bounded by the read wait,
// RegisterDeviceNotification for arrivals and removals, and a named mutex per
// controller for one update at a time.
class WindowsHidBackend final : public HidBackend {
public:
    // The class driver takes and gives whole reports of its collection's lengths
    // only; tests that stand a pipe in for a device tell them through `query`.
    explicit WindowsHidBackend(ReportLengthQuery query = QueryReportLengths) : m_queryLengths(std::move(query)) {}

    // The window (an HWND) that device notifications are registered for. Without
    // one, each monitor registers a message-only window of its own and collects
    // the events for TakeEvents; with one, that window's procedure receives
    // WM_DEVICECHANGE itself.
    void SetNotifyWindow(void* window) { m_notifyWindow = window; }

    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override;
    std::unique_ptr<HidConnection> Open(const std::string& path) override;
    std::string LastOpenError() override;
    std::unique_ptr<DeviceMonitor> CreateMonitor() override;
    bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId) override;
    std::unique_ptr<DeviceLock> LockExclusive(const std::string& path, std::string& holder) override;
    bool HeldElsewhere(const std::string& path, std::string& holder) override;

private:
    ReportLengthQuery m_queryLengths;
    void* m_notifyWindow = nullptr;
    std::string m_openError;
};
