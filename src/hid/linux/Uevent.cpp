#include "hid/linux/Uevent.h"

#include "hid/HidBackend.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <charconv>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::string_view kHidIdKey = "HID_ID=";
constexpr std::string_view kHidrawPrefix = "hidraw";
// The buses the kernel's hid devices name in HID_ID (linux/input.h).
constexpr uint32_t kBusUsb = 0x03;
constexpr uint32_t kBusBluetooth = 0x05;
constexpr uint32_t kBusI2c = 0x18;
constexpr uint32_t kBusSpi = 0x1C;

// Whole field or nothing: from_chars alone would stop quietly at a stray character.
bool ParseHexField(std::string_view field, uint32_t maxValue, uint32_t& value)
{
    if (field.empty()) return false;
    uint32_t parsed = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), parsed, 16);
    if (ec != std::errc{} || end != field.data() + field.size()) return false;
    if (parsed > maxValue) return false;
    value = parsed;
    return true;
}

bool ParseHidId(std::string_view value, uint32_t& busType, uint16_t& vendorId, uint16_t& productId)
{
    const size_t first = value.find(':');
    if (first == std::string_view::npos) return false;
    const size_t second = value.find(':', first + 1);
    if (second == std::string_view::npos) return false;

    uint32_t bus = 0;
    uint32_t vendor = 0;
    uint32_t product = 0;
    if (!ParseHexField(value.substr(0, first), 0xFFFFFFFF, bus)) return false;
    if (!ParseHexField(value.substr(first + 1, second - first - 1), 0xFFFF, vendor)) return false;
    if (!ParseHexField(value.substr(second + 1), 0xFFFF, product)) return false;
    busType = bus;
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return true;
}

} // namespace

bool ParseHidIdFromUevent(std::string_view uevent, uint16_t& vendorId, uint16_t& productId)
{
    uint32_t bus = 0;
    return ParseHidIdFromUevent(uevent, bus, vendorId, productId);
}

bool ParseHidIdFromUevent(std::string_view uevent, uint32_t& bus, uint16_t& vendorId, uint16_t& productId)
{
    while (!uevent.empty()) {
        const size_t end = uevent.find('\n');
        const std::string_view line = uevent.substr(0, end);
        if (line.substr(0, kHidIdKey.size()) == kHidIdKey) {
            // The kernel writes one HID_ID; a bad one is not worth looking past.
            return ParseHidId(line.substr(kHidIdKey.size()), bus, vendorId, productId);
        }
        if (end == std::string_view::npos) break;
        uevent.remove_prefix(end + 1);
    }
    return false;
}

std::string HidrawUeventPath(std::string_view devPath, std::string_view sysfsRoot)
{
    const size_t slash = devPath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? devPath : devPath.substr(slash + 1);
    if (name.substr(0, kHidrawPrefix.size()) != kHidrawPrefix) return {};
    const std::string_view number = name.substr(kHidrawPrefix.size());
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return {};

    std::string path(sysfsRoot);
    path += "/class/hidraw/";
    path += name;
    path += "/device/uevent";
    return path;
}

bool ReadHidrawIds(std::string_view devPath, std::string_view sysfsRoot, uint16_t& vendorId,
                   uint16_t& productId)
{
    const std::string ueventPath = HidrawUeventPath(devPath, sysfsRoot);
    if (ueventPath.empty()) return false;
    std::string uevent;
    return ReadSysfsFile(ueventPath, uevent) && ParseHidIdFromUevent(uevent, vendorId, productId);
}

bool ReadWhole(const std::function<long(char*, size_t)>& read, std::string& text)
{
    text.clear();
    char buffer[4096];
    for (;;) {
        const long got = read(buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            text.clear();
            return false;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
}

bool ReadSysfsFile(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool whole = ReadWhole([fd](char* buffer, size_t capacity) { return static_cast<long>(::read(fd, buffer, capacity)); },
                                 text);
    ::close(fd);
    return whole;
}

std::vector<HidrawNode> ListHidrawNodes(std::string_view sysfsRoot)
{
    const std::string classDir = std::string(sysfsRoot) + "/class/hidraw";
    std::vector<std::pair<std::string, HidrawNode>> found; // by the device's sysfs path
    DIR* dir = ::opendir(classDir.c_str());
    if (dir == nullptr) return {};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.substr(0, kHidrawPrefix.size()) != kHidrawPrefix) continue;
        HidrawNode node{"/dev/" + std::string(name), 0, 0};
        std::string uevent;
        uint32_t bus = 0;
        const std::string ueventPath = HidrawUeventPath(node.path, sysfsRoot);
        if (ueventPath.empty() || !ReadSysfsFile(ueventPath, uevent) ||
            !ParseHidIdFromUevent(uevent, bus, node.vendorId, node.productId)) {
            continue;
        }
        if (bus != kBusUsb && bus != kBusBluetooth && bus != kBusI2c && bus != kBusSpi) continue;
        char target[PATH_MAX];
        const ssize_t length = ::readlink((classDir + "/" + std::string(name)).c_str(), target, sizeof target - 1);
        found.emplace_back(length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string(name),
                           std::move(node));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HidrawNode> nodes;
    nodes.reserve(found.size());
    for (auto& entry : found) nodes.push_back(std::move(entry.second));
    return nodes;
}

std::vector<uint32_t> DeviceEventsForAction(std::string_view action)
{
    if (action == "add") return {kDeviceArrival, kDevNodesChanged};
    if (action == "remove") return {kDeviceRemoveComplete, kDevNodesChanged};
    return {};
}
