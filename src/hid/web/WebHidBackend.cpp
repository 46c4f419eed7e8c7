#include "hid/web/WebHidBackend.h"

#include <emscripten.h>

#include <cstdlib>
#include <vector>

namespace {

// --- The glue's calls: bytes and device events, nothing of the protocol ---

// The granted devices, one "path<TAB>vendor<TAB>product" line each; the length
// the text needs, terminator included, when `capacity` is too small.
EM_JS(int, web_hid_list, (char* text, int capacity), {
    const listed = MorvaneHid.list().map(d => d.path + "\t" + d.vendorId + "\t" + d.productId + "\n").join("");
    const needed = lengthBytesUTF8(listed) + 1;
    if (needed <= capacity) stringToUTF8(listed, text, capacity);
    return needed;
});

// A handle above 0, or 0 when the device would not open.
EM_ASYNC_JS(int, web_hid_open, (const char* path), { return await MorvaneHid.open(UTF8ToString(path)); });

EM_JS(void, web_hid_close, (int handle), { MorvaneHid.close(handle); });

// `report` starts with the report id.
EM_ASYNC_JS(int, web_hid_write, (int handle, const uint8_t* report, int length), {
    const ok = await MorvaneHid.write(handle, HEAPU8.slice(report, report + length));
    return ok ? length : -1;
});

// Bytes copied, 0 when nothing came within the time-out, -1 once the device is gone.
EM_ASYNC_JS(int, web_hid_read, (int handle, uint8_t* data, int capacity, int timeoutMs), {
    const report = await MorvaneHid.read(handle, timeoutMs);
    if (report === null) return 0;
    if (report === false) return -1;
    const n = Math.min(report.length, capacity);
    HEAPU8.set(report.subarray(0, n), data);
    return n;
});

// What has come already, without waiting: as web_hid_read, 0 when nothing has.
// Taken first, it spares a read whose reply is queued the whole unwinding and
// rewinding of the core's stack that a wait costs.
EM_JS(int, web_hid_read_now, (int handle, uint8_t* data, int capacity), {
    const report = MorvaneHid.read(handle, 0);
    if (report === null) return 0;
    if (report === false) return -1;
    const n = Math.min(report.length, capacity);
    HEAPU8.set(report.subarray(0, n), data);
    return n;
});

// The last failure's text for a handle (0: the last open), and its name
// ("NotAllowedError" for a refused open).
EM_JS(int, web_hid_error, (int handle, int wantName, char* text, int capacity), {
    const error = MorvaneHid.error(handle);
    const words = wantName ? error.name : error.message;
    stringToUTF8(words, text, capacity);
    return lengthBytesUTF8(words);
});

// Device events as the other backends give them, oldest first.
EM_JS(int, web_hid_take_events, (uint32_t* codes, int capacity), {
    const events = MorvaneHid.takeEvents(capacity);
    for (let i = 0; i < events.length; ++i) HEAPU32[(codes >> 2) + i] = events[i];
    return events.length;
});

std::string ErrorOf(int handle, bool name)
{
    char text[512] = {};
    web_hid_error(handle, name ? 1 : 0, text, sizeof text);
    return text;
}

struct Listed {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

std::vector<Listed> ListDevices()
{
    std::vector<char> text(1024);
    for (;;) {
        const int needed = web_hid_list(text.data(), static_cast<int>(text.size()));
        if (static_cast<size_t>(needed) <= text.size()) break;
        text.resize(static_cast<size_t>(needed));
    }
    std::vector<Listed> devices;
    const std::string all = text.data();
    for (size_t start = 0; start < all.size();) {
        const size_t end = all.find('\n', start);
        const std::string line = all.substr(start, end - start);
        start = end == std::string::npos ? all.size() : end + 1;
        const size_t tab1 = line.find('\t');
        const size_t tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
        Listed device;
        device.path = line.substr(0, tab1);
        device.vendorId = static_cast<uint16_t>(std::strtoul(line.c_str() + tab1 + 1, nullptr, 10));
        device.productId = static_cast<uint16_t>(std::strtoul(line.c_str() + tab2 + 1, nullptr, 10));
        devices.push_back(std::move(device));
    }
    return devices;
}

class WebInterfaceSet final : public HidInterfaceSet {
public:
    explicit WebInterfaceSet(std::vector<Listed> devices) : m_devices(std::move(devices)) {}

    size_t PathSize(uint32_t index) override
    {
        return index < m_devices.size() ? m_devices[index].path.size() + 1 : 0;
    }

    PathRead ReadPath(uint32_t index, size_t capacity, std::string& path) override
    {
        if (index >= m_devices.size()) return PathRead::kNoMoreItems;
        if (m_devices[index].path.size() + 1 > capacity) return PathRead::kFailed;
        path = m_devices[index].path;
        return PathRead::kOk;
    }

private:
    std::vector<Listed> m_devices;
};

class WebConnection final : public HidConnection {
public:
    WebConnection(int handle, uint16_t vendorId, uint16_t productId)
        : m_handle(handle), m_vendorId(vendorId), m_productId(productId)
    {
    }
    ~WebConnection() override { web_hid_close(m_handle); }

    int Write(const uint8_t* report, size_t length) override
    {
        if (length == 0) return -1;
        return web_hid_write(m_handle, report, static_cast<int>(length));
    }

    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        const int now = web_hid_read_now(m_handle, data, static_cast<int>(length));
        if (now != 0 || timeoutMs == 0) return now;
        return web_hid_read(m_handle, data, static_cast<int>(length), static_cast<int>(timeoutMs));
    }

    bool GetIds(uint16_t& vendorId, uint16_t& productId) override
    {
        vendorId = m_vendorId;
        productId = m_productId;
        return true;
    }

    std::string LastError() const override { return ErrorOf(m_handle, false); }

private:
    int m_handle;
    uint16_t m_vendorId;
    uint16_t m_productId;
};

class WebMonitor final : public DeviceMonitor {
public:
    // No descriptor: the worker's glue dispatches when the browser tells it of a device.
    int Fd() const override { return -1; }

    std::vector<uint32_t> TakeEvents() override
    {
        std::vector<uint32_t> events(64);
        const int taken = web_hid_take_events(events.data(), static_cast<int>(events.size()));
        events.resize(static_cast<size_t>(taken));
        return events;
    }
};

} // namespace

std::unique_ptr<HidInterfaceSet> WebHidBackend::EnumerateInterfaces()
{
    return std::make_unique<WebInterfaceSet>(ListDevices());
}

std::unique_ptr<HidConnection> WebHidBackend::Open(const std::string& path)
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    if (!PeekIds(path, vendorId, productId)) return nullptr;
    const int handle = web_hid_open(path.c_str());
    if (handle <= 0) return nullptr;
    return std::make_unique<WebConnection>(handle, vendorId, productId);
}

std::string WebHidBackend::LastOpenError()
{
    return ErrorOf(0, false);
}

std::unique_ptr<DeviceMonitor> WebHidBackend::CreateMonitor()
{
    return std::make_unique<WebMonitor>();
}

bool WebHidBackend::PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId)
{
    for (const Listed& device : ListDevices()) {
        if (device.path != path) continue;
        vendorId = device.vendorId;
        productId = device.productId;
        return true;
    }
    return false;
}

bool WebHidBackend::OpenDenied(const std::string& path)
{
    (void)path;
    return ErrorOf(0, true) == "NotAllowedError";
}
