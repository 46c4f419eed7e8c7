#include "sim/SimBackend.h"

#include "sim/EventSignal.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint16_t kControllerVendor = 0x3A73;

} // namespace

struct SimBackend::Bus {
    struct Device {
        std::string path;
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        bool present = true;
        bool failOpen = false;
        bool denyOpen = false;
        uint64_t generation = 0; // bumped on every unplug; stale connections fail
        bool linkCut = false;    // listed, but every connection fails, until unplugged
        uint64_t arrivals = 0;   // plugs and restarts: which arrival the node stands for
        int unplugAfter = -1;
        int opens = 0;
        bool locked = false;
        std::string port;
        std::string firstPath; // the node it had before any restart
        int restarts = 0;
        RestartReturn restartReturn = RestartReturn::kBootLoader;
        bool application = false; // restarted into the application: answers no boot-loader command
        std::unique_ptr<SimController> controller;
    };

    struct Timed {
        uint64_t at = 0;
        Device* device = nullptr;
        bool present = false;
    };

    struct Monitor {
        EventSignal signal;
        std::vector<uint32_t> events;
        std::function<void()> waker;
    };

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Device>> devices; // in bus order
    std::map<uint32_t, int> pathReadFailures;
    std::string openError;
    size_t pathSizeHint = 0;
    bool failMonitor = false;
    bool tellInstances = true;
    int monitorsCreated = 0;
    int enumerations = 0;
    size_t openConnections = 0;
    std::vector<std::shared_ptr<Monitor>> monitors;
    Clock* clock = nullptr;
    uint64_t origin = 0;
    std::vector<Timed> timed; // in the order they fall due

    // Caller holds the mutex. Plugs and unplugs whose time has come.
    void ApplyDue()
    {
        if (timed.empty()) return;
        const uint64_t now = clock->NowMs() - origin;
        while (!timed.empty() && timed.front().at <= now) {
            const Timed due = timed.front();
            timed.erase(timed.begin());
            SetPresent(*due.device, due.present);
        }
    }

    // Caller holds the mutex. How long until the next plug or unplug; `limit` when none is nearer.
    uint64_t UntilNext(uint64_t limit) const
    {
        if (timed.empty()) return limit;
        const uint64_t now = clock->NowMs() - origin;
        return timed.front().at <= now ? 0 : std::min(limit, timed.front().at - now);
    }

    Device* Find(const std::string& path)
    {
        for (auto& device : devices) {
            if (device->path == path) return device.get();
        }
        return nullptr;
    }

    // Caller holds the mutex.
    void Post(uint32_t event)
    {
        for (auto& monitor : monitors) {
            monitor->events.push_back(event);
            monitor->signal.Raise();
            if (monitor->waker) monitor->waker();
        }
    }

    void SetPresent(Device& device, bool present)
    {
        if (device.present == present) return;
        device.present = present;
        device.linkCut = false;
        if (present) ++device.arrivals;
        if (!present) ++device.generation;
        Post(present ? kDeviceArrival : kDeviceRemoveComplete);
        Post(kDevNodesChanged);
    }
};

namespace {

class SimInterfaceSet final : public HidInterfaceSet {
public:
    SimInterfaceSet(std::vector<std::string> paths, std::map<uint32_t, int> failures, size_t sizeHint)
        : m_paths(std::move(paths)), m_failures(std::move(failures)), m_sizeHint(sizeHint)
    {
    }

    size_t PathSize(uint32_t index) override
    {
        if (index >= m_paths.size()) return 0;
        return m_sizeHint != 0 ? m_sizeHint : m_paths[index].size() + 1;
    }

    PathRead ReadPath(uint32_t index, size_t capacity, std::string& path) override
    {
        if (index >= m_paths.size()) return PathRead::kNoMoreItems;
        auto failure = m_failures.find(index);
        if (failure != m_failures.end() && failure->second > 0) {
            --failure->second;
            return PathRead::kFailed;
        }
        if (capacity < m_paths[index].size() + 1) return PathRead::kFailed;
        path = m_paths[index];
        return PathRead::kOk;
    }

private:
    std::vector<std::string> m_paths;
    std::map<uint32_t, int> m_failures;
    size_t m_sizeHint;
};

class SimConnection final : public HidConnection {
public:
    SimConnection(std::shared_ptr<SimBackend::Bus> bus, SimBackend::Bus::Device& device, Clock& clock)
        : m_bus(std::move(bus)), m_device(device), m_generation(device.generation), m_clock(clock)
    {
        ++m_bus->openConnections;
    }

    ~SimConnection() override
    {
        std::lock_guard lock(m_bus->mutex);
        --m_bus->openConnections;
    }

    int Write(const uint8_t* report, size_t length) override
    {
        SimController* controller = nullptr;
        {
            std::lock_guard lock(m_bus->mutex);
            m_bus->ApplyDue();
            if (!Alive()) return Gone();
            if (m_device.unplugAfter == 0) {
                m_bus->SetPresent(m_device, false);
                return Gone();
            }
            if (m_device.unplugAfter > 0) --m_device.unplugAfter;
            controller = m_device.application ? nullptr : m_device.controller.get();
        }
        if (controller != nullptr) controller->Receive(report, length);
        return static_cast<int>(length);
    }

    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        SimController* controller = nullptr;
        {
            std::lock_guard lock(m_bus->mutex);
            m_bus->ApplyDue();
            if (!Alive()) return Gone();
            controller = m_device.application ? nullptr : m_device.controller.get();
        }
        if (controller == nullptr) {
            m_clock.SleepMs(timeoutMs);
            return 0;
        }
        return controller->Deliver(data, length, timeoutMs);
    }

    bool GetIds(uint16_t& vendorId, uint16_t& productId) override
    {
        std::lock_guard lock(m_bus->mutex);
        if (!Alive()) return false;
        vendorId = m_device.vendorId;
        productId = m_device.productId;
        return true;
    }

    std::string LastError() const override
    {
        std::lock_guard lock(m_bus->mutex);
        return m_error;
    }

private:
    // Caller holds the bus mutex. What hidraw says of a node whose device has left.
    int Gone()
    {
        m_error = "No such device";
        return -1;
    }

    bool Alive() const { return m_device.present && !m_device.linkCut && m_device.generation == m_generation; }

    std::shared_ptr<SimBackend::Bus> m_bus;
    SimBackend::Bus::Device& m_device; // devices are never removed from the bus
    uint64_t m_generation;
    Clock& m_clock;
    std::string m_error; // guarded by the bus mutex
};

class SimLock final : public DeviceLock {
public:
    SimLock(std::shared_ptr<SimBackend::Bus> bus, SimBackend::Bus::Device& device)
        : m_bus(std::move(bus)), m_device(device)
    {
    }
    ~SimLock() override
    {
        std::lock_guard lock(m_bus->mutex);
        m_device.locked = false;
    }
    SimLock(const SimLock&) = delete;
    SimLock& operator=(const SimLock&) = delete;

private:
    std::shared_ptr<SimBackend::Bus> m_bus;
    SimBackend::Bus::Device& m_device;
};

constexpr const char* kSimHolder = "another update on the simulated bus";

class SimMonitor final : public DeviceMonitor {
public:
    SimMonitor(std::shared_ptr<SimBackend::Bus> bus, std::shared_ptr<SimBackend::Bus::Monitor> monitor, Clock& clock)
        : m_bus(std::move(bus)), m_monitor(std::move(monitor)), m_clock(clock)
    {
    }

    ~SimMonitor() override
    {
        std::lock_guard lock(m_bus->mutex);
        auto& monitors = m_bus->monitors;
        monitors.erase(std::remove(monitors.begin(), monitors.end(), m_monitor), monitors.end());
    }

    int Fd() const override { return m_monitor->signal.Fd(); }

    std::vector<uint32_t> TakeEvents() override
    {
        std::lock_guard lock(m_bus->mutex);
        m_bus->ApplyDue();
        m_monitor->signal.Clear();
        std::vector<uint32_t> events;
        events.swap(m_monitor->events);
        return events;
    }

    // Events come from whatever the clock runs meanwhile, so the wait is the clock's.
    bool Waitable() const override { return true; }

    // A plug or unplug falls due when anything touches the bus, a connection's read
    // as well as a look: whoever applies it wakes the waiter.
    bool SetWaker(std::function<void()> waker) override
    {
        std::lock_guard lock(m_bus->mutex);
        m_monitor->waker = std::move(waker);
        return true;
    }

    std::optional<uint32_t> ScheduledWithinMs() override
    {
        std::lock_guard lock(m_bus->mutex);
        if (m_bus->timed.empty()) return std::nullopt;
        return static_cast<uint32_t>(m_bus->UntilNext(UINT32_MAX));
    }

    bool WaitForEvents(uint32_t timeoutMs) override
    {
        if (EventsWaiting()) return true;
        uint64_t sleep = timeoutMs;
        {
            std::lock_guard lock(m_bus->mutex);
            sleep = m_bus->UntilNext(timeoutMs);
        }
        m_clock.SleepMs(static_cast<uint32_t>(sleep));
        return EventsWaiting();
    }

private:
    bool EventsWaiting()
    {
        std::lock_guard lock(m_bus->mutex);
        m_bus->ApplyDue();
        return !m_monitor->events.empty();
    }

    std::shared_ptr<SimBackend::Bus> m_bus;
    std::shared_ptr<SimBackend::Bus::Monitor> m_monitor;
    Clock& m_clock;
};

} // namespace

SimBackend::SimBackend(Clock& clock) : m_clock(clock), m_bus(std::make_shared<Bus>())
{
    m_bus->clock = &clock;
    m_bus->origin = clock.NowMs();
}

SimBackend::~SimBackend() = default;

SimController& SimBackend::AddController(const std::string& path, uint16_t productId, FlashLayout layout,
                                         Clock* clock)
{
    auto device = std::make_unique<Bus::Device>();
    device->path = path;
    device->vendorId = kControllerVendor;
    device->productId = productId;
    device->firstPath = path;
    device->controller = std::make_unique<SimController>(clock != nullptr ? *clock : m_clock, layout);
    SimController& controller = *device->controller;
    // A restart takes the controller off the bus and brings it straight back;
    // one with a port comes back on a new node, and perhaps as something else.
    std::weak_ptr<Bus> weakBus = m_bus;
    Bus::Device* d = device.get(); // devices are never removed from the bus
    controller.m_onRestart = [weakBus, d] {
        auto bus = weakBus.lock();
        if (!bus) return;
        std::lock_guard lock(bus->mutex);
        bus->SetPresent(*d, false);
        if (!d->port.empty()) {
            switch (d->restartReturn) {
            case RestartReturn::kNothing: return;
            case RestartReturn::kApplication:
                d->application = true;
                d->productId = kApplicationProductId;
                break;
            case RestartReturn::kBootLoader: break;
            }
            d->path = d->firstPath + "." + std::to_string(++d->restarts);
        }
        bus->SetPresent(*d, true);
    };
    std::lock_guard lock(m_bus->mutex);
    m_bus->devices.push_back(std::move(device));
    return controller;
}

void SimBackend::AddForeignDevice(const std::string& path, uint16_t vendorId, uint16_t productId)
{
    auto device = std::make_unique<Bus::Device>();
    device->path = path;
    device->vendorId = vendorId;
    device->productId = productId;
    std::lock_guard lock(m_bus->mutex);
    m_bus->devices.push_back(std::move(device));
}

SimController* SimBackend::Controller(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    Bus::Device* device = m_bus->Find(path);
    return device ? device->controller.get() : nullptr;
}

void SimBackend::Unplug(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) m_bus->SetPresent(*device, false);
}

void SimBackend::Plug(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) m_bus->SetPresent(*device, true);
}

void SimBackend::UnplugAfterFrames(const std::string& path, int frames)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) device->unplugAfter = frames;
}

void SimBackend::CutLink(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) device->linkCut = true;
}

void SimBackend::SetPort(const std::string& path, const std::string& port)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) device->port = port;
}

void SimBackend::SetRestartReturn(const std::string& path, RestartReturn what)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) device->restartReturn = what;
}

std::string SimBackend::PathOnPort(const std::string& port) const
{
    std::lock_guard lock(m_bus->mutex);
    for (const auto& device : m_bus->devices) {
        if (!port.empty() && device->port == port) return device->path;
    }
    return {};
}

std::string SimBackend::PortOf(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    const Bus::Device* device = m_bus->Find(path);
    return device != nullptr ? device->port : std::string();
}

std::string SimBackend::InstanceOf(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    const Bus::Device* device = m_bus->Find(path);
    if (device == nullptr || !device->present || !m_bus->tellInstances) return {};
    return path + "#" + std::to_string(device->arrivals);
}

void SimBackend::TellInstances(bool tell)
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->tellInstances = tell;
}

void SimBackend::PlugAt(const std::string& path, uint64_t ms)
{
    std::lock_guard lock(m_bus->mutex);
    Bus::Device* device = m_bus->Find(path);
    if (device == nullptr) return;
    const Bus::Timed entry{ms, device, true};
    auto& timed = m_bus->timed;
    timed.insert(std::upper_bound(timed.begin(), timed.end(), entry,
                                  [](const Bus::Timed& a, const Bus::Timed& b) { return a.at < b.at; }),
                 entry);
}

void SimBackend::UnplugAt(const std::string& path, uint64_t ms)
{
    std::lock_guard lock(m_bus->mutex);
    Bus::Device* device = m_bus->Find(path);
    if (device == nullptr) return;
    const Bus::Timed entry{ms, device, false};
    auto& timed = m_bus->timed;
    timed.insert(std::upper_bound(timed.begin(), timed.end(), entry,
                                  [](const Bus::Timed& a, const Bus::Timed& b) { return a.at < b.at; }),
                 entry);
}

void SimBackend::FailPathReads(uint32_t index, int times)
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->pathReadFailures[index] = times;
}

void SimBackend::SetPathSizeHint(size_t size)
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->pathSizeHint = size;
}

void SimBackend::FailOpen(const std::string& path, bool fail)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) device->failOpen = fail;
}

void SimBackend::DenyOpen(const std::string& path, bool deny)
{
    std::lock_guard lock(m_bus->mutex);
    if (Bus::Device* device = m_bus->Find(path)) device->denyOpen = deny;
}

bool SimBackend::OpenDenied(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    const Bus::Device* device = m_bus->Find(path);
    return device != nullptr && device->present && device->denyOpen;
}

void SimBackend::FailMonitor(bool fail)
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->failMonitor = fail;
}

int SimBackend::OpenCount(const std::string& path) const
{
    std::lock_guard lock(m_bus->mutex);
    const Bus::Device* device = m_bus->Find(path);
    return device ? device->opens : 0;
}

size_t SimBackend::OpenConnections() const
{
    std::lock_guard lock(m_bus->mutex);
    return m_bus->openConnections;
}

int SimBackend::MonitorsCreated() const
{
    std::lock_guard lock(m_bus->mutex);
    return m_bus->monitorsCreated;
}

int SimBackend::Enumerations() const
{
    std::lock_guard lock(m_bus->mutex);
    return m_bus->enumerations;
}

std::unique_ptr<HidInterfaceSet> SimBackend::EnumerateInterfaces()
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->ApplyDue();
    ++m_bus->enumerations;
    std::vector<std::string> paths;
    for (const auto& device : m_bus->devices) {
        if (device->present) paths.push_back(device->path);
    }
    // Failures are consumed by the set they were handed to.
    std::map<uint32_t, int> failures;
    failures.swap(m_bus->pathReadFailures);
    return std::make_unique<SimInterfaceSet>(std::move(paths), std::move(failures), m_bus->pathSizeHint);
}

std::unique_ptr<HidConnection> SimBackend::Open(const std::string& path)
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->ApplyDue();
    Bus::Device* device = m_bus->Find(path);
    // The system's words for each way an open fails.
    if (device == nullptr || !device->present) {
        m_bus->openError = "No such file or directory";
        return nullptr;
    }
    if (device->denyOpen) {
        m_bus->openError = "Permission denied";
        return nullptr;
    }
    if (device->failOpen) {
        m_bus->openError = "Input/output error";
        return nullptr;
    }
    ++device->opens;
    return std::make_unique<SimConnection>(m_bus, *device, m_clock);
}

std::string SimBackend::LastOpenError()
{
    std::lock_guard lock(m_bus->mutex);
    return m_bus->openError;
}

std::unique_ptr<DeviceMonitor> SimBackend::CreateMonitor()
{
    std::lock_guard lock(m_bus->mutex);
    ++m_bus->monitorsCreated;
    if (m_bus->failMonitor) return nullptr;
    auto monitor = std::make_shared<Bus::Monitor>();
    if (!monitor->signal.Ok()) return nullptr;
    m_bus->monitors.push_back(monitor);
    return std::make_unique<SimMonitor>(m_bus, monitor, m_clock);
}

bool SimBackend::PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId)
{
    std::lock_guard lock(m_bus->mutex);
    m_bus->ApplyDue();
    const Bus::Device* device = m_bus->Find(path);
    if (device == nullptr || !device->present) return false;
    vendorId = device->vendorId;
    productId = device->productId;
    return true;
}

std::unique_ptr<DeviceLock> SimBackend::LockExclusive(const std::string& path, std::string& holder)
{
    std::lock_guard lock(m_bus->mutex);
    Bus::Device* device = m_bus->Find(path);
    if (device == nullptr) return std::make_unique<DeviceLock>();
    if (device->locked) {
        holder = kSimHolder;
        return nullptr;
    }
    device->locked = true;
    return std::make_unique<SimLock>(m_bus, *device);
}

bool SimBackend::HeldElsewhere(const std::string& path, std::string& holder)
{
    std::lock_guard lock(m_bus->mutex);
    const Bus::Device* device = m_bus->Find(path);
    if (device == nullptr || !device->locked) return false;
    holder = kSimHolder;
    return true;
}

} // namespace sim
