#include "tools/uhid/UhidDevice.h"

#include <linux/input.h>
#include <linux/uhid.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// One vendor collection: 64-byte input and output reports without report ids,
// what the controller's boot loader presents.
constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
    0x09, 0x01,       // usage 1
    0xA1, 0x01,       // collection (application)
    0x15, 0x00,       //   logical minimum 0
    0x26, 0xFF, 0x00, //   logical maximum 255
    0x75, 0x08,       //   report size 8
    0x95, 0x40,       //   report count 64
    0x09, 0x01,       //   usage 1
    0x81, 0x02,       //   input (data, variable, absolute)
    0x95, 0x40,       //   report count 64
    0x09, 0x01,       //   usage 1
    0x91, 0x02,       //   output (data, variable, absolute)
    0xC0,             // end collection
};

} // namespace

UhidDevice::~UhidDevice()
{
    Destroy();
}

bool UhidDevice::WriteEvent(const void* event, size_t size)
{
    const ssize_t written = ::write(m_fd, event, size);
    return written == static_cast<ssize_t>(size);
}

bool UhidDevice::Create(const Identity& identity, std::string& error)
{
    Destroy();
    m_fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (m_fd < 0) {
        error = std::string("cannot open /dev/uhid: ") + std::strerror(errno);
        return false;
    }
    uhid_event event{};
    event.type = UHID_CREATE2;
    uhid_create2_req& create = event.u.create2;
    std::strncpy(reinterpret_cast<char*>(create.name), identity.name.c_str(), sizeof create.name - 1);
    std::memcpy(create.rd_data, kReportDescriptor, sizeof kReportDescriptor);
    create.rd_size = sizeof kReportDescriptor;
    create.bus = BUS_USB;
    create.vendor = identity.vendorId;
    create.product = identity.productId;
    if (!WriteEvent(&event, sizeof event)) {
        error = std::string("cannot create the uhid device: ") + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

void UhidDevice::Destroy()
{
    if (m_fd < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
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
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    uhid_event event{};
    const ssize_t got = ::read(m_fd, &event, sizeof event);
    if (got < 0) return errno == EINTR || errno == EAGAIN;
    switch (event.type) {
    case UHID_OUTPUT:
        onOutput(event.u.output.data, std::min<size_t>(event.u.output.size, sizeof event.u.output.data));
        break;
    case UHID_GET_REPORT: {
        // The boot loader has no feature reports; refusing at once keeps the kernel from waiting.
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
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
    const size_t size = std::min(length, sizeof event.u.input2.data);
    std::memcpy(event.u.input2.data, data, size);
    event.u.input2.size = static_cast<uint16_t>(size);
    return WriteEvent(&event, sizeof event);
}
