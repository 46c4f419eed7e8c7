// A whole update as a user waits for it: the simulated controller on real time,
// each reply taking a USB round trip (MORVANE_BENCH_LATENCY_MS, default 1), a
// file of N pages of which all, half or none differ from what the flash holds.
// Reported against the floor: the replies exchanged times the latency, plus
// the waits the protocol itself demands (counted as the flow sleeps them).

#include "BenchCommon.h"

#include "diag/Trace.h"
#include "protocol/Checksum.h"
#include "sim/SimBackend.h"
#include "samplefw/FirmwareBuilder.h"
#include "update/UpdateEngine.h"
#include "update/updateDlg.h"

#include <benchmark/benchmark.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kImage0Offset = 28; // after its 28-byte section header

uint32_t LatencyMs()
{
    const char* text = std::getenv("MORVANE_BENCH_LATENCY_MS");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 1;
}

// Real time, with the sleeps asked for added up (for the flow's clock those are
// the waits the protocol demands: after the flash-info query, before the
// restart) and the time they really took, which a loaded host stretches.
class CountingClock final : public Clock {
public:
    uint64_t NowMs() override { return SystemClock::Instance().NowMs(); }
    void SleepMs(uint32_t ms) override
    {
        const auto start = std::chrono::steady_clock::now();
        SystemClock::Instance().SleepMs(ms);
        m_askedMs += ms;
        m_took += std::chrono::steady_clock::now() - start;
    }
    uint64_t AskedMs() const { return m_askedMs; }
    double TookMs() const { return std::chrono::duration<double, std::milli>(m_took).count(); }

private:
    uint64_t m_askedMs = 0;
    std::chrono::steady_clock::duration m_took{};
};

// The system bus's round trip is no part of what is measured: a hold of nothing.
class QuietInhibitor final : public Inhibitor {
public:
    Taken Take(const std::string&, const std::string&) override { return {std::make_unique<Hold>(), {}}; }
};

class QuietToolkit final : public DialogToolkit {
public:
    void EnableButton(bool) override {}
    void SetProgress(uint32_t) override {}
    void ShowSuccess(bool show) override { m_success = show; }
    void SetCaption(const std::string&) override {}
    BoxAnswer MessageBox(const std::string&, const std::string&, BoxButtons) override { return BoxAnswer::kOk; }
    std::optional<std::string> ChooseFile(const std::string&, const std::string&, const std::string&) override
    {
        return m_file;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void BlockShutdown(bool) override {}

    std::atomic<bool> m_success{false};
    std::string m_file;
};

// Arguments: pages in image 0, and one page in `every` already holding the
// file (0: none does).
void BM_WholeUpdate(benchmark::State& state)
{
    DiscardTrace();
    // A 1 ms sleep otherwise overshoots by the default 50 us of timer slack,
    // which would be charged to the host.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const auto pages = static_cast<uint32_t>(state.range(0));
    const auto every = static_cast<uint32_t>(state.range(1));
    const uint32_t latency = LatencyMs();

    const std::vector<uint8_t> file = FirmwareOfPages(pages);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("morvane-bench-" + std::to_string(getpid()) + ".dat");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));

    double wallMs = 0;
    double floorMs = 0;
    double sleptMs = 0;
    double cpuSeconds = 0;
    uint64_t replies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CountingClock simClock;
        sim::SimBackend backend(simClock);
        sim::FlashLayout layout;
        layout.flashSize = std::max<uint32_t>(pages, 64) * kPageSize;
        layout.startOffset = 0;
        sim::SimController& controller = backend.AddController(sim::kDevicePath, 0x710E, layout);
        for (uint32_t page = 0; every != 0 && page < pages; page += every) {
            const auto at = file.begin() + kImage0Offset + page * kPageSize;
            controller.LoadFlash(page * kPageSize, std::vector<uint8_t>(at, at + kPageSize));
        }
        CountingClock clock;
        QuietToolkit toolkit;
        toolkit.m_file = path.string();
        QuietInhibitor inhibitor;
        CUpdateDlg::Options options;
        options.clock = &clock;
        options.inhibitor = &inhibitor;
        options.exePath = [] { return std::string(); }; // no update log
        options.language = [] { return uint16_t{0x0409}; };
        CUpdateDlg dlg(backend, toolkit, options);
        dlg.OnInitDialog();
        dlg.WaitForThreads();
        controller.SetReplyLatencyMs(latency);
        const uint64_t repliesBefore = controller.RepliesMade();
        const uint64_t askedBefore = clock.AskedMs();
        const double tookBefore = clock.TookMs() + simClock.TookMs();
        const double cpuBefore = CpuSeconds();
        state.ResumeTiming();

        // As a click does it: the selection, then the worker to its end.
        const auto start = std::chrono::steady_clock::now();
        dlg.OnUsbUpdate();
        dlg.WaitForThreads();
        const auto end = std::chrono::steady_clock::now();

        state.PauseTiming();
        if (!toolkit.m_success) state.SkipWithError("the update did not succeed");
        cpuSeconds += CpuSeconds() - cpuBefore;
        wallMs += std::chrono::duration<double, std::milli>(end - start).count();
        replies += controller.RepliesMade() - repliesBefore;
        floorMs += static_cast<double>((controller.RepliesMade() - repliesBefore) * latency +
                                       (clock.AskedMs() - askedBefore));
        sleptMs += clock.TookMs() + simClock.TookMs() - tookBefore;
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    const auto runs = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMs / runs;
    state.counters["floor_ms"] = floorMs / runs;
    state.counters["over_floor_pct"] = floorMs > 0 ? 100.0 * (wallMs - floorMs) / floorMs : 0;
    // The part of the excess that is the host's own work, not sleeps running long.
    state.counters["awake_ms"] = (wallMs - sleptMs) / runs;
    state.counters["oversleep_pct"] = floorMs > 0 ? 100.0 * (sleptMs - floorMs) / floorMs : 0;
    state.counters["replies"] = static_cast<double>(replies) / runs;
    state.counters["cpu_per_page_us"] = 1e6 * cpuSeconds / runs / pages;
    state.counters["cpu_share_pct"] = 100.0 * cpuSeconds * 1000 / wallMs;
}
BENCHMARK(BM_WholeUpdate)
    ->ArgNames({"pages", "held_every"})
    ->Args({32, 0})  // every page differs
    ->Args({32, 2})  // half of them differ
    ->Args({32, 1})  // none differs
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Confirms at once and tells nothing: the engines' own view of an update.
class SilentObserver final : public UpdateObserver {
public:
    bool Confirm(const std::string&) override { return true; }
};

// N controllers on one bus, each updated by an engine of its own on a thread of
// its own, the file shared: the wall time against N = 1 says how much one
// controller's update slows another's; the CPU time is per controller.
void BM_ManyControllers(benchmark::State& state)
{
    DiscardTrace();
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const auto count = static_cast<uint32_t>(state.range(0));
    constexpr uint32_t kPages = 32;
    const uint32_t latency = LatencyMs();

    FirmwareFile file;
    if (!file.OpenBytes(FirmwareOfPages(kPages))) state.SkipWithError("no firmware file");
    SectionHeaders headers;
    ReadSectionHeaders(file, headers, 0);

    double wallMs = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CountingClock clock;
        sim::SimBackend backend(clock);
        sim::FlashLayout layout;
        layout.flashSize = 64 * kPageSize;
        std::vector<sim::SimController*> controllers;
        std::vector<std::unique_ptr<UpdateEngine>> engines;
        QuietInhibitor quiet;
        for (uint32_t i = 0; i < count; ++i) {
            const std::string path = "/dev/hidraw-sim" + std::to_string(i);
            controllers.push_back(&backend.AddController(path, 0x710E, layout));
            UpdateEngine::Options options;
            options.clock = &clock;
            options.inhibitor = &quiet;
            options.language = [] { return uint16_t{0x0409}; };
            engines.push_back(std::make_unique<UpdateEngine>(backend, options));
            engines.back()->Connection().SetDeviceFilter(path);
            engines.back()->Identify();
        }
        for (sim::SimController* controller : controllers) controller->SetReplyLatencyMs(latency);
        std::vector<SectionHeaders> own(count, headers);
        std::vector<UpdateOutcome> outcomes(count);
        SilentObserver observer;
        const double cpuBefore = CpuSeconds();
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        {
            std::vector<std::jthread> threads;
            for (uint32_t i = 0; i < count; ++i) {
                threads.emplace_back([&, i] { outcomes[i] = engines[i]->Run(file, own[i], observer, nullptr); });
            }
        }
        const auto end = std::chrono::steady_clock::now();

        state.PauseTiming();
        for (const UpdateOutcome& outcome : outcomes) {
            if (outcome.ending != FlowEnding::kSuccess) state.SkipWithError("an update did not succeed");
        }
        cpuSeconds += CpuSeconds() - cpuBefore;
        wallMs += std::chrono::duration<double, std::milli>(end - start).count();
        state.ResumeTiming();
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["wall_ms"] = wallMs / runs;
    state.counters["cpu_per_controller_ms"] = 1000.0 * cpuSeconds / runs / count;
}
BENCHMARK(BM_ManyControllers)
    ->ArgName("controllers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
