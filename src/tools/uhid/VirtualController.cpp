#include "tools/uhid/VirtualController.h"

#include "base/Clock.h"
#include "base/Numbers.h"
#include "sim/SimulatedBus.h"
#include "tools/uhid/ReplyDelay.h"

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>

#include <time.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

// The unplug fault counts reports on the controller's own side here, since the
// device is taken off its bus rather than off the simulated one.
int UnplugAfter(const SimOptions& sim)
{
    int after = -1;
    for (const SimFault& fault : sim.faults) {
        if (fault.kind == SimFaultKind::kUnplug) after = static_cast<int>(fault.amount);
    }
    return after;
}

uint64_t MonotonicUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
}

bool SaveFlash(const std::string& path, const std::vector<uint8_t>& flash)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

std::string ParseVirtualOptions(int argc, char** argv, VirtualOptions& options, const ExtraOption& extra)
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
            if (value != "yes" && value != "no" && value != "confirmed") return "--expect-restart: yes, no or confirmed";
            options.expected.restart = value != "no";
            options.expected.confirmed = value == "confirmed";
        } else if (name == "max-seconds") {
            const std::optional<uint32_t> seconds = ParseUnsigned(value);
            if (!seconds || *seconds == 0) return "--max-seconds: a positive number";
            options.maxSeconds = *seconds;
        } else if (name == "reply-delay") {
            const std::optional<uint32_t> ms = ParseUnsigned(value);
            if (!ms || *ms > 60000) return "--reply-delay: the longest delay in ms, 0 to 60000";
            options.replyDelayMs = *ms;
        } else if (name == "reply-delay-share") {
            const std::optional<uint32_t> percent = ParseUnsigned(value);
            if (!percent || *percent > 100) return "--reply-delay-share: a percentage, 0 to 100";
            options.replyDelayShare = *percent;
        } else if (name == "reply-delay-seed") {
            options.replyDelaySeed = ParseUnsigned(value);
            if (!options.replyDelaySeed) return "--reply-delay-seed: a number";
        } else if (name == "timeline") {
            if (value != "yes" && value != "no") return "--timeline: yes or no";
            options.timeline = value == "yes";
        } else if (std::optional<std::string> error = extra ? extra(name, value) : std::nullopt; error) {
            if (!error->empty()) return *error;
        } else {
            return "unknown option " + std::string(arg);
        }
    }
    return {};
}

int RunVirtualController(VirtualPort& port, const VirtualOptions& options, const char* tool, Clock& clock)
{
    SimOptions simOptions = options.sim;
    std::erase_if(simOptions.faults, [](const SimFault& f) { return f.kind == SimFaultKind::kUnplug; });
    SimulatedBus bus(simOptions, clock);
    // Only read: the flash as it ends goes to --dump.
    if (std::string error; bus.LoadFlash({}, error, SimFlashFile::Access::kLoadOnly) != SimFlashFile::Status::kLoaded) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return 2;
    }
    sim::SimController& controller = bus.Controller();
    bool restartDue = false;
    controller.m_onRestart = [&restartDue] { restartDue = true; };

    g_stop = 0;
    const auto oldTerm = std::signal(SIGTERM, OnSignal);
    const auto oldInt = std::signal(SIGINT, OnSignal);
    struct Restore {
        decltype(oldTerm) term, interrupt;
        ~Restore()
        {
            std::signal(SIGTERM, term);
            std::signal(SIGINT, interrupt);
        }
    } restore{oldTerm, oldInt};

    if (std::string error; !port.Plug(error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return 2;
    }
    std::printf("%s: plugged in as 0x%04X\n", tool, options.sim.productId);
    const uint32_t seed = options.replyDelaySeed.value_or(std::random_device{}());
    ReplyDelay delay(options.replyDelayMs, seed, options.replyDelayShare);
    if (options.replyDelayMs > 0) {
        std::printf("%s: %u %% of the replies held back 0 to %u ms (--reply-delay-seed=%u)\n", tool,
                    options.replyDelayShare, options.replyDelayMs, seed);
    }
    std::fflush(stdout);

    int unplugAfter = UnplugAfter(options.sim);
    const uint64_t deadline = clock.NowMs() + uint64_t{options.maxSeconds} * 1000;
    int status = 0;
    uint64_t firstReportUs = 0;
    uint64_t firstCommandUs = 0;
    uint64_t restartUs = 0;
    while (g_stop == 0) {
        if (clock.NowMs() >= deadline) {
            std::fprintf(stderr, "%s: still running after %u s, giving up\n", tool, options.maxSeconds);
            status = 1;
            break;
        }
        // The host is listened to until the next held reply is due.
        const int pollMs = static_cast<int>(std::min<uint64_t>(10, delay.DueInMs(clock.NowMs()).value_or(10)));
        const bool polled = port.Poll(pollMs, [&](const uint8_t* report, size_t length) {
            if (firstReportUs == 0) firstReportUs = MonotonicUs();
            if (firstCommandUs == 0 && !IsIdentification(report, length)) firstCommandUs = MonotonicUs();
            controller.Receive(report, length);
            if (unplugAfter > 0 && --unplugAfter == 0) {
                std::printf("%s: unplugged\n", tool);
                std::fflush(stdout);
                port.Unplug();
            }
        });
        if (!polled) {
            std::fprintf(stderr, "%s: the transport failed\n", tool);
            status = 1;
            break;
        }
        uint8_t reply[64];
        while (port.Plugged() && controller.Deliver(reply, sizeof reply, 0) > 0) {
            delay.Hold(clock.NowMs(), reply, sizeof reply, restartDue);
            restartDue = false;
        }
        while (port.Plugged()) {
            const std::optional<ReplyDelay::Held> due = delay.TakeDue(clock.NowMs());
            if (!due) break;
            // Marked before it goes: on one CPU the program may read it and end
            // before this process runs again.
            if (due->restartAfter && restartUs == 0) restartUs = MonotonicUs();
            port.SendInput(due->report.data(), due->report.size());
            if (due->restartAfter) {
                // The acknowledgement is out; now the controller leaves and comes back.
                if (std::string error; !port.Restart(error)) {
                    std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
                    status = 1;
                }
                std::printf("%s: restarted\n", tool);
                std::fflush(stdout);
            }
        }
    }
    port.Unplug();

    std::printf("%s\n", bus.Summary().c_str());
    if (options.timeline) {
        std::printf("%s: timeline: first report %llu us, first command %llu us, restart %llu us\n", tool,
                    static_cast<unsigned long long>(firstReportUs), static_cast<unsigned long long>(firstCommandUs),
                    static_cast<unsigned long long>(restartUs));
    }
    if (!options.dumpFile.empty() && !SaveFlash(options.dumpFile, controller.Flash())) {
        std::fprintf(stderr, "%s: cannot write %s\n", tool, options.dumpFile.c_str());
        status = 1;
    }
    for (const std::string& problem : CheckWire(controller.Frames(), options.expected)) {
        std::fprintf(stderr, "%s: wire: %s\n", tool, problem.c_str());
        status = 1;
    }
    return status;
}
