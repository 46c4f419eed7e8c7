#pragma once

#include "hid/HidBackend.h"

#include <string>

// HID interfaces over WebHID: the devices this page has been granted, as the
// worker's glue (`MorvaneHid`, web/hid-glue.js) sees them. Paths are "webhid:N",
// one for each HIDDevice object the browser hands out, so a controller that
// restarts comes back on a new path, as it does on a new node elsewhere. Reads
// and writes wait by yielding to the browser (Asyncify), never by spinning.
class WebHidBackend final : public HidBackend {
public:
    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override;
    std::unique_ptr<HidConnection> Open(const std::string& path) override;
    std::string LastOpenError() override;
    std::unique_ptr<DeviceMonitor> CreateMonitor() override;
    bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId) override;
    // The browser refused to open it: on Linux, a node the user may not open.
    bool OpenDenied(const std::string& path) override;
};
