#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// One HID device made through /dev/uhid: the kernel gives it a hidraw node like
// a USB controller's, so the real backend talks to it as to hardware.
class UhidDevice {
public:
    struct Identity {
        std::string name;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
    };

    ~UhidDevice();

    // Opens /dev/uhid and creates the device; false with `error` set on failure.
    bool Create(const Identity& identity, std::string& error);
    // Takes the device off the bus; its hidraw node goes away.
    void Destroy();
    bool Exists() const { return m_fd >= 0; }

    // Waits at most timeoutMs for the kernel's events and hands each output
    // report (report id first) to `onOutput`; false when /dev/uhid failed.
    bool Poll(int timeoutMs, const std::function<void(const uint8_t*, size_t)>& onOutput);
    // One input report, as the device sends it.
    bool SendInput(const uint8_t* data, size_t length);

private:
    bool WriteEvent(const void* event, size_t size);

    int m_fd = -1;
};
