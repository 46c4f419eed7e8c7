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

// The first string of a REG_MULTI_SZ value, as UTF-8; empty when the value holds
// none. Takes a value cut short (no terminator) as the system may hand it over.
std::string FirstOfMultiString(std::wstring_view multi);

// The port in a device's location paths ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"):
// the first path, without the interface of a composite device ("#USBMI(0)"), so
// that every interface of one device gives one port.
std::string PortFromLocationPaths(std::wstring_view multi);

// A device's parent in the system's device tree; false at the root.
using DeviceParentQuery = std::function<bool(uint32_t device, uint32_t& parent)>;
// A device's location, empty when it has none.
using DeviceLocationQuery = std::function<std::string(uint32_t device)>;
// The location of the nearest parent of `device` that has one: an interface's
// device has none, the USB device above it does. Empty when none up to the
// root has one, as under Wine.
std::string NearestParentLocation(uint32_t device, const DeviceParentQuery& parentOf,
                                  const DeviceLocationQuery& locationOf);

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
    std::string PortOf(const std::string& path) override;
    std::unique_ptr<DeviceLock> LockExclusive(const std::string& path, std::string& holder) override;
    bool HeldElsewhere(const std::string& path, std::string& holder) override;

private:
    ReportLengthQuery m_queryLengths;
    void* m_notifyWindow = nullptr;
    std::string m_openError;
};
