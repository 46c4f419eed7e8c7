/*
 * Presents the virtual controller as a HID device through /dev/uhid, where each exchange with the
 * kernel is one uhid_event. Plug opens the descriptor and creates the device on it, Poll reads one
 * event at a time and SendInput writes one. m_fd is the only state that changes: negative means
 * unplugged.
 */
#include "tools/uhid/UhidDevice.h"

#include "tools/uhid/ReportDescriptor.h"

#include <linux/input.h>
#include <linux/uhid.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>


UhidDevice::~UhidDevice()
{
    Unplug();
}

bool UhidDevice::WriteEvent(const void* event, size_t size)
{
    const ssize_t written = ::write(m_fd, event, size);
    return written == static_cast<ssize_t>(size);
}

bool UhidDevice::Plug(std::string& error)
{
    // Drops any earlier device first, so plugging twice does not leak its descriptor.
    Unplug();
    const Identity& identity = m_identity;
    m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        error = std::string("cannot open /dev/uhid: ") + std::strerror(errno);
        return false;
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    // The event starts zeroed and the copy stops one byte short, so a long name is cut but still
    // ends in a zero.
    std::strncpy(reinterpret_cast<char*>(create.name), identity.name.c_str(), sizeof create.name - 1);
    std::strncpy(reinterpret_cast<char*>(create.phys), identity.phys.c_str(), sizeof create.phys - 1);
    std::memcpy(create.rd_data, kControllerReportDescriptor, sizeof kControllerReportDescriptor);
    create.rd_size = sizeof kControllerReportDescriptor;
    create.bus = BUS_USB;
    create.vendor = identity.vendorId;
    create.product = identity.productId;
    if (!WriteEvent(&event, sizeof event)) {
        // errno is read before close can change it.
        error = std::string("cannot create the uhid device: ") + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void UhidDevice::Unplug()
{
    if (m_fd < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    // The result is not needed: closing the descriptor removes the device as well.
    WriteEvent(&event, sizeof event);
    ::close(m_fd);
    m_fd = -1;
}

bool UhidDevice::Poll(int timeoutMs, const std::function<void(const uint8_t*, size_t)>& onOutput)
{
    if (m_fd < 0) {
        ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return true;
    }
    pollfd entry{m_fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    // A signal that interrupts the wait is no failure; other errors return false.
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    uhid_event event{};
    const ssize_t got = ::read(m_fd, &event, sizeof event);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    switch (event.type) {
    case UHID_OUTPUT:
        // The size comes with the event, so it is held to the buffer's length.
        onOutput(event.u.output.data, std::min<size_t>(event.u.output.size, sizeof event.u.output.data));
        break;
    case UHID_GET_REPORT: {
        // The boot loader has no feature reports; refusing at once keeps the kernel from waiting.
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        // The kernel matches an answer to its waiting request by this id.
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        WriteEvent(&reply, sizeof reply);
        break;
    }
    case UHID_SET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
        WriteEvent(&reply, sizeof reply);
        break;
    }
    default:
        break; // start, stop, open, close: nothing to do
    }
    return true;
}

bool UhidDevice::SendInput(const uint8_t* data, size_t length)
{
    if (m_fd < 0) return false;
    uhid_event event{};
    event.type = UHID_INPUT2;
    // Shorter reports keep their own length here; only one larger than the event's buffer is cut.
    const size_t size = std::min(length, sizeof event.u.input2.data);
    std::memcpy(event.u.input2.data, data, size);
    event.u.input2.size = static_cast<uint16_t>(size);
    return WriteEvent(&event, sizeof event);
}
