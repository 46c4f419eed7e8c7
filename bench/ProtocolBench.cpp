// Costs on the host side of an update: the page checksum, and one page rewrite
// against the simulated controller (70 frames, the erase included, and their acknowledgements).

#include "diag/Trace.h"
#include "protocol/BootSession.h"
#include "protocol/Checksum.h"
#include "protocol/PageWrite.h"
#include "sim/SimBackend.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

// Times work on one 4096-byte page: Crc16 and a bitwise loop over the same bytes, so their rates
// compare directly, and RewritePage through a BootSession to a simulated controller. The checksum
// input is a fixed pattern that repeats every 256 bytes. Pages are built outside the timed loops,
// and throughput is iterations times 4096 in all three.
std::vector<uint8_t> ChecksumPage()
{
    std::vector<uint8_t> page(4096);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 31);
    return page;
}

void BM_Crc16Page(benchmark::State& state)
{
    const std::vector<uint8_t> page = ChecksumPage();
    for (auto _ : state) benchmark::DoNotOptimize(Crc16(page.data(), 4096));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Crc16Page);

// The bit-at-a-time form the table replaced, kept as the yardstick for it.
void BM_Crc16PageBitwise(benchmark::State& state)
{
    const std::vector<uint8_t> page = ChecksumPage();
    for (auto _ : state) {
        static constexpr uint16_t kStep[2] = {0x0000, 0xA001};
        uint16_t crc = 0xFFFF;
        for (uint8_t byte : page) {
            for (int bit = 0; bit < 8; ++bit) {
                // The low bit of crc ^ byte picks the step without a branch. From 0xFFFF, a first
                // byte of 0 picks 0xA001: 0x7FFF ^ 0xA001 = 0xDFFE.
                crc = static_cast<uint16_t>((crc >> 1) ^ kStep[(crc ^ byte) & 1]);
                // byte is the loop's own copy, so the shift leaves page intact for the next
                // iteration.
                byte = static_cast<uint8_t>(byte >> 1);
            }
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_Crc16PageBitwise);

void BM_PageRewriteSimulated(benchmark::State& state)
{
    DiscardTrace();
    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController(sim::kDevicePath, 0x710E);
    std::atomic<uint32_t> updating{0};
    CHid hid(backend, updating);
    hid.FindDevice();
    hid.OpenDevice();
    BootSession boot(hid, clock);
    std::vector<uint8_t> page(4096, 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RewritePage(boot, page.data(), 0, 4096));
        // Inside the timed loop, so its cost counts towards each rewrite.
        controller.ClearFrames();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_PageRewriteSimulated);

} // namespace
