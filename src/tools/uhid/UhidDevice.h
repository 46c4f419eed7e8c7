#pragma once

#include "tools/uhid/VirtualController.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// One HID device made through /dev/uhid: the kernel gives it a hidraw node like
// a USB controller's, so the real backend talks to it as to hardware.
class UhidDevice : public VirtualPort {
public:
    struct Identity {
        std::string name;
        // Where the kernel says it is plugged in (HID_PHYS): its port, as a USB
        // device's would be; at most 63 bytes.
        std::string phys;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
    };

    explicit UhidDevice(Identity identity) : m_identity(std::move(identity)) {}
    ~UhidDevice() override;

    // Opens /dev/uhid and creates the device.
    bool Plug(std::string& error) override;
    // Destroys the device.
    void Unplug() override;
    bool Plugged() const override { return m_fd >= 0; }
    bool Poll(int timeoutMs, const std::function<void(const uint8_t*, size_t)>& onOutput) override;
    bool SendInput(const uint8_t* data, size_t length) override;

private:
    bool WriteEvent(const void* event, size_t size);

    Identity m_identity;
    int m_fd = -1;
};
