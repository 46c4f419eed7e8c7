#pragma once

#include "hid/HidBackend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// A controller's reports in both directions: the report id and 64 bytes.
inline constexpr uint16_t kControllerReportLength = 65;

// Reads them from an open interface (a HANDLE); false, with the thread's last
// error set, when the system will not tell.
using ReportLengthQuery = std::function<bool(void* device, ReportLengths& lengths)>;
bool QueryReportLengths(void* device, ReportLengths& lengths);

// What the backend asks of the system for each interface, as a table that a test
// can record or stand a pipe in through. Handles are HANDLEs; a failed call sets
// the thread's last error.
struct WindowsHidCalls {
    // The HID interfaces present, as the device-setup service lists them.
    std::function<std::unique_ptr<HidInterfaceSet>()> listInterfaces;
    // CreateFileW of `path`, shared for reading and writing, with `access`
    // (0 for the ids and lengths only) and `flags`; null when it fails.
    std::function<void*(const std::string& path, uint32_t access, uint32_t flags)> openFile;
    // HidD_GetAttributes.
    std::function<bool(void* device, uint16_t& vendorId, uint16_t& productId)> readIds;
    ReportLengthQuery readLengths;
};

// The system's own: SetupDi, CreateFileW, HidD_GetAttributes, QueryReportLengths.
WindowsHidCalls SystemHidCalls();

// A device's collection paths in the system's order, one kept for each controller:
// Windows names each top-level collection of a device as an interface of its own
// ("...&col02#<instance>&0001#{class}"). Of a controller's collections the first
// whose reports are a controller's 65 bytes each way is kept; when none is, the
// first, so that its open tells why. Other devices are kept as they are, and the
// lengths are read (through `lengthsOf`, false when untold) only for collections
// of a controller with more than one.
using InterfaceIdsQuery = std::function<bool(const std::string& path, uint16_t& vendorId, uint16_t& productId)>;
using CollectionLengthsQuery = std::function<bool(const std::string& path, ReportLengths& lengths)>;
std::vector<std::string> OneInterfacePerController(const std::vector<std::string>& paths,
                                                   const InterfaceIdsQuery& idsOf,
                                                   const CollectionLengthsQuery& lengthsOf);

// What names one device's collections alike: the path without "&colNN" and without
// the collection's number after the instance; empty for a path that names no collection.
std::string CollectionDeviceKey(std::string_view path);

// Whether a read cancelled at its time-out, and then ending in `error`, only
// timed out; any error but the cancel's own is the device gone.
bool CancelledReadTimedOut(uint32_t error);

// The Windows HID API: SetupDi enumeration of the HID interface class,
// HidD_GetAttributes for the ids, overlapped reads bounded by the read wait,
// RegisterDeviceNotification for arrivals and removals, and a named mutex per
// controller for one update at a time.
class WindowsHidBackend final : public HidBackend {
public:
    explicit WindowsHidBackend(WindowsHidCalls calls = SystemHidCalls()) : m_calls(std::move(calls)) {}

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
    // The ids and the report lengths through a handle without access rights,
    // which any interface gives, even one the system keeps for itself.
    bool ReadIdsUnopened(const std::string& path, uint16_t& vendorId, uint16_t& productId);
    bool ReadLengthsUnopened(const std::string& path, ReportLengths& lengths);

    WindowsHidCalls m_calls;
    void* m_notifyWindow = nullptr;
    std::string m_openError;
};
