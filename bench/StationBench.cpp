// The bench's throughput: controllers updated per hour through a station's ports,
// each controller plugged in as its port frees up (a swap of MORVANE_BENCH_SWAP_MS,
// default 200, after its predecessor is taken away), each reply taking
// MORVANE_BENCH_LATENCY_MS (default 1), each restart bringing the controller back
// MORVANE_BENCH_RETURN_MS later (default 1000) on a node of its own.
//
// The floor is every port busy all the time: ports x 3600 s / (one visit's own
// time + the return). One visit's own time is measured on virtual time, one
// controller alone (the replies' latency and the waits the protocol demands, from
// its arrival to its restart and from its return to its ending), so it holds on a
// loaded host. Where the rest goes is counted per controller from the station's
// stages: identification, compare and write, the wait for the return past the
// return itself, confirmation, and the port empty between two visits past the swap.

#include "BenchCommon.h"

#include "diag/Trace.h"
#include "samplefw/FirmwareBuilder.h"
#include "sim/SimBackend.h"
#include "update/Station.h"

#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kPages = 32;

uint32_t EnvMs(const char* name, uint32_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Real time, with what each sleep asked for and what it took added up, from
// every thread: a loaded host stretches the replies' 1 ms sleeps.
class CountingClock final : public Clock {
public:
    uint64_t NowMs() override { return SystemClock::Instance().NowMs(); }
    void SleepMs(uint32_t ms) override
    {
        const auto start = std::chrono::steady_clock::now();
        SystemClock::Instance().SleepMs(ms);
        m_askedUs += uint64_t{ms} * 1000;
        m_tookUs += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
    // Waits for the station's loop are no sleeps of the replies: not counted.
    void SleepUnlessRaised(WakeSignal& wake, uint32_t ms) override { SystemClock::Instance().SleepUnlessRaised(wake, ms); }
    double OversleptMs() const { return (static_cast<double>(m_tookUs) - static_cast<double>(m_askedUs)) / 1000; }

private:
    std::atomic<uint64_t> m_askedUs{0};
    std::atomic<uint64_t> m_tookUs{0};
};

// The bus as the station sees it, with the host time its enumerations take
// (the list itself and each member's ids and port) counted.
class CountingBackend final : public HidBackend {
public:
    explicit CountingBackend(HidBackend& inner) : m_inner(inner) {}

    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override
    {
        const auto start = std::chrono::steady_clock::now();
        auto set = m_inner.EnumerateInterfaces();
        Charge(start);
        ++enumerations;
        return set;
    }
    std::unique_ptr<HidConnection> Open(const std::string& path) override { return m_inner.Open(path); }
    std::string LastOpenError() override { return m_inner.LastOpenError(); }
    std::unique_ptr<DeviceMonitor> CreateMonitor() override { return m_inner.CreateMonitor(); }
    std::unique_ptr<DeviceLock> LockExclusive(const std::string& path, std::string& holder) override
    {
        return m_inner.LockExclusive(path, holder);
    }
    bool HeldElsewhere(const std::string& path, std::string& holder) override
    {
        return m_inner.HeldElsewhere(path, holder);
    }
    bool PeekIds(const std::string& path, uint16_t& vendorId, uint16_t& productId) override
    {
        const auto start = std::chrono::steady_clock::now();
        const bool known = m_inner.PeekIds(path, vendorId, productId);
        Charge(start);
        return known;
    }
    std::string PortOf(const std::string& path) override
    {
        const auto start = std::chrono::steady_clock::now();
        std::string port = m_inner.PortOf(path);
        Charge(start);
        return port;
    }
    bool OpenDenied(const std::string& path) override { return m_inner.OpenDenied(path); }

    std::atomic<uint64_t> enumerations{0};
    std::atomic<uint64_t> listingNs{0};

private:
    void Charge(std::chrono::steady_clock::time_point start)
    {
        listingNs += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }

    HidBackend& m_inner;
};

// Where each controller's time went, on the station's clock, summed over the run.
struct Shares {
    double identifyMs = 0;   // its arrival seen to its comparison begun
    double updateMs = 0;     // compared, written, verified, restart sent
    double returnWaitMs = 0; // restart to confirmation begun
    double confirmMs = 0;    // confirmation to its ending
    double emptyMs = 0;      // a port's previous ending to its next visit begun
    uint32_t gaps = 0;
    uint32_t confirmed = 0;
    uint32_t visits = 0;
    uint64_t replies = 0;
    double wallMs = 0;
    double cpuSeconds = 0;
    uint64_t enumerations = 0;
    double listingMs = 0;
    double lastEndSumMs = 0; // each port's last ending, from the start, summed
    double lastEndMaxMs = 0;
};

// The ports' queues: when a visit ends its controller is taken away and, a swap
// later, the next one in that port's queue is plugged in.
class Bench final : public StationObserver {
public:
    Bench(Clock& clock, sim::SimBackend& bus, uint64_t origin, uint32_t swapMs)
        : m_clock(clock), m_bus(bus), m_origin(origin), m_swapMs(swapMs)
    {
    }

    void Queue(const std::string& port, const std::string& path) { m_queues[port].push_back(path); }

    // The first in each queue, there from the start.
    void Begin()
    {
        for (auto& [port, queue] : m_queues) {
            if (!queue.empty()) m_bus.Plug(queue.front());
        }
    }

    void Stage(const std::string& port, VisitStage stage, uint32_t percent) override
    {
        (void)percent;
        const uint64_t now = m_clock.NowMs();
        Times& times = m_times[port];
        switch (stage) {
        case VisitStage::kIdentifying:
            times = Times{};
            times.start = now;
            if (m_lastEnd.count(port) != 0) {
                shares.emptyMs += static_cast<double>(now - m_lastEnd[port]);
                ++shares.gaps;
            }
            break;
        case VisitStage::kComparing:
            if (times.comparing == 0) times.comparing = now;
            break;
        case VisitStage::kRestarting: times.restarting = now; break;
        case VisitStage::kConfirming:
            if (times.confirming == 0) times.confirming = now;
            break;
        case VisitStage::kWriting: break;
        }
    }

    bool Ended(const Visit& visit) override
    {
        const uint64_t now = m_clock.NowMs();
        const Times& times = m_times[visit.port];
        ++shares.visits;
        if (visit.verdict == VisitVerdict::kConfirmed) {
            ++shares.confirmed;
            shares.identifyMs += static_cast<double>(times.comparing - times.start);
            shares.updateMs += static_cast<double>(times.restarting - times.comparing);
            shares.returnWaitMs += static_cast<double>(times.confirming - times.restarting);
            shares.confirmMs += static_cast<double>(now - times.confirming);
        }
        m_lastEnd[visit.port] = now;
        m_ends[visit.port] = static_cast<double>(now - m_origin);
        m_bus.Unplug(visit.returnNode.empty() ? visit.node : visit.returnNode);
        auto& queue = m_queues[visit.port];
        if (!queue.empty()) queue.erase(queue.begin());
        if (!queue.empty()) m_bus.PlugAt(queue.front(), now - m_origin + m_swapMs);
        return true;
    }

    // Ports end at different times; the slowest one ends the run.
    void SumEnds()
    {
        for (const auto& [port, end] : m_ends) {
            shares.lastEndSumMs += end;
            shares.lastEndMaxMs = std::max(shares.lastEndMaxMs, end);
        }
    }

    Shares shares;

private:
    struct Times {
        uint64_t start = 0;
        uint64_t comparing = 0;
        uint64_t restarting = 0;
        uint64_t confirming = 0;
    };

    Clock& m_clock;
    sim::SimBackend& m_bus;
    uint64_t m_origin;
    uint32_t m_swapMs;
    std::map<std::string, std::vector<std::string>> m_queues;
    std::map<std::string, Times> m_times;
    std::map<std::string, uint64_t> m_lastEnd;
    std::map<std::string, double> m_ends;
};

// `controllers` through `ports` on `clock`; every figure of the run.
Shares RunStation(Clock& clock, uint32_t ports, uint32_t controllers, uint32_t latency, uint32_t returnMs,
                  uint32_t swapMs)
{
    FirmwareFile file;
    file.OpenBytes(FirmwareOfPages(kPages));
    SectionHeaders headers;
    ReadSectionHeaders(file, headers, 0);

    const uint64_t origin = clock.NowMs();
    sim::SimBackend bus(clock);
    CountingBackend counted(bus);
    Bench bench(clock, bus, origin, swapMs);
    std::vector<sim::SimController*> all;
    sim::FlashLayout layout;
    layout.flashSize = 64 * kPageSize;
    for (uint32_t i = 0; i < controllers; ++i) {
        const std::string path = "/dev/hidraw-bench" + std::to_string(i);
        const std::string port = "bench-port-" + std::to_string(i % ports);
        sim::SimController& controller = bus.AddController(path, 0x710E, layout);
        bus.SetPort(path, port);
        bus.Unplug(path);
        controller.SetReplyLatencyMs(latency);
        // Back on its new node only after the time a real boot loader takes to come up.
        if (returnMs != 0) {
            std::function<void()> restart = controller.m_onRestart;
            controller.m_onRestart = [restart, &bus, &clock, path, origin, returnMs] {
                restart();
                bus.Unplug(path + ".1");
                bus.PlugAt(path + ".1", clock.NowMs() - origin + returnMs);
            };
        }
        bench.Queue(port, path);
        all.push_back(&controller);
    }
    bench.Begin();

    Station::Options options;
    options.clock = &clock;
    options.language = [] { return uint16_t{0x0409}; };
    options.visitLimit = controllers;
    // A controller the station never takes would hold the run forever: bounded, then told.
    const auto start = std::chrono::steady_clock::now();
    options.stopAsked = [start] { return std::chrono::steady_clock::now() - start > std::chrono::minutes(10); };
    Station station(counted, file, headers, bench, options);
    const double cpuBefore = CpuSeconds();
    station.Run();
    bench.SumEnds();
    Shares shares = bench.shares;
    shares.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    shares.cpuSeconds = CpuSeconds() - cpuBefore;
    for (const sim::SimController* controller : all) shares.replies += controller->RepliesMade();
    shares.enumerations = counted.enumerations;
    shares.listingMs = static_cast<double>(counted.listingNs) / 1e6;
    return shares;
}

// One visit's own time, on virtual time: a controller alone, the return taken out.
double OwnVisitMs(uint32_t latency)
{
    ManualClock clock;
    const Shares alone = RunStation(clock, 1, 1, latency, 0, 0);
    return alone.identifyMs + alone.updateMs + alone.confirmMs;
}

void Report(benchmark::State& state, const Shares& shares, double clockMs, uint32_t ports, uint32_t returnMs,
            uint32_t swapMs, double ownMs)
{
    const double n = shares.confirmed != 0 ? shares.confirmed : 1;
    const double perHour = shares.confirmed * 3600e3 / clockMs;
    const double floor = ports * 3600e3 / (ownMs + returnMs);
    state.counters["per_hour"] = perHour;
    state.counters["floor_per_hour"] = floor;
    state.counters["ratio"] = perHour / floor;
    state.counters["confirmed"] = shares.confirmed;
    state.counters["own_ms"] = ownMs;
    state.counters["identify_ms"] = shares.identifyMs / n;
    state.counters["update_ms"] = shares.updateMs / n;
    state.counters["return_over_ms"] = shares.returnWaitMs / n - returnMs;
    state.counters["confirm_ms"] = shares.confirmMs / n;
    state.counters["empty_over_ms"] = shares.gaps != 0 ? shares.emptyMs / shares.gaps - swapMs : 0;
    state.counters["cpu_per_ctl_ms"] = 1000.0 * shares.cpuSeconds / n;
    // The ports' mean busy span against the slowest's: what uneven ports cost the run.
    state.counters["ports_end_mean_s"] = shares.lastEndSumMs / ports / 1000;
    state.counters["ports_end_max_s"] = shares.lastEndMaxMs / 1000;
    state.counters["lists"] = static_cast<double>(shares.enumerations);
    state.counters["list_ms"] = shares.listingMs;
}

// Arguments: ports, controllers. Real time: the figure a bench sees on this host.
void BM_StationRealTime(benchmark::State& state)
{
    DiscardTrace();
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const auto ports = static_cast<uint32_t>(state.range(0));
    const auto controllers = static_cast<uint32_t>(state.range(1));
    const uint32_t latency = EnvMs("MORVANE_BENCH_LATENCY_MS", 1);
    const uint32_t returnMs = EnvMs("MORVANE_BENCH_RETURN_MS", 1000);
    const uint32_t swapMs = EnvMs("MORVANE_BENCH_SWAP_MS", 200);
    const double ownMs = OwnVisitMs(latency);
    for (auto _ : state) {
        CountingClock clock;
        const Shares shares = RunStation(clock, ports, controllers, latency, returnMs, swapMs);
        if (shares.confirmed != controllers) state.SkipWithError("a controller was not confirmed");
        Report(state, shares, shares.wallMs, ports, returnMs, swapMs, ownMs);
        // The host's share: sleeps run long, summed over every thread, per controller.
        state.counters["overslept_per_ctl_ms"] = clock.OversleptMs() / controllers;
    }
}
BENCHMARK(BM_StationRealTime)
    ->ArgNames({"ports", "controllers"})
    ->Args({8, 64})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// One port on virtual time: the station's own cost per controller, whatever the
// host's load. Ports side by side on one virtual clock would add their waits up,
// so the figure is one port's; the floor is one port's too.
void BM_StationOnePortVirtual(benchmark::State& state)
{
    DiscardTrace();
    const auto controllers = static_cast<uint32_t>(state.range(0));
    const uint32_t latency = EnvMs("MORVANE_BENCH_LATENCY_MS", 1);
    const uint32_t returnMs = EnvMs("MORVANE_BENCH_RETURN_MS", 1000);
    const uint32_t swapMs = EnvMs("MORVANE_BENCH_SWAP_MS", 200);
    const double ownMs = OwnVisitMs(latency);
    for (auto _ : state) {
        ManualClock clock;
        const uint64_t start = clock.NowMs();
        const Shares shares = RunStation(clock, 1, controllers, latency, returnMs, swapMs);
        if (shares.confirmed != controllers) state.SkipWithError("a controller was not confirmed");
        Report(state, shares, static_cast<double>(clock.NowMs() - start), 1, returnMs, swapMs, ownMs);
    }
}
BENCHMARK(BM_StationOnePortVirtual)->ArgName("controllers")->Arg(8)->Iterations(1)->UseRealTime();

} // namespace
