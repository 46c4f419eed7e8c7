#include "hid/DeviceTable.h"
#include "hid/Hid.h"
#include "hid/InterfacePath.h"

#include "diag/Trace.h"

namespace {

// A failed read is tried again with a buffer re-sized to what the set asks for
// now, a bounded number of times; `capacity` keeps the last size for the next member.
PathRead ReadInterfacePath(HidInterfaceSet& set, uint32_t index, size_t& capacity, std::string& path)
{
    // Say capacity is 13, enough for "/dev/hidraw9" and its terminator. "/dev/hidraw10" needs 14,
    // so the first read fails, PathSize raises capacity to 14 and the retry fits.
    PathRead read = set.ReadPath(index, capacity, path);
    for (int retry = 0; read == PathRead::kFailed && retry < CHid::kPathReadRetries; ++retry) {
        capacity = set.PathSize(index);
        read = set.ReadPath(index, capacity, path);
    }
    return read;
}

} // namespace

CHid::CHid(HidBackend& backend, const std::atomic<uint32_t>& updating)
    : m_backend(backend), g_updating(updating)
{
}

CHid::~CHid()
{
    m_hDevNotify.reset();
    std::lock_guard lock(m_ioMutex);
    m_lock.reset();
    m_hDev.reset();
    m_searchHandle.reset();
}

int CHid::FindDevice()
{
    std::unique_ptr<HidConnection> HidDevHandle;
    const int found = SearchDevices(HidDevHandle);
    if (m_notifyRegistered == 0 && m_notifyWanted) {
        RegisterDeviceNotify();
        m_notifyRegistered = 1;
    }
    // The search hands its handle back open; it is kept for OpenDevice, and the
    // one an earlier search kept goes (only now, so a controller found again is
    // never left without an opener in between).
    {
        std::lock_guard lock(m_ioMutex);
        m_searchHandle = std::move(HidDevHandle);
        m_searchPath = m_searchHandle ? m_DevicePath : std::string();
    }
    if (found) {
        Trace("My Device detected.\n");
        return 1;
    }
    Trace("My Device not detected.\n");
    return 0;
}

int CHid::SearchDevices(std::unique_ptr<HidConnection>& devHandle)
{
    std::unique_ptr<HidInterfaceSet> set = m_backend.EnumerateInterfaces();
    if (!set) return 0;

    size_t capacity = set->PathSize(0);
    for (uint32_t index = 0;; ++index) {
        std::string path;
        const PathRead read = ReadInterfacePath(*set, index, capacity, path);
        if (read == PathRead::kNoMoreItems) return 0;
        if (read == PathRead::kFailed) continue;
        if (!m_deviceFilter.empty() && !SameInterfacePath(path, m_deviceFilter)) continue;

        // Ids first: a keyboard, a headset or another vendor's device is never
        // opened on our account, on every arrival.
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        const bool peeked = m_backend.PeekIds(path, vendorId, productId);
        if (peeked && !FindDeviceTableEntry(vendorId, productId)) continue;
        std::unique_ptr<HidConnection> device = m_backend.Open(path);
        if (!device) continue;
        if (!peeked && !device->GetIds(vendorId, productId)) continue;
        const DeviceTableEntry* entry = FindDeviceTableEntry(vendorId, productId);
        if (!entry) continue;

        g_found710E = 0;
        {
            std::lock_guard lock(m_ioMutex);
            m_DevicePath = path;
        }
        DebugLineF("m_DevicePath:%s\n", path.c_str());

        const uint32_t marker = entry->latchMarker;
        const uint32_t last = g_lastPid;
        if (last == 0) {
            g_lastPid = marker;
        } else if (last == marker) {
            // A controller of the kind being updated came back mid-update: keep quiet.
            if (g_updating == 1) return 0;
        } else {
            g_lastPid = 0;
        }

        if (entry->productId == kProduct710C) {
            g_seen710C = 1;
        } else {
            g_found710E = 1;
        }
        devHandle = std::move(device);
        return 1;
    }
}

int CHid::RegisterDeviceNotify()
{
    m_hDevNotify = m_backend.CreateMonitor();
    return m_hDevNotify ? 1 : 0;
}

int CHid::DeviceEventFd() const
{
    return m_hDevNotify ? m_hDevNotify->Fd() : -1;
}

// Returns how many events were taken, even when no callback is set to hear them.
size_t CHid::DispatchDeviceEvents()
{
    if (!m_hDevNotify) return 0;
    const std::vector<uint32_t> events = m_hDevNotify->TakeEvents();
    for (uint32_t event : events) {
        if (m_hNotifyWnd) m_hNotifyWnd(event);
    }
    return events.size();
}

std::vector<CHid::PresentDevice> CHid::ListSupportedDevices(HidBackend& backend)
{
    std::vector<PresentDevice> found;
    std::unique_ptr<HidInterfaceSet> set = backend.EnumerateInterfaces();
    if (!set) return found;
    for (uint32_t index = 0;; ++index) {
        std::string path;
        size_t capacity = set->PathSize(index);
        const PathRead read = ReadInterfacePath(*set, index, capacity, path);
        if (read == PathRead::kNoMoreItems) return found;
        if (read == PathRead::kFailed) continue;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        const bool peeked = backend.PeekIds(path, vendorId, productId);
        if (peeked && !FindDeviceTableEntry(vendorId, productId)) continue;
        std::unique_ptr<HidConnection> device = backend.Open(path);
        const std::string openError = device ? std::string() : backend.LastOpenError();
        const bool known = peeked || (device && device->GetIds(vendorId, productId));
        if (!known || !FindDeviceTableEntry(vendorId, productId)) continue;
        found.push_back({path, productId, device != nullptr, !device && backend.OpenDenied(path), openError});
    }
}

std::vector<CHid::Interface> CHid::ListInterfaces(HidBackend& backend)
{
    std::vector<Interface> found;
    std::unique_ptr<HidInterfaceSet> set = backend.EnumerateInterfaces();
    if (!set) return found;
    for (uint32_t index = 0;; ++index) {
        Interface entry;
        size_t capacity = set->PathSize(index);
        const PathRead read = ReadInterfacePath(*set, index, capacity, entry.path);
        if (read == PathRead::kNoMoreItems) return found;
        if (read == PathRead::kFailed) continue;
        entry.idsKnown = backend.PeekIds(entry.path, entry.vendorId, entry.productId);
        // An interface whose ids stay unknown even after opening is still listed, with idsKnown
        // false.
        if (!entry.idsKnown) {
            if (std::unique_ptr<HidConnection> device = backend.Open(entry.path)) {
                entry.idsKnown = device->GetIds(entry.vendorId, entry.productId);
            }
        }
        found.push_back(std::move(entry));
    }
}
