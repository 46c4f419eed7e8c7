#pragma once

#include "tools/uhid/VirtualController.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// A USB HID device made through configfs and bound to a device controller
// (dummy_hcd's in the VM): the host sees it enumerate on its USB bus and
// usbhid gives it a hidraw node, so everything below HID is the kernel's own.
// The host's output reports arrive as reads of /dev/hidgN; an input report is
// a write there, which completes when the host has polled it.
class GadgetDevice : public VirtualPort {
public:
    struct Setup {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        std::string udc;                                       // empty: the first free one
        std::string gadgets = "/sys/kernel/config/usb_gadget"; // configfs
    };

    explicit GadgetDevice(Setup setup) : m_setup(std::move(setup)) {}
    ~GadgetDevice() override; // unbinds and removes the gadget

    // Makes the gadget on first use, binds it to a controller, opens its hidg node.
    bool Plug(std::string& error) override;
    // Closes the node and unbinds the gadget: the host sees a disconnect.
    void Unplug() override;
    bool Plugged() const override { return m_fd >= 0; }
    bool Poll(int timeoutMs, const std::function<void(const uint8_t*, size_t)>& onOutput) override;
    // Queued; written as soon as the host has taken the one before.
    bool SendInput(const uint8_t* data, size_t length) override;
    // Lets the host take what is queued (bounded), then unbinds and binds again.
    bool Restart(std::string& error) override;

    const std::string& Udc() const { return m_udc; }

private:
    bool Create(std::string& error);
    void Remove();
    bool Bind(std::string& error);
    bool WriteQueued();
    void Flush(int timeoutMs);

    Setup m_setup;
    std::string m_dir;  // the gadget in configfs; empty until made
    std::string m_node; // /dev/hidgN
    std::string m_udc;  // the controller it was bound to last
    bool m_bound = false;
    int m_fd = -1;
    std::deque<std::array<uint8_t, 64>> m_queue;
};
