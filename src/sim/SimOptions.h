#pragma once

#include "sim/SimController.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SimFaultKind {
    kDrop,
    kGarble,
    kMisdirect,
    kMisaddress,
    kLeftover,
    kSlowErase,
    kStall,
    kUnplug,
    kNoStick,
    kNoSaveHead,
    kLateQueries,
    kStrayReport,
    kStrayCode,
    kStrayAck,
    kStrayVersion,
    kStrays,     // the same stray ahead of each of the first N replies
    kStream,     // a report sent unasked every N ms for the whole session
    kDisagree,   // each version reply at random its own or the other layout (N seeds the draws)
    kLateVersion, // the version replies alone come N ms late
    kReturnApplication, // after its restart the vendor's application comes back, not the boot loader
    kReturnNothing,     // after its restart nothing comes back
};

struct SimFault {
    SimFaultKind kind = SimFaultKind::kDrop;
    uint32_t amount = 0;
    uint32_t controller = 0; // which of the bus's controllers it strikes
};

// Controllers one simulated bus holds at most.
inline constexpr uint32_t kMaxSimControllers = 16;

// A controller plugged into `port` at `atMs` on the bus's clock, and unplugged
// at `unplugMs` when given.
struct SimPlug {
    std::string port;
    uint64_t atMs = 0;
    std::optional<uint64_t> unplugMs;
};

// How the simulated controller of --simulate is set up.
struct SimOptions {
    uint32_t count = 1; // controllers on the bus, all set up alike
    uint16_t productId = 0x710C;
    std::optional<sim::Report> versionReply; // the controller's default when empty
    std::vector<SimFault> faults;
    sim::FlashLayout layout;
    std::string flashFile; // with more than one controller, a folder with a file for each
    // With plugs, one controller for each, in their order, instead of `count` present from the start.
    std::vector<SimPlug> plugs;
};

bool IsSimOption(std::string_view name);

// Takes one --sim-NAME=VALUE option (name without the dashes); returns an error
// message, empty when it fitted.
std::string ParseSimOption(std::string_view name, std::string_view value, SimOptions& sim);
