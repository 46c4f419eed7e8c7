// Enumeration of the present HID interfaces through the device-setup service.

#include "hid/windows/WindowsHid.h"

#include "hid/windows/HidApi.h"

#include "base/windows/WideText.h"
#include "hid/Hid.h"
#include "hid/PathListSet.h"

#include <vector>

namespace {

// Owns the device information set and closes it once; copying is deleted because a second owner
// would close it again. The methods use SystemHidApi() without a null test, because
// EnumerateInterfaces creates the object only after that pointer proved non-null, and it does not
// change afterwards.
class SetupDiInterfaceSet final : public HidInterfaceSet {
public:
    explicit SetupDiInterfaceSet(HDEVINFO set) : m_set(set) {}
    ~SetupDiInterfaceSet() override { SystemHidApi()->DestroyDeviceInfoList(m_set); }
    SetupDiInterfaceSet(const SetupDiInterfaceSet&) = delete;
    SetupDiInterfaceSet& operator=(const SetupDiInterfaceSet&) = delete;

    // Sizes are those of the detail record, in bytes, terminator included.
    size_t PathSize(uint32_t index) override
    {
        SP_DEVICE_INTERFACE_DATA item{};
        if (!Member(index, item)) return 0;
        DWORD required = 0;
        // With no buffer this call is expected to fail; it is made for the size it leaves in
        // required, which stays 0 if none is reported.
        SystemHidApi()->GetDeviceInterfaceDetail(m_set, &item, nullptr, 0, &required, nullptr);
        return required;
    }

    PathRead ReadPath(uint32_t index, size_t capacity, std::string& path) override
    {
        SP_DEVICE_INTERFACE_DATA item{};
        if (!Member(index, item)) {
            // The last error is read straight after Member, before another call can replace it. It
            // tells the normal end of the list from a real failure.
            return ::GetLastError() == ERROR_NO_MORE_ITEMS ? PathRead::kNoMoreItems : PathRead::kFailed;
        }
        // Less than one record has no room for the fixed part. Above that the record count is
        // rounded up: with records of 8 bytes, a capacity of 190 gives (190 + 7) / 8 = 24 records,
        // or 192 bytes.
        if (capacity < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return PathRead::kFailed;
        // Held in whole records so the detail's alignment is right.
        std::vector<SP_DEVICE_INTERFACE_DETAIL_DATA_W> buffer(
            (capacity + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) - 1) / sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
        SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail = buffer.data();
        // The size of the fixed record, not of the buffer; the service rejects other values.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SystemHidApi()->GetDeviceInterfaceDetail(m_set, &item, detail, static_cast<DWORD>(capacity), nullptr,
                                                      nullptr)) {
            return PathRead::kFailed;
        }
        path = Narrow(detail->DevicePath);
        return PathRead::kOk;
    }

private:
    bool Member(uint32_t index, SP_DEVICE_INTERFACE_DATA& item)
    {
        // Must be set before the call, which uses it to check the structure.
        item.cbSize = sizeof item;
        return SystemHidApi()->EnumDeviceInterfaces(m_set, nullptr, &m_guid, index, &item) != FALSE;
    }

    HDEVINFO m_set;
    GUID m_guid = kHidInterfaceClass;
};

// Every member's path; one whose read keeps failing (it left meanwhile) is passed over.
std::vector<std::string> ReadAllPaths(HidInterfaceSet& set)
{
    std::vector<std::string> paths;
    for (uint32_t index = 0;; ++index) {
        std::string path;
        PathRead read = PathRead::kFailed;
        for (int attempt = 0; read == PathRead::kFailed && attempt <= CHid::kPathReadRetries; ++attempt) {
            read = set.ReadPath(index, set.PathSize(index), path);
        }
        if (read == PathRead::kNoMoreItems) return paths;
        if (read == PathRead::kOk) paths.push_back(std::move(path));
    }
}

std::unique_ptr<HidInterfaceSet> ListSetupDiInterfaces()
{
    const HidApi* api = SystemHidApi();
    if (api == nullptr) return nullptr;
    GUID hidClass = kHidInterfaceClass;
    HDEVINFO set = api->GetClassDevs(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<SetupDiInterfaceSet>(set);
}

void* OpenSystemFile(const std::string& path, uint32_t access, uint32_t flags)
{
    const std::wstring wide = Widen(path);
    if (wide.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    HANDLE device = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  flags, nullptr);
    return device == INVALID_HANDLE_VALUE ? nullptr : device;
}

bool ReadSystemIds(void* device, uint16_t& vendorId, uint16_t& productId)
{
    const HidApi* api = SystemHidApi();
    if (api == nullptr) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!api->GetAttributes(static_cast<HANDLE>(device), &attributes)) return false;
    vendorId = attributes.VendorID;
    productId = attributes.ProductID;
    return true;
}

} // namespace

WindowsHidCalls SystemHidCalls()
{
    return {ListSetupDiInterfaces, OpenSystemFile, ReadSystemIds, QueryReportLengths};
}

std::unique_ptr<HidInterfaceSet> WindowsHidBackend::EnumerateInterfaces()
{
    std::unique_ptr<HidInterfaceSet> system = m_calls.listInterfaces();
    if (!system) return nullptr;
    return std::make_unique<PathListSet>(OneInterfacePerController(
        ReadAllPaths(*system),
        [this](const std::string& path, uint16_t& vendorId, uint16_t& productId) {
            return PeekIds(path, vendorId, productId);
        },
        [this](const std::string& path, ReportLengths& lengths) { return ReadLengthsUnopened(path, lengths); }));
}

bool IdsFromInterfacePath(std::string_view path, uint16_t& vendorId, uint16_t& productId)
{
    std::string lower(path);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Reads exactly four hex digits after the first occurrence of key. For "vid_3a73" number goes
    // 3, 58, 935, 14963, which is 0x3a73. A path that ends too early or holds another character
    // there gives false and leaves value alone.
    const auto hexAfter = [&lower](std::string_view key, uint16_t& value) {
        const size_t at = lower.find(key);
        if (at == std::string::npos || at + key.size() + 4 > lower.size()) return false;
        uint32_t number = 0;
        for (size_t i = at + key.size(); i < at + key.size() + 4; ++i) {
            const char c = lower[i];
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (digit < 0) return false;
            number = number * 16 + static_cast<uint32_t>(digit);
        }
        value = static_cast<uint16_t>(number);
        return true;
    };
    uint16_t vendor = 0;
    uint16_t product = 0;
    // Both ids are read into locals first, so a path with a vendor but no product leaves the
    // caller's variables untouched.
    if (!hexAfter("vid_", vendor) || !hexAfter("pid_", product)) return false;
    vendorId = vendor;
    productId = product;
    return true;
}

bool WindowsHidBackend::PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId)
{
    // A Bluetooth device's path spells its ids otherwise ("..._vid&0002046d_pid&b012...").
    return IdsFromInterfacePath(path, vendorId, productId) || ReadIdsUnopened(path, vendorId, productId);
}

bool WindowsHidBackend::ReadIdsUnopened(const std::string& path, uint16_t& vendorId, uint16_t& productId)
{
    void* device = m_calls.openFile(path, 0, 0);
    if (device == nullptr) return false;
    const bool read = m_calls.readIds(device, vendorId, productId);
    ::CloseHandle(device);
    return read;
}

bool WindowsHidBackend::ReadLengthsUnopened(const std::string& path, ReportLengths& lengths)
{
    void* device = m_calls.openFile(path, 0, 0);
    if (device == nullptr) return false;
    const bool read = m_calls.readLengths(device, lengths);
    ::CloseHandle(device);
    return read;
}
