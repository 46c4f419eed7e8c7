// Stands in for the command-line front end until it exists. By default it
// searches the real HID interfaces and, when a controller is there, only reads
// its flash information. With --simulate it flashes a generated image into the
// simulated controller, page by page, over the real transport and protocol code.

#include "base/Bytes.h"
#include "base/Clock.h"
#include "diag/Trace.h"
#include "hid/Hid.h"
#include "protocol/BootSession.h"
#include "protocol/Checksum.h"
#include "hid/linux/HidapiBackend.h"
#include "sim/SimBackend.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kPage = 4096;

// Fills the image from a xorshift generator, taking the low byte of each state. The start value is
// fixed, so every run flashes the same bytes, and it must not be zero: a zero state would stay
// zero for the whole image.
std::vector<uint8_t> MakeImage(uint32_t size)
{
    std::vector<uint8_t> image(size);
    uint32_t x = 0x2545F491;
    for (auto& byte : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x);
    }
    return image;
}

// Erases, then sends one page as a 47-byte packet, a run of 60-byte stream pieces and a closing
// 29-byte packet. The first refusal ends the page with false, leaving it partly written; the
// caller gives up then.
bool WritePage(BootSession& boot, const uint8_t* page, uint32_t address, uint32_t total, uint32_t eraseUnit)
{
    if (!boot.BootEraseFlash(address, eraseUnit)) return false;
    if (!boot.BootWritePacket(page, address, 47, total)) return false;
    // q runs 47, 107, ... 4007, which makes 67 pieces with index 0 to 66. The next q would be
    // 4067, and 4067 + 47 is past 4096, so the loop stops there. The sizes add up to the page: 47
    // + 67 * 60 + 29 = 4096.
    for (uint32_t q = 47, index = 0; q + 47 < kPage; q += 60, ++index) {
        if (!boot.BootWriteStream(page + q, index, Sum8(page + q, 60))) return false;
    }
    return boot.BootWritePacket(page + 4067, address + 4067, 29, total) != 0;
}

} // namespace

// Read-only: a real controller is never written by this tool.
int ProbeRealController()
{
    HidapiBackend backend;
    std::atomic<uint32_t> updating{0};
    CHid hid(backend, updating);
    if (!hid.FindDevice()) {
        std::puts("No controller found.");
        return 1;
    }
    std::printf("Controller at %s\n", hid.DevicePath().c_str());
    if (!hid.OpenDevice()) {
        std::puts("The controller cannot be opened; check the udev rule in packaging/.");
        return 1;
    }
    BootSession boot(hid, SystemClock::Instance());
    uint8_t info[16] = {};
    if (!boot.BootQuery(0xC1, nullptr, 0, 0, 0, info, sizeof info, 16)) {
        std::puts("The controller did not answer the flash information query.");
        return 1;
    }
    std::printf("Flash information: start offset %u, erase unit %u\n", GetLe32(info), GetLe32(info + 12));
    return 0;
}

int main(int argc, char** argv)
{
    bool trace = false;
    bool simulate = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trace") == 0) trace = true;
        else if (std::strcmp(argv[i], "--simulate") == 0) simulate = true;
        else {
            std::fprintf(stderr, "usage: %s [--simulate] [--trace]\n", argv[0]);
            return 2;
        }
    }
    // The probe returns before the trace setting is looked at, so --trace changes only a simulated
    // run.
    if (!simulate) return ProbeRealController();
    if (!trace) DiscardTrace();

    // The simulator and the session share this clock, and its reading at the end is the simulated
    // time that gets printed.
    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController("/dev/hidraw-sim0", 0x710E);
    std::atomic<uint32_t> updating{0};
    CHid hid(backend, updating);
    BootSession boot(hid, clock);

    if (!hid.FindDevice() || !hid.OpenDevice()) {
        std::puts("No controller found.");
        return 1;
    }
    uint8_t info[16] = {};
    if (!boot.BootQuery(0xC1, nullptr, 0, 0, 0, info, sizeof info, 16)) {
        std::puts("The controller did not answer the flash information query.");
        return 1;
    }
    const uint32_t eraseUnit = GetLe32(info + 12);
    const std::vector<uint8_t> image = MakeImage(16 * kPage);
    const uint32_t pages = static_cast<uint32_t>(image.size() / kPage);
    std::printf("Flashing %u pages (erase unit %u bytes) into the simulated controller\n", pages, eraseUnit);

    int written = 0;
    // The first pass writes the pages whose check fails; the second only checks, so a page that
    // still differs there ends the run.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t i = 0; i < pages; ++i) {
            const uint8_t* page = image.data() + i * kPage;
            const uint32_t address = i * kPage;
            // Checking before writing spares a page that already holds the right bytes its erase
            // and rewrite; such a page is not counted in written.
            if (boot.BootVerifyBlock(0xC3, static_cast<uint32_t>(image.size()), address, Crc16(page, kPage), 0)) continue;
            if (pass == 1 || !WritePage(boot, page, address, static_cast<uint32_t>(image.size()), eraseUnit)) {
                std::puts("Updated failed!");
                return 1;
            }
            ++written;
            // With 16 pages, the fourth (i = 3) shows 4 * 100 / 16 = 25%.
            std::printf("\r[%3u%%]", (i + 1) * 100 / pages);
            std::fflush(stdout);
        }
    }
    // Compares the simulator's memory directly, without going through the protocol's own check.
    // The flash must hold at least the image's 65536 bytes, because std::equal takes its length
    // from the image alone.
    const std::vector<uint8_t> flash = controller.Flash();
    if (!std::equal(image.begin(), image.end(), flash.begin())) {
        std::puts("\nUpdated failed!");
        return 1;
    }
    boot.ResetGamepad();
    std::printf("\n%d pages written, all verified, %llu ms of simulated time.\nUpdated successful!\n", written,
                static_cast<unsigned long long>(clock.NowMs()));
    return 0;
}
