#include "hid/linux/HidapiBackend.h"

#include "hid/linux/DeviceLock.h"
#include "hid/linux/Uevent.h"
#include "hid/linux/UsbPort.h"

#include <hidapi.h>
#include <libudev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace {

constexpr const char* kSysfsRoot = "/sys";

// hidapi keeps one error text for the calls made without a device (init, opening)
// and frees the old one in each, unguarded: those calls are made one at a time,
// under this, since a station's workers open side by side.
std::mutex g_hidapiMutex;
size_t g_hidapiUsers = 0;

// hidapi's messages are wide strings; on Linux each wchar_t is one code point.
std::string Utf8(const wchar_t* text)
{
    std::string out;
    if (text == nullptr) return out;
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// hidapi's message for the call that just failed, else errno's.
std::string FailureText(hid_device* device, int savedErrno)
{
    std::string text = Utf8(hid_error(device));
    if (text.empty() || text == "Success") text = savedErrno != 0 ? std::strerror(savedErrno) : std::string();
    return text;
}

class HidapiConnection final : public HidConnection {
public:
    HidapiConnection(hid_device* device, std::string path) : m_device(device), m_path(std::move(path)) {}
    ~HidapiConnection() override { hid_close(m_device); }
    HidapiConnection(const HidapiConnection&) = delete;
    HidapiConnection& operator=(const HidapiConnection&) = delete;

    int Write(const uint8_t* report, size_t length) override
    {
        errno = 0;
        const int written = hid_write(m_device, report, length);
        if (written < 0) m_error = FailureText(m_device, errno);
        return written;
    }

    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        // A negative time-out would make hidapi wait for ever.
        const int wait = timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
        errno = 0;
        const int received = hid_read_timeout(m_device, data, length, wait);
        if (received < 0) m_error = FailureText(m_device, errno);
        return received;
    }

    std::string LastError() const override { return m_error; }

    // hidapi 0.13 cannot give the ids of an open handle; sysfs has them for the node.
    bool GetIds(uint16_t& vendorId, uint16_t& productId) override
    {
        return ReadHidrawIds(m_path, kSysfsRoot, vendorId, productId);
    }

private:
    // Declared first so hidapi stays initialised until the handle is closed.
    HidapiUse m_use;
    hid_device* m_device;
    std::string m_path;
    std::string m_error;
};

struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
};
struct UdevMonitorUnref {
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
};
struct UdevDeviceUnref {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};

using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevMonitorUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevDeviceUnref>;

class UdevDeviceMonitor final : public DeviceMonitor {
public:
    static std::unique_ptr<DeviceMonitor> Create()
    {
        UdevPtr context(udev_new());
        if (!context) return nullptr;
        // Events from udev rather than the kernel: the node exists and has its
        // permissions by the time an arrival is seen.
        UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
        if (!monitor) return nullptr;
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0) return nullptr;
        if (udev_monitor_enable_receiving(monitor.get()) < 0) return nullptr;
        const int fd = udev_monitor_get_fd(monitor.get());
        if (fd < 0) return nullptr;
        // TakeEvents drains until the socket is empty, which must not block.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0) return nullptr;
        if ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return nullptr;
        return std::unique_ptr<DeviceMonitor>(new UdevDeviceMonitor(std::move(context), std::move(monitor), fd));
    }

    ~UdevDeviceMonitor() override
    {
        SetWaker(nullptr);
        if (m_stopFd >= 0) ::close(m_stopFd);
    }
    UdevDeviceMonitor(const UdevDeviceMonitor&) = delete;
    UdevDeviceMonitor& operator=(const UdevDeviceMonitor&) = delete;

    int Fd() const override { return m_fd; }

    std::vector<uint32_t> TakeEvents() override
    {
        std::vector<uint32_t> events;
        while (UdevDevicePtr device{udev_monitor_receive_device(m_monitor.get())}) {
            const char* action = udev_device_get_action(device.get());
            if (action == nullptr) continue;
            for (uint32_t event : DeviceEventsForAction(action)) events.push_back(event);
        }
        {
            std::lock_guard lock(m_watchMutex);
            ++m_takes;
        }
        m_watchTurn.notify_all();
        return events;
    }

    bool Waitable() const override { return true; }

    bool WaitForEvents(uint32_t timeoutMs) override
    {
        pollfd entry{m_fd, POLLIN, 0};
        const int waited = ::poll(&entry, 1, static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX)));
        return waited > 0 && (entry.revents & POLLIN) != 0;
    }

    // The socket is only read by the monitor's owner, so a thread of its own watches it
    // and wakes the owner once per batch: it waits for the batch to be taken before it
    // looks again, rather than spinning on a socket that stays readable.
    bool SetWaker(std::function<void()> waker) override
    {
        if (m_watcher.joinable()) {
            {
                std::lock_guard lock(m_watchMutex);
                m_watchEnd = true;
            }
            m_watchTurn.notify_all();
            uint64_t one = 1;
            (void)!::write(m_stopFd, &one, sizeof one);
            m_watcher.join();
            uint64_t drained = 0;
            (void)!::read(m_stopFd, &drained, sizeof drained);
            m_watchEnd = false;
        }
        if (!waker) return false;
        if (m_stopFd < 0) m_stopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_stopFd < 0) return false;
        try {
            m_watcher = std::thread([this, wake = std::move(waker)] { Watch(wake); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

private:
    UdevDeviceMonitor(UdevPtr context, UdevMonitorPtr monitor, int fd)
        : m_context(std::move(context)), m_monitor(std::move(monitor)), m_fd(fd)
    {
    }

    void Watch(const std::function<void()>& wake)
    {
        for (;;) {
            uint64_t takesBefore = 0;
            {
                std::lock_guard lock(m_watchMutex);
                if (m_watchEnd) return;
                takesBefore = m_takes;
            }
            pollfd entries[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if ((entries[1].revents & POLLIN) != 0) return;
            if ((entries[0].revents & (POLLERR | POLLNVAL)) != 0) return;
            if ((entries[0].revents & POLLIN) == 0) continue;
            wake();
            std::unique_lock lock(m_watchMutex);
            m_watchTurn.wait(lock, [&] { return m_watchEnd || m_takes != takesBefore; });
        }
    }

    // The monitor holds a reference to its context; released in reverse order.
    UdevPtr m_context;
    UdevMonitorPtr m_monitor;
    int m_fd;

    std::thread m_watcher;
    int m_stopFd = -1;
    std::mutex m_watchMutex;
    std::condition_variable m_watchTurn;
    bool m_watchEnd = false;
    uint64_t m_takes = 0; // batches taken by the owner
};

} // namespace

SnapshotInterfaceSet::SnapshotInterfaceSet(std::vector<HidInterfaceEntry> entries)
{
    std::unordered_set<std::string> seen;
    m_entries.reserve(entries.size());
    for (HidInterfaceEntry& entry : entries) {
        if (seen.insert(entry.path).second) m_entries.push_back(std::move(entry));
    }
}

size_t SnapshotInterfaceSet::PathSize(uint32_t index)
{
    if (index >= m_entries.size()) return 0;
    return m_entries[index].path.size() + 1;
}

PathRead SnapshotInterfaceSet::ReadPath(uint32_t index, size_t capacity, std::string& path)
{
    // The end is checked before the size: past it PathSize is 0, and a kFailed
    // there would have the caller retry and skip for ever.
    if (index >= m_entries.size()) return PathRead::kNoMoreItems;
    const std::string& member = m_entries[index].path;
    if (capacity < member.size() + 1) return PathRead::kFailed;
    path = member;
    return PathRead::kOk;
}

HidapiUse::HidapiUse()
{
    std::lock_guard lock(g_hidapiMutex);
    if (g_hidapiUsers == 0 && hid_init() != 0) return;
    ++g_hidapiUsers;
    m_ok = true;
}

HidapiUse::~HidapiUse()
{
    if (!m_ok) return;
    std::lock_guard lock(g_hidapiMutex);
    if (--g_hidapiUsers == 0) hid_exit();
}

std::unique_ptr<HidInterfaceSet> HidapiBackend::EnumerateInterfaces()
{
    if (!m_use.Ok()) return nullptr;
    // From sysfs, as hidapi's listing reads it through libudev, but without the
    // strings and the report descriptor it parses for every device, which nothing
    // here asks for: a third of the program's start under emulation.
    std::vector<HidInterfaceEntry> entries;
    for (HidrawNode& node : ListHidrawNodes(kSysfsRoot)) {
        entries.push_back({std::move(node.path), node.vendorId, node.productId});
    }
    return std::make_unique<SnapshotInterfaceSet>(std::move(entries));
}

std::unique_ptr<HidConnection> HidapiBackend::Open(const std::string& path)
{
    if (!m_use.Ok()) return nullptr;
    std::unique_lock hidapi(g_hidapiMutex);
    errno = 0;
    hid_device* device = hid_open_path(path.c_str());
    if (device == nullptr) {
        const int savedErrno = errno;
        std::string why = FailureText(nullptr, savedErrno);
        hidapi.unlock();
        std::lock_guard lock(m_errorMutex);
        m_openError = std::move(why);
        return nullptr;
    }
    hidapi.unlock();
    return std::make_unique<HidapiConnection>(device, path);
}

std::string HidapiBackend::LastOpenError()
{
    std::lock_guard lock(m_errorMutex);
    return m_openError;
}

std::unique_ptr<DeviceMonitor> HidapiBackend::CreateMonitor()
{
    return UdevDeviceMonitor::Create();
}

bool HidapiBackend::PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId)
{
    return ReadHidrawIds(path, kSysfsRoot, vendorId, productId);
}

std::string HidapiBackend::PortOf(const std::string& path)
{
    return ReadHidrawPort(path, kSysfsRoot);
}

std::string HidapiBackend::InstanceOf(const std::string& path)
{
    return ReadHidrawInstance(path, kSysfsRoot);
}

std::unique_ptr<DeviceLock> HidapiBackend::LockExclusive(const std::string& path, std::string& holder)
{
    return LockFileExclusive(path, holder);
}

bool HidapiBackend::HeldElsewhere(const std::string& path, std::string& holder)
{
    return FileLockedElsewhere(path, holder);
}

bool HidapiBackend::OpenDenied(const std::string& path)
{
    // hidapi keeps the reason of a failed open to itself; the node's own answer tells it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}
