#pragma once

#include "base/Clock.h"
#include "hid/HidBackend.h"
#include "sim/SimController.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// Where a simulated controller sits unless a test asks for another place.
inline constexpr const char* kDevicePath = "/dev/hidraw-sim0";

// What a controller that was given a port becomes when it restarts: its boot
// loader again, the vendor's application (another product id, answering no
// boot-loader command), or nothing at all.
enum class RestartReturn { kBootLoader, kApplication, kNothing };
inline constexpr uint16_t kApplicationProductId = 0x7100;

// A bus of simulated HID interfaces behind the platform seam: controllers in
// their boot loader, and foreign devices that never answer. Plugging, unplugging
// and a controller's restart reach every monitor as device events.
class SimBackend final : public HidBackend {
public:
    explicit SimBackend(Clock& clock);
    ~SimBackend() override;

    // A controller of vendor 0x3A73 at `path`, present at once. With a `clock` of
    // its own it keeps that time rather than the bus's: controllers updated side by
    // side each live on the time of the engine that talks to them, as each would alone.
    SimController& AddController(const std::string& path, uint16_t productId, FlashLayout layout = {},
                                 Clock* clock = nullptr);
    void AddForeignDevice(const std::string& path, uint16_t vendorId, uint16_t productId);
    SimController* Controller(const std::string& path);

    void Unplug(const std::string& path);
    void Plug(const std::string& path);
    // Takes the device off the bus once this many more reports have reached it.
    void UnplugAfterFrames(const std::string& path, int frames);
    // Its reports fail as a device's that has left, yet its node stays listed, with no
    // event, until it is unplugged: the moment a USB disconnect takes to reach hidraw.
    void CutLink(const std::string& path);

    // Where the device is plugged in. A device with a port comes back from a restart
    // on a new node (PATH.1, PATH.2, ...), as a real one does, and as `RestartReturn` says.
    void SetPort(const std::string& path, const std::string& port);
    void SetRestartReturn(const std::string& path, RestartReturn what);
    // The node on `port` now, present or not; empty when no device has that port.
    std::string PathOnPort(const std::string& port) const;
    // A plug or unplug at `ms` after the bus was made, on its clock; carried out
    // as soon as the bus is looked at (listed, opened, read, waited on) past that time.
    void PlugAt(const std::string& path, uint64_t ms);
    void UnplugAt(const std::string& path, uint64_t ms);

    // Faults of the system's side.
    void FailPathReads(uint32_t index, int times); // the path of member `index` fails this many reads
    void SetPathSizeHint(size_t size);             // what PathSize reports; 0 = the real size
    void FailOpen(const std::string& path, bool fail);
    void DenyOpen(const std::string& path, bool deny); // fails as a node without permission does
    void FailMonitor(bool fail);
    void TellInstances(bool tell); // whether InstanceOf answers, as Linux does; Windows does not

    int OpenCount(const std::string& path) const;
    size_t OpenConnections() const;
    int MonitorsCreated() const;
    int Enumerations() const; // how often the interfaces were listed (each search and listing lists them once)

    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override;
    std::unique_ptr<HidConnection> Open(const std::string& path) override;
    std::string LastOpenError() override;
    std::unique_ptr<DeviceMonitor> CreateMonitor() override;
    bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId) override;
    // One update at a time per controller, as the real backend's lock gives across processes.
    std::unique_ptr<DeviceLock> LockExclusive(const std::string& path, std::string& holder) override;
    bool HeldElsewhere(const std::string& path, std::string& holder) override;
    bool OpenDenied(const std::string& path) override;
    std::string PortOf(const std::string& path) override;
    std::string InstanceOf(const std::string& path) override;

    struct Bus; // shared with connections and monitors, which may outlive a plug cycle

private:
    Clock& m_clock;
    std::shared_ptr<Bus> m_bus;
};

} // namespace sim
