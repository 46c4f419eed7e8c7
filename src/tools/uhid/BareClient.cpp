// morvane-bare: the least a client of the boot loader must do, for the VM's
// measurement of our own fixed costs beside it: the first hidraw node whose ids
// are a controller's, opened raw, and the update's flow run on it at once. None
// of what the program adds: no hidapi or libudev, no device monitor, no lock, no
// inhibitor, no update log, no threads, no exit work, and identification only
// where the kind needs it (a 0x710C), by our own exchange. Not a test and never
// installed.
//
// usage: morvane-bare FIRMWARE-FILE

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "hid/PathListSet.h"
#include "update/FirmwareFile.h"
#include "update/UpdateEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class RawConnection final : public HidConnection {
public:
    explicit RawConnection(int fd) : m_fd(fd) {}
    ~RawConnection() override { ::close(m_fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    int Write(const uint8_t* report, size_t length) override
    {
        return static_cast<int>(::write(m_fd, report, length));
    }
    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(timeoutMs));
        if (ready == 0) return 0;
        if (ready < 0) return -1;
        return static_cast<int>(::read(m_fd, data, length));
    }
    bool GetIds(uint16_t&, uint16_t&) override { return false; }

private:
    int m_fd;
};

// "HID_ID=0003:00003A73:0000710E" in the hid device's uevent.
bool NodeIds(const std::string& node, uint16_t& vendorId, uint16_t& productId)
{
    const std::string uevent = "/sys/class/hidraw/" + node.substr(node.rfind('/') + 1) + "/device/uevent";
    FILE* file = std::fopen(uevent.c_str(), "re");
    if (file == nullptr) return false;
    char line[256];
    bool found = false;
    unsigned bus = 0;
    unsigned vendor = 0;
    unsigned product = 0;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        found = std::sscanf(line, "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3;
    }
    std::fclose(file);
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return found;
}

class RawBackend final : public HidBackend {
public:
    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override
    {
        std::vector<std::string> paths;
        if (DIR* dir = ::opendir("/sys/class/hidraw")) {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strncmp(entry->d_name, "hidraw", 6) == 0) paths.push_back(std::string("/dev/") + entry->d_name);
            }
            ::closedir(dir);
        }
        return std::make_unique<PathListSet>(std::move(paths));
    }
    std::unique_ptr<HidConnection> Open(const std::string& path) override
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return nullptr;
        return std::make_unique<RawConnection>(fd);
    }
    std::unique_ptr<DeviceMonitor> CreateMonitor() override { return nullptr; }
    bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId) override
    {
        return NodeIds(path, vendorId, productId);
    }
};

class NoInhibitor final : public Inhibitor {
public:
    Taken Take(const std::string&, const std::string&) override { return {nullptr, "none asked"}; }
};

class Quiet final : public UpdateObserver {
public:
    bool Confirm(const std::string&) override { return true; }
};

} // namespace

// In place of logind's: with it the client would load libsystemd, and the six
// libraries it brings, for an inhibitor it never takes.
Inhibitor& SystemInhibitor()
{
    static NoInhibitor none;
    return none;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvane-bare FIRMWARE-FILE\n");
        return 2;
    }
    DiscardTrace();
    FirmwareFile file;
    SectionHeaders sections;
    uint8_t header[kSectionHeaderSize] = {};
    if (!file.Open(argv[1]) || file.ReadAt(0, header, kSectionHeaderSize) != kSectionHeaderSize) {
        std::fprintf(stderr, "morvane-bare: cannot read %s\n", argv[1]);
        return 2;
    }
    sections.bytesRead[0] = kSectionHeaderSize;
    sections.headers[0] = zq_firmware_header::Parse(header);

    RawBackend backend;
    UpdateEngine::Options options;
    options.language = [] { return uint16_t{0x0409}; };
    UpdateEngine engine(backend, options);
    CHid& hid = engine.Connection();
    if (!hid.FindDevice() || !hid.OpenDevice()) {
        std::fprintf(stderr, "morvane-bare: no controller\n");
        return 3;
    }
    // A 0x710C's kind needs its version; the measurement's controller is a 0x710E.
    if (hid.g_seen710C != 0 && !engine.ReadVersion()) return 3;
    Quiet observer;
    if (!engine.Claim()) return 1;
    const UpdateOutcome outcome = engine.Run(file, sections, observer, nullptr);
    std::printf("%s\n", FlowEndingName(outcome.ending));
    return outcome.ending == FlowEnding::kSuccess ? 0 : 1;
}
