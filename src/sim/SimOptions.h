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
};

struct SimFault {
    SimFaultKind kind = SimFaultKind::kDrop;
    uint32_t amount = 0;
};

// How the simulated controller of --simulate is set up.
struct SimOptions {
    uint16_t productId = 0x710C;
    std::optional<sim::Report> versionReply; // the controller's default when empty
    std::vector<SimFault> faults;
    sim::FlashLayout layout;
    std::string flashFile;
};

bool IsSimOption(std::string_view name);

// Takes one --sim-NAME=VALUE option (name without the dashes); returns an error
// message, empty when it fitted.
std::string ParseSimOption(std::string_view name, std::string_view value, SimOptions& sim);
