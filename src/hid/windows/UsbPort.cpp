// Where an interface's device is plugged in: the location paths of its USB
// parent, found by climbing the device tree.

#include "hid/windows/WindowsHid.h"

#include "hid/windows/HidApi.h"

#include "base/windows/WideText.h"

#include <vector>

namespace {

// USB hubs chain at most five deep under a root hub; the rest of the way up
// (controller, bridges, root) is short too. Bounds a tree that loops.
constexpr int kMaxClimb = 32;

// Ends with the opening parenthesis, so the text after a match starts at the interface number.
constexpr std::wstring_view kInterfaceStep = L"#USBMI(";

// Closes the set whatever way the look-up ends.
class InfoSet {
public:
    explicit InfoSet(const PortApi& api) : m_api(api), m_set(api.CreateDeviceInfoList(nullptr, nullptr)) {}
    ~InfoSet()
    {
        if (Valid()) m_api.DestroyDeviceInfoList(m_set);
    }
    InfoSet(const InfoSet&) = delete;
    InfoSet& operator=(const InfoSet&) = delete;

    // A failed creation yields INVALID_HANDLE_VALUE, not null; the destructor relies on this test
    // to leave such a set alone.
    bool Valid() const { return m_set != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const { return m_set; }

private:
    const PortApi& m_api;
    HDEVINFO m_set;
};

// The device instance that offers the interface at `path`.
bool InterfaceDevice(const PortApi& api, HDEVINFO set, const std::wstring& path, uint32_t& device)
{
    SP_DEVICE_INTERFACE_DATA item{};
    item.cbSize = sizeof item;
    if (!api.OpenDeviceInterface(set, path.c_str(), 0, &item)) return false;
    DWORD required = 0;
    // Made only for the size; without a buffer it is expected to fail, so its result is not looked
    // at.
    api.GetDeviceInterfaceDetail(set, &item, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
    // Held in whole records so the detail's alignment is right.
    std::vector<SP_DEVICE_INTERFACE_DETAIL_DATA_W> buffer(
        (required + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) - 1) / sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    buffer[0].cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    // The second detail call fills this in beside the path; its DevInst is the tree node from
    // which the climb starts.
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!api.GetDeviceInterfaceDetail(set, &item, buffer.data(), required, nullptr, &info)) return false;
    device = info.DevInst;
    return true;
}

// Goes from a tree node to its instance id, opens that id in the set, and reads the location
// property there, because the property call takes a set member and not a node. A failure at any
// step gives an empty string, which the climb treats as a node without a location.
std::string LocationOf(const PortApi& api, HDEVINFO set, uint32_t device)
{
    wchar_t id[MAX_DEVICE_ID_LEN] = {};
    if (api.GetDeviceId(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!api.OpenDeviceInfo(set, id, nullptr, 0, &info)) return {};
    DWORD type = 0;
    DWORD size = 0;
    api.GetDeviceRegistryProperty(set, &info, SPDRP_LOCATION_PATHS, &type, nullptr, 0, &size);
    if (size == 0) return {};
    // size is in bytes. The extra element makes room for an odd byte count and leaves a zero after
    // the text: 7 bytes give 7 / 2 + 1 = 4 characters, or 8 bytes.
    std::vector<wchar_t> value(size / sizeof(wchar_t) + 1);
    if (!api.GetDeviceRegistryProperty(set, &info, SPDRP_LOCATION_PATHS, &type, reinterpret_cast<BYTE*>(value.data()),
                                       size, &size) ||
        type != REG_MULTI_SZ) {
        return {};
    }
    return PortFromLocationPaths(std::wstring_view(value.data(), size / sizeof(wchar_t)));
}

} // namespace

std::string FirstOfMultiString(std::wstring_view multi)
{
    // Without a terminator find gives npos, and substr then takes the whole view.
    return Narrow(multi.substr(0, multi.find(L'\0')));
}

std::string PortFromLocationPaths(std::wstring_view multi)
{
    std::wstring_view first = multi.substr(0, multi.find(L'\0'));
    // The last occurrence is the one that can end the path. "USBROOT(0)#USB(2)#USBMI(1)" leaves
    // "1)" after the step, digits is "1", and the path becomes "USBROOT(0)#USB(2)".
    const size_t step = first.rfind(kInterfaceStep);
    if (step != std::wstring_view::npos && first.back() == L')') {
        const std::wstring_view number = first.substr(step + kInterfaceStep.size());
        // The path ends in ")" while the step ends in "(", so number holds at least one character
        // and the subtraction cannot wrap.
        const std::wstring_view digits = number.substr(0, number.size() - 1);
        // A further step behind the interface, as in "#USBMI(0)#USB(2)", leaves "0)#USB(2" here,
        // which is not all digits, so the path is kept whole.
        if (!digits.empty() && digits.find_first_not_of(L"0123456789") == std::wstring_view::npos) {
            first = first.substr(0, step);
        }
    }
    return FirstOfMultiString(first);
}

std::string NearestParentLocation(uint32_t device, const DeviceParentQuery& parentOf,
                                  const DeviceLocationQuery& locationOf)
{
    for (int climbed = 0; climbed < kMaxClimb; ++climbed) {
        uint32_t parent = 0;
        // The starting device itself is never asked for a location. A node that names itself as
        // parent ends the climb at once; longer loops run into kMaxClimb.
        if (!parentOf(device, parent) || parent == device) return {};
        std::string location = locationOf(parent);
        if (!location.empty()) return location;
        device = parent;
    }
    return {};
}

std::string WindowsHidBackend::PortOf(const std::string& path)
{
    const PortApi* api = SystemPortApi();
    if (api == nullptr) return {};
    InfoSet set(*api);
    if (!set.Valid()) return {};
    uint32_t device = 0;
    if (!InterfaceDevice(*api, set.Get(), Widen(path), device)) return {};
    // Both callbacks run before this call returns, so set, captured by reference, is still open
    // whenever LocationOf uses it.
    return NearestParentLocation(
        device,
        [api](uint32_t child, uint32_t& parent) {
            // DEVINST is an unsigned long, a different type from uint32_t, so the result passes
            // through a local.
            DEVINST found = 0;
            if (api->GetParent(&found, child, 0) != CR_SUCCESS) return false;
            parent = found;
            return true;
        },
        [api, &set](uint32_t node) { return LocationOf(*api, set.Get(), node); });
}
