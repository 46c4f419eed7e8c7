#pragma once

#include "hid/HidBackend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The vendor and product ids a Windows interface path names ("...vid_3a73&pid_710e..."),
// for a controller that is listed but cannot be opened. False when the path names none.
bool IdsFromInterfacePath(std::string_view path, uint16_t& vendorId, uint16_t& productId);

// The Windows HID API: SetupDi enumeration of the HID interface class,
// HidD_GetAttributes for the ids, overlapped reads bounded by the read wait, and
// RegisterDeviceNotification for arrivals and removals.
class WindowsHidBackend final : public HidBackend {
public:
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

private:
    void* m_notifyWindow = nullptr;
    std::string m_openError;
};
