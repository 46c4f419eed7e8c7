#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The platform seam under CHid. One real implementation (hidapi over hidraw,
// libudev for events) and one simulated controller; CHid speaks only to this.

// One open HID interface. Reports have the report id as their first byte on
// writes; reads deliver the data only, without the id of an unnumbered report.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    // Writes the whole report in one go. Returns the bytes written, -1 on failure.
    virtual int Write(const uint8_t* report, size_t length) = 0;
    // Waits at most timeoutMs for one input report. Returns the bytes copied,
    // 0 on time-out, -1 on failure. Never touches `data` after it returns.
    virtual int Read(uint8_t* data, size_t length, uint32_t timeoutMs) = 0;
    // The device's vendor and product ids; false when they cannot be read.
    virtual bool GetIds(uint16_t& vendorId, uint16_t& productId) = 0;
    // The system's own words for why the last Write or Read failed; empty when it gave none.
    virtual std::string LastError() const { return {}; }
};

enum class PathRead {
    kOk,
    kFailed,     // retry with a buffer of the size PathSize reports now
    kNoMoreItems // past the last member
};

// A snapshot of the present HID interfaces, in the system's order, one for each
// controller: where the system shows each top-level collection of a device as an
// interface of its own, the backend lists only the collection a controller speaks
// through, so that the search and `--all` never take its other collections for
// further controllers. Other devices are listed as the system shows them.
class HidInterfaceSet {
public:
    virtual ~HidInterfaceSet() = default;
    // Buffer size the path of member `index` needs, terminator included; 0 if unknown.
    virtual size_t PathSize(uint32_t index) = 0;
    // Reads the path of member `index`, failing when it needs more than `capacity`.
    virtual PathRead ReadPath(uint32_t index, size_t capacity, std::string& path) = 0;
};

// Device-change codes as the dialog receives them.
enum : uint32_t {
    kDevNodesChanged = 0x0007,
    kDeviceArrival = 0x8000,
    kDeviceRemoveComplete = 0x8004,
};

// Arrivals and removals of HID interfaces. Each add gives kDeviceArrival and each
// remove kDeviceRemoveComplete, both followed by kDevNodesChanged.
class DeviceMonitor {
public:
    virtual ~DeviceMonitor() = default;
    // A descriptor that turns readable while events wait, for poll or a socket notifier.
    virtual int Fd() const = 0;
    // The waiting events, oldest first; never blocks.
    virtual std::vector<uint32_t> TakeEvents() = 0;
    // Whether WaitForEvents blocks until events come: a window's messages on the
    // caller's own thread, or a simulated bus on its clock.
    virtual bool Waitable() const { return false; }
    // Blocks at most timeoutMs until events wait; true when some do. Only where
    // Waitable; the others return false at once.
    virtual bool WaitForEvents(uint32_t timeoutMs)
    {
        (void)timeoutMs;
        return false;
    }
    // Asks to have `waker` called, from whatever thread learns of it, as soon as events
    // wait: for a loop that waits on something else meanwhile. It must be quick and
    // must not call back into the monitor. False (and never called) where the monitor
    // cannot tell; null stops it. Set from the thread that owns the monitor.
    virtual bool SetWaker(std::function<void()> waker)
    {
        (void)waker;
        return false;
    }
    // How long until events fall due that nothing announces before the bus is looked
    // at again: a simulated bus's plugs scheduled on its clock. None where events come
    // by themselves.
    virtual std::optional<uint32_t> ScheduledWithinMs() { return std::nullopt; }
    // Whether events left untaken hold the system up: a window's notifications wait for
    // its thread to answer them. A socket or a queue keeps them without harm, so an
    // owner that would drop them anyway need not watch.
    virtual bool MustBeAnswered() const { return false; }
};

// Held for the length of one update: while it lives, other processes are kept
// from opening the interface.
class DeviceLock {
public:
    virtual ~DeviceLock() = default;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Null when the system will not list its interfaces.
    virtual std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() = 0;
    // Opens for reading and writing, shared; null when the open fails. The search
    // calls it only for interfaces whose ids are in the device table, or whose ids
    // PeekIds cannot tell.
    virtual std::unique_ptr<HidConnection> Open(const std::string& path) = 0;
    // The system's own words for why the last Open failed; empty when it gave none.
    virtual std::string LastOpenError() { return {}; }
    // Null when events cannot be watched.
    virtual std::unique_ptr<DeviceMonitor> CreateMonitor() = 0;
    // Takes the interface for one update. Null, with `holder` naming who has it,
    // when another update holds it. Where the system has no such lock, a token.
    virtual std::unique_ptr<DeviceLock> LockExclusive(const std::string& path, std::string& holder)
    {
        (void)path;
        (void)holder;
        return std::make_unique<DeviceLock>();
    }
    // Whether an update elsewhere holds the interface, and who.
    virtual bool HeldElsewhere(const std::string& path, std::string& holder)
    {
        (void)path;
        (void)holder;
        return false;
    }
    // The ids of an interface without opening it for reports (from its path, the
    // system's records, or a handle with no access rights), where the system tells
    // them. The search asks this before anything else and opens only interfaces
    // whose ids are ours, so a backend that answers for every interface never has
    // another vendor's device opened; where this answers false, the search opens
    // the interface and asks the connection. It also lets a front end explain a
    // controller it can see but not open.
    virtual bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId)
    {
        (void)path;
        (void)vendorId;
        (void)productId;
        return false;
    }
    // Where the interface is plugged in: the USB port's path, which stays when the
    // device restarts and its node changes; empty where the system does not tell it.
    virtual std::string PortOf(const std::string& path)
    {
        (void)path;
        return {};
    }
    // Which arrival of its device the node stands for now: it changes whenever the device
    // is taken away and plugged in again, or restarts, though its node and port may stay
    // the same. Empty where the system does not tell it.
    virtual std::string InstanceOf(const std::string& path)
    {
        (void)path;
        return {};
    }
    // Whether opening `path` fails for want of permission, so a front end can
    // say why a controller it sees cannot be used instead of "not found".
    virtual bool OpenDenied(const std::string& path)
    {
        (void)path;
        return false;
    }
};
