// The project's simulated controller as a WebAssembly module for the page's
// tests: tests/web/standin.js makes a stand-in HIDDevice of it, so the page's
// real WebHID backend talks to the same boot loader, with the same --sim-*
// options and faults, as the command line's --simulate. Never shipped.
#include "sim/SimulatedBus.h"

#include <emscripten.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct StandIn {
    std::unique_ptr<SimulatedBus> bus;
    std::unique_ptr<DeviceMonitor> monitor;
    std::unique_ptr<HidConnection> connection;
    std::string error;
};

StandIn g_standIn;

} // namespace

extern "C" {

// Options one a line, "sim-pid=0x710E" as on the command line without its
// dashes. 0 when they fit; else sim_error() says why.
EMSCRIPTEN_KEEPALIVE int sim_setup(const char* lines)
{
    SimOptions options;
    const std::string all = lines;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
        if (!IsSimOption(name)) {
            g_standIn.error = "not a simulator option: " + name;
            return 1;
        }
        if (std::string error = ParseSimOption(name, value, options); !error.empty()) {
            g_standIn.error = error;
            return 1;
        }
    }
    g_standIn.connection.reset();
    g_standIn.monitor.reset();
    g_standIn.bus = std::make_unique<SimulatedBus>(options, SystemClock::Instance());
    g_standIn.monitor = g_standIn.bus->Backend()->CreateMonitor();
    return 0;
}

EMSCRIPTEN_KEEPALIVE const char* sim_error()
{
    return g_standIn.error.c_str();
}

// The flash before the update: a copy of the command line's --sim-flash file.
EMSCRIPTEN_KEEPALIVE void sim_load_flash(const uint8_t* bytes, int length)
{
    g_standIn.bus->Controller().LoadFlash(0, std::vector<uint8_t>(bytes, bytes + length));
}

EMSCRIPTEN_KEEPALIVE int sim_product_id()
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    g_standIn.bus->Backend()->PeekIds(SimulatedBus::kPath, vendorId, productId);
    return productId;
}

// The bus's device events since the last call (arrival 0x8000, removal 0x8004).
EMSCRIPTEN_KEEPALIVE int sim_take_events(uint32_t* codes, int capacity)
{
    int taken = 0;
    for (const uint32_t code : g_standIn.monitor->TakeEvents()) {
        if (code != 0x8000 && code != 0x8004) continue;
        // The device that comes back is a new one, opened anew.
        g_standIn.connection.reset();
        if (taken < capacity) codes[taken++] = code;
    }
    return taken;
}

// One output report, report id first. -1 once the controller has left the bus.
EMSCRIPTEN_KEEPALIVE int sim_write(const uint8_t* report, int length)
{
    if (!g_standIn.connection) g_standIn.connection = g_standIn.bus->Backend()->Open(SimulatedBus::kPath);
    if (!g_standIn.connection) return -1;
    return g_standIn.connection->Write(report, static_cast<size_t>(length));
}

// An input report ready now: its length, 0 when none is, -1 once the controller has left.
EMSCRIPTEN_KEEPALIVE int sim_read(uint8_t* data, int capacity)
{
    if (!g_standIn.connection) return 0;
    return g_standIn.connection->Read(data, static_cast<size_t>(capacity), 0);
}

// Replies the controller still holds back (a late query's, a slow erase's).
EMSCRIPTEN_KEEPALIVE int sim_pending()
{
    return static_cast<int>(g_standIn.bus->Controller().PendingReplies());
}

EMSCRIPTEN_KEEPALIVE int sim_flash(uint8_t* out, int capacity)
{
    const std::vector<uint8_t> flash = g_standIn.bus->Controller().Flash();
    const size_t n = std::min(flash.size(), static_cast<size_t>(capacity));
    std::memcpy(out, flash.data(), n);
    return static_cast<int>(flash.size());
}

EMSCRIPTEN_KEEPALIVE int sim_malformed()
{
    return g_standIn.bus->Controller().MalformedCount();
}

} // extern "C"
