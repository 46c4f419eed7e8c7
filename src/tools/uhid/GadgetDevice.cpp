/*
 * Builds a HID gadget as a directory tree in configfs, binds it to a device controller and
 * exchanges reports through its hidg node. Plug runs the stages in order (create, bind, open) and
 * skips creating or binding when that is already done; Unplug undoes the last two, and the tree
 * stays until the destructor. Input reports pass through m_queue, which SendInput, Poll and Flush
 * drain as the node accepts them. Several steps pass on their failure in errno, which must survive
 * until the caller has read it.
 */
#include "tools/uhid/GadgetDevice.h"

#include "tools/uhid/ReportDescriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Bounds the wait for devtmpfs to make the hidg node after a bind.
constexpr int kNodeWaitMs = 5000;

// Reads errno when called, so it has to come before any cleanup that could change it.
std::string Reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// configfs takes each attribute in one write; a failure's errno is the kernel's answer.
bool WriteAttribute(const std::string& path, const void* data, size_t size, std::string& error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = Reason("cannot open " + path);
        return false;
    }
    const ssize_t written = ::write(fd, data, size);
    // close may overwrite errno, and Bind still looks for EBUSY after this function has returned.
    const int saved = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(size)) {
        // A short write sets no errno, so EIO stands in for it.
        errno = written < 0 ? saved : EIO;
        error = Reason("cannot write " + path);
        return false;
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string& error)
{
    return WriteAttribute(path, text.data(), text.size(), error);
}

// An existing directory counts as a failure, so Create never takes over a tree that is already
// there.
bool MakeDir(const std::string& path, std::string& error)
{
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    error = Reason("cannot make " + path);
    return false;
}

std::string Hex4(uint16_t value)
{
    // "0x", four digits and the end mark take 7 of the 8 bytes; 0x3A73 gives "0x3a73".
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// The device controllers in name order, so an automatic choice is repeatable.
std::vector<std::string> DeviceControllers()
{
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code passed in, a missing directory gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

GadgetDevice::~GadgetDevice()
{
    // Unplug writes to the UDC file under m_dir, so it must run before Remove deletes the tree and
    // clears that path.
    Unplug();
    Remove();
}

bool GadgetDevice::Create(std::string& error)
{
    struct stat info {};
    if (::stat(m_setup.gadgets.c_str(), &info) != 0) {
        error = Reason(m_setup.gadgets + " (libcomposite loaded, configfs mounted?)");
        return false;
    }
    // Set before the first directory is made, so that Remove can clear up after a failure halfway.
    // The process id keeps the trees of two running instances apart.
    m_dir = m_setup.gadgets + "/morvane-" + std::to_string(::getpid());
    const std::string function = m_dir + "/functions/hid.ctl";
    const std::string config = m_dir + "/configs/c.1";
    const bool made =
        MakeDir(m_dir, error) && WriteText(m_dir + "/idVendor", Hex4(m_setup.vendorId), error) &&
        WriteText(m_dir + "/idProduct", Hex4(m_setup.productId), error) &&
        WriteText(m_dir + "/bcdDevice", "0x0100", error) && WriteText(m_dir + "/bcdUSB", "0x0200", error) &&
        // The controller is a full-speed device: 64-byte interrupt packets.
        WriteText(m_dir + "/max_speed", "full-speed", error) && MakeDir(m_dir + "/strings/0x409", error) &&
        WriteText(m_dir + "/strings/0x409/manufacturer", "Morvane", error) &&
        WriteText(m_dir + "/strings/0x409/product", "Morvane virtual controller (USB)", error) &&
        WriteText(m_dir + "/strings/0x409/serialnumber", std::to_string(::getpid()), error) &&
        MakeDir(function, error) && WriteText(function + "/protocol", "0", error) &&
        WriteText(function + "/subclass", "0", error) && WriteText(function + "/report_length", "64", error) &&
        WriteAttribute(function + "/report_desc", kControllerReportDescriptor, sizeof kControllerReportDescriptor,
                       error) &&
        MakeDir(config, error) && WriteText(config + "/MaxPower", "100", error) &&
        MakeDir(config + "/strings/0x409", error) &&
        WriteText(config + "/strings/0x409/configuration", "boot loader", error);
    if (!made) return false;
    // The link comes last because the HID function refuses changes to its attributes once it is
    // part of a configuration.
    if (::symlink(function.c_str(), (config + "/hid.ctl").c_str()) != 0) {
        error = Reason("cannot put the HID function in " + config);
        return false;
    }
    // "major:minor"; the function's node is /dev/hidg<minor>.
    char dev[32] = {};
    const int fd = ::open((function + "/dev").c_str(), O_RDONLY | O_CLOEXEC);
    // Reading one byte less than the buffer keeps the final zero that strchr and atoi rely on.
    // "236:0" gives /dev/hidg0.
    const ssize_t got = fd >= 0 ? ::read(fd, dev, sizeof dev - 1) : -1;
    if (fd >= 0) ::close(fd);
    const char* colon = got > 0 ? std::strchr(dev, ':') : nullptr;
    if (colon == nullptr) {
        error = "cannot read the device number of " + function;
        return false;
    }
    m_node = "/dev/hidg" + std::to_string(std::atoi(colon + 1));
    return true;
}

void GadgetDevice::Remove()
{
    if (m_dir.empty()) return;
    const std::string config = m_dir + "/configs/c.1";
    ::unlink((config + "/hid.ctl").c_str());
    // Children go before their parents, since configfs refuses to remove a directory still in use.
    // The attribute files and the functions, configs and strings directories belong to the kernel
    // and vanish with their parent. Results are ignored because a half-made tree lacks some of
    // these.
    for (const std::string& dir : {config + "/strings/0x409", config, m_dir + "/functions/hid.ctl",
                                   m_dir + "/strings/0x409", m_dir}) {
        ::rmdir(dir.c_str());
    }
    m_dir.clear();
}

bool GadgetDevice::Bind(std::string& error)
{
    std::vector<std::string> candidates;
    if (!m_setup.udc.empty()) {
        candidates.push_back(m_setup.udc);
    } else {
        // After a restart the controller comes back on the port it left.
        if (!m_udc.empty()) candidates.push_back(m_udc);
        for (const std::string& name : DeviceControllers()) {
            if (name != m_udc) candidates.push_back(name);
        }
    }
    if (candidates.empty()) {
        error = "no USB device controller in /sys/class/udc (is dummy_hcd loaded?)";
        return false;
    }
    for (const std::string& name : candidates) {
        // Another gadget holding the controller answers EBUSY: try the next one.
        if (WriteText(m_dir + "/UDC", name, error)) {
            m_udc = name;
            m_bound = true;
            return true;
        }
        // Only an automatic choice moves on, and only after EBUSY. A controller named in the
        // setup, or any other error, ends the search with the message WriteText left.
        if (errno != EBUSY || !m_setup.udc.empty()) return false;
    }
    error = "every USB device controller is taken";
    return false;
}

bool GadgetDevice::Plug(std::string& error)
{
    if (m_dir.empty() && !Create(error)) {
        // Clearing the half-made tree empties m_dir, so the next Plug starts again from nothing.
        Remove();
        return false;
    }
    if (!m_bound && !Bind(error)) return false;
    for (int waited = 0; waited <= kNodeWaitMs; waited += 10) {
        m_fd = ::open(m_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) return true;
        // Only a node that does not exist yet is worth waiting for; other errors end the wait at
        // once.
        if (errno != ENOENT) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The message is built before Unplug, whose own calls may change errno.
    error = Reason("cannot open " + m_node);
    Unplug();
    return false;
}

void GadgetDevice::Unplug()
{
    m_queue.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_bound) {
        std::string error;
        // An empty line in UDC unbinds the gadget. A failure is only printed, and m_bound is
        // cleared either way.
        if (!WriteText(m_dir + "/UDC", "\n", error)) std::fprintf(stderr, "morvane-gadget: %s\n", error.c_str());
        m_bound = false;
    }
}

// Returns true even when reports remain because the node is busy; Poll or Flush sends those later.
// A report leaves the queue only once its write has succeeded.
bool GadgetDevice::WriteQueued()
{
    while (m_fd >= 0 && !m_queue.empty()) {
        const ssize_t written = ::write(m_fd, m_queue.front().data(), m_queue.front().size());
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) return true; // the host has not taken the last one
        if (written < 0) {
            // Not configured by the host, or gone: what a real device would lose too.
            m_queue.clear();
            return false;
        }
        m_queue.pop_front();
    }
    return true;
}

bool GadgetDevice::SendInput(const uint8_t* data, size_t length)
{
    if (m_fd < 0) return false;
    // Reports always go out at 64 bytes: a shorter one is padded with zeros, a longer one cut.
    std::array<uint8_t, 64> report{};
    std::memcpy(report.data(), data, std::min(length, report.size()));
    m_queue.push_back(report);
    return WriteQueued();
}

bool GadgetDevice::Poll(int timeoutMs, const std::function<void(const uint8_t*, size_t)>& onOutput)
{
    if (m_fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return true;
    }
    // POLLOUT is asked for only while something is queued; an idle node is writable, and poll
    // would return at once every time.
    pollfd entry{m_fd, static_cast<short>(POLLIN | (m_queue.empty() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    if (entry.revents & POLLOUT) WriteQueued();
    if (entry.revents & POLLIN) {
        // Unnumbered reports cross the bus without their id; the model wants it first.
        uint8_t report[1 + 64] = {0};
        // The read lands behind the zero id, so a 64-byte report is handed on as 65 bytes.
        const ssize_t got = ::read(m_fd, report + 1, sizeof report - 1);
        if (got < 0) return errno == EAGAIN || errno == EINTR;
        if (got > 0) onOutput(report, static_cast<size_t>(got) + 1);
    }
    return true;
}

void GadgetDevice::Flush(int timeoutMs)
{
    // POLLOUT means no input report is waiting for the host's poll.
    for (int waited = 0; m_fd >= 0 && waited < timeoutMs; waited += 10) {
        pollfd entry{m_fd, POLLOUT, 0};
        if (::poll(&entry, 1, 10) > 0 && (entry.revents & POLLOUT)) {
            if (m_queue.empty()) return;
            WriteQueued();
        }
    }
}

bool GadgetDevice::Restart(std::string& error)
{
    // Unplug empties the queue, so without this wait the last replies would be lost.
    Flush(1000);
    Unplug();
    return Plug(error);
}
