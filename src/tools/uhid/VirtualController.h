#pragma once

#include "base/Clock.h"
#include "sim/SimOptions.h"
#include "tools/uhid/WireCheck.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The transport under a virtual controller: uhid, or a USB gadget. The model,
// its options and the wire check are the same over both.
class VirtualPort {
public:
    virtual ~VirtualPort() = default;

    // Puts the device on its bus; false with `error` set on failure.
    virtual bool Plug(std::string& error) = 0;
    // Takes it off the bus, as pulling the cable would; its hidraw node goes away.
    virtual void Unplug() = 0;
    virtual bool Plugged() const = 0;
    // Waits at most timeoutMs for the host and hands each output report (report
    // id first) to `onOutput`; false when the transport failed.
    virtual bool Poll(int timeoutMs, const std::function<void(const uint8_t*, size_t)>& onOutput) = 0;
    // One input report, as the device sends it.
    virtual bool SendInput(const uint8_t* data, size_t length) = 0;
    // The controller leaves and comes back; called once its last reply is sent.
    virtual bool Restart(std::string& error)
    {
        Unplug();
        return Plug(error);
    }
};

struct VirtualOptions {
    SimOptions sim;
    std::string dumpFile;
    WireExpectation expected;
    uint32_t maxSeconds = 600;
    // Replies held back by a drawn 0..replyDelayMs ms, each with a chance of
    // replyDelayShare percent; the seed makes a run repeatable.
    uint32_t replyDelayMs = 0;
    uint32_t replyDelayShare = 100;
    std::optional<uint32_t> replyDelaySeed;
    // At the end, when the first report came, the first that is no identification
    // (the update's own start), and when the restart's acknowledgement went out,
    // on CLOCK_MONOTONIC: the VM's measurement.
    bool timeline = false;
};

// A transport's own option: "" when taken, an error, or nullopt when unknown.
using ExtraOption = std::function<std::optional<std::string>(std::string_view name, std::string_view value)>;

// --sim-..., --dump, --expect-erases, --expect-restart, --max-seconds,
// --reply-delay, --reply-delay-share, --reply-delay-seed, --timeline, then
// whatever `extra` takes. Returns an error, or "" when all were understood.
std::string ParseVirtualOptions(int argc, char** argv, VirtualOptions& options, const ExtraOption& extra = {});

inline constexpr const char* kVirtualUsage =
    "[--sim-...] [--dump=FILE] [--expect-erases=none|ADDR,...]\n"
    "        [--expect-restart=yes|no|confirmed] [--max-seconds=N] \n"
    "        [--reply-delay=MS [--reply-delay-share=PERCENT] [--reply-delay-seed=N]]\n"
    "        [--timeline=yes]";

// Plugs the port in and answers it with the simulator's model until SIGTERM or
// SIGINT (or --max-seconds), then saves the flash and checks the wire. Returns
// the exit status: 0 when everything was sound.
int RunVirtualController(VirtualPort& port, const VirtualOptions& options, const char* tool,
                         Clock& clock = SystemClock::Instance());
