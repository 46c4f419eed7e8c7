// morvane-uhid: a virtual controller through the kernel's uhid, played by the
// same model as --simulate, for tests that put the real backend in the loop.
// Runs until SIGTERM or SIGINT (or --max-seconds), then saves the flash and
// checks what came over the wire; the exit status tells whether it was sound.

#include "base/Clock.h"
#include "base/Numbers.h"
#include "sim/SimOptions.h"
#include "sim/SimulatedBus.h"
#include "tools/uhid/UhidDevice.h"
#include "tools/uhid/WireCheck.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

constexpr const char* kUsage =
    "usage: morvane-uhid [--sim-...] [--dump=FILE] [--expect-erases=none|ADDR,...]\n"
    "                    [--expect-restart=yes|no] [--max-seconds=N]\n";

struct ToolOptions {
    SimOptions sim;
    std::string dumpFile;
    WireExpectation expected;
    uint32_t maxSeconds = 600;
};

std::string Parse(int argc, char** argv, ToolOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--") return "unexpected argument " + std::string(arg);
        const size_t equals = arg.find('=');
        if (equals == std::string_view::npos) return std::string(arg) + " needs =VALUE";
        const std::string_view name = arg.substr(2, equals - 2);
        const std::string_view value = arg.substr(equals + 1);
        if (IsSimOption(name)) {
            if (std::string error = ParseSimOption(name, value, options.sim); !error.empty()) return error;
        } else if (name == "dump") {
            options.dumpFile = std::string(value);
        } else if (name == "expect-erases") {
            options.expected.erases = ParseAddressList(value);
            if (!options.expected.erases) return "--expect-erases: expected none or ADDR,ADDR,...";
        } else if (name == "expect-restart") {
            if (value != "yes" && value != "no") return "--expect-restart: yes or no";
            options.expected.restart = value == "yes";
        } else if (name == "max-seconds") {
            const std::optional<uint32_t> seconds = ParseUnsigned(value);
            if (!seconds || *seconds == 0) return "--max-seconds: a positive number";
            options.maxSeconds = *seconds;
        } else {
            return "unknown option " + std::string(arg);
        }
    }
    return {};
}

// The unplug fault counts reports on the controller's own side here, since the
// device is taken off by destroying it rather than by the simulated bus.
int UnplugAfter(const SimOptions& sim)
{
    int after = -1;
    for (const SimFault& fault : sim.faults) {
        if (fault.kind == SimFaultKind::kUnplug) after = static_cast<int>(fault.amount);
    }
    return after;
}

bool SaveFlash(const std::string& path, const std::vector<uint8_t>& flash)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    ToolOptions options;
    if (const std::string error = Parse(argc, argv, options); !error.empty()) {
        std::fprintf(stderr, "morvane-uhid: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    SimOptions simOptions = options.sim;
    std::erase_if(simOptions.faults, [](const SimFault& f) { return f.kind == SimFaultKind::kUnplug; });
    SimulatedBus bus(simOptions, SystemClock::Instance());
    // Only read: the flash as it ends goes to --dump.
    if (std::string error; bus.LoadFlash({}, error, SimFlashFile::Access::kLoadOnly) != SimFlashFile::Status::kLoaded) {
        std::fprintf(stderr, "morvane-uhid: %s\n", error.c_str());
        return 2;
    }
    sim::SimController& controller = bus.Controller();
    bool restartDue = false;
    controller.m_onRestart = [&restartDue] { restartDue = true; };

    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    const UhidDevice::Identity identity{"Morvane virtual controller", 0x3A73, options.sim.productId};
    UhidDevice device;
    if (std::string error; !device.Create(identity, error)) {
        std::fprintf(stderr, "morvane-uhid: %s\n", error.c_str());
        return 2;
    }
    std::printf("morvane-uhid: plugged in as 0x%04X\n", options.sim.productId);
    std::fflush(stdout);

    int unplugAfter = UnplugAfter(options.sim);
    const uint64_t deadline = SystemClock::Instance().NowMs() + uint64_t{options.maxSeconds} * 1000;
    int status = 0;
    while (g_stop == 0) {
        if (SystemClock::Instance().NowMs() >= deadline) {
            std::fprintf(stderr, "morvane-uhid: still running after %u s, giving up\n", options.maxSeconds);
            status = 1;
            break;
        }
        const bool polled = device.Poll(10, [&](const uint8_t* report, size_t length) {
            controller.Receive(report, length);
            if (unplugAfter > 0 && --unplugAfter == 0) {
                std::printf("morvane-uhid: unplugged\n");
                std::fflush(stdout);
                device.Destroy();
            }
        });
        if (!polled) {
            std::fprintf(stderr, "morvane-uhid: /dev/uhid failed\n");
            status = 1;
            break;
        }
        uint8_t reply[64];
        while (device.Exists() && controller.Deliver(reply, sizeof reply, 0) > 0) {
            device.SendInput(reply, sizeof reply);
            if (restartDue) {
                // The acknowledgement is out; now the controller leaves and comes back.
                restartDue = false;
                device.Destroy();
                std::string error;
                if (!device.Create(identity, error)) {
                    std::fprintf(stderr, "morvane-uhid: %s\n", error.c_str());
                    status = 1;
                }
                std::printf("morvane-uhid: restarted\n");
                std::fflush(stdout);
            }
        }
    }
    device.Destroy();

    std::printf("%s\n", bus.Summary().c_str());
    if (!options.dumpFile.empty() && !SaveFlash(options.dumpFile, controller.Flash())) {
        std::fprintf(stderr, "morvane-uhid: cannot write %s\n", options.dumpFile.c_str());
        status = 1;
    }
    for (const std::string& problem : CheckWire(controller.Frames(), options.expected)) {
        std::fprintf(stderr, "morvane-uhid: wire: %s\n", problem.c_str());
        status = 1;
    }
    return status;
}
