#include "sim/SimOptions.h"

#include "base/Numbers.h"

#include <array>

namespace {

struct FaultName {
    std::string_view name;
    SimFaultKind kind;
    bool takesAmount;
    std::optional<uint32_t> defaultAmount; // none: the amount must be given
};

constexpr std::array<FaultName, 21> kFaults = {{
    {"drop", SimFaultKind::kDrop, true, 1},
    {"garble", SimFaultKind::kGarble, true, 1},
    {"misdirect", SimFaultKind::kMisdirect, true, 1},
    {"misaddress", SimFaultKind::kMisaddress, true, 1},
    {"leftover", SimFaultKind::kLeftover, true, 3},
    {"slow-erase", SimFaultKind::kSlowErase, true, std::nullopt},
    {"stall", SimFaultKind::kStall, true, std::nullopt},
    {"unplug", SimFaultKind::kUnplug, true, std::nullopt},
    {"no-stick", SimFaultKind::kNoStick, false, std::nullopt},
    {"no-save-head", SimFaultKind::kNoSaveHead, false, std::nullopt},
    {"late-queries", SimFaultKind::kLateQueries, true, std::nullopt},
    // A stray report ahead of the reply to report N of the session (0: the first).
    {"stray-report", SimFaultKind::kStrayReport, true, 0},
    {"stray-code", SimFaultKind::kStrayCode, true, 0},
    {"stray-ack", SimFaultKind::kStrayAck, true, 0},
    {"stray-version", SimFaultKind::kStrayVersion, true, 0},
    // A controller that speaks unasked: N strays alike, one ahead of each of the
    // first N replies; a report every N ms; replies that disagree at random.
    {"strays", SimFaultKind::kStrays, true, 2},
    {"stream", SimFaultKind::kStream, true, std::nullopt},
    {"disagree", SimFaultKind::kDisagree, true, 1},
    {"late-version", SimFaultKind::kLateVersion, true, std::nullopt},
    {"return-app", SimFaultKind::kReturnApplication, false, std::nullopt},
    {"return-none", SimFaultKind::kReturnNothing, false, std::nullopt},
}};

std::string ParseFault(std::string_view text, SimOptions& sim)
{
    // NAME[=N][@CONTROLLER]: the controller, counted from 0, is the first one unless named.
    uint32_t controller = 0;
    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        const std::optional<uint32_t> index = ParseUnsigned(text.substr(at + 1));
        if (!index || *index >= kMaxSimControllers) {
            return "--sim-fault=...@N: N counts the controllers from 0, below " + std::to_string(kMaxSimControllers);
        }
        controller = *index;
        text = text.substr(0, at);
    }
    const size_t equals = text.find('=');
    const std::string_view name = text.substr(0, equals);
    for (const FaultName& fault : kFaults) {
        if (fault.name != name) continue;
        if (equals == std::string_view::npos) {
            if (fault.takesAmount && !fault.defaultAmount) return "--sim-fault=" + std::string(name) + " needs =N";
            sim.faults.push_back({fault.kind, fault.defaultAmount.value_or(0), controller});
            return {};
        }
        if (!fault.takesAmount) return "--sim-fault=" + std::string(name) + " takes no value";
        const std::optional<uint32_t> amount = ParseUnsigned(text.substr(equals + 1));
        // Counts go to the simulator as int, and a leftover code is one byte.
        const uint32_t limit = fault.kind == SimFaultKind::kLeftover ? 0xFF : 0x7FFFFFFF;
        if (!amount || *amount > limit) return "--sim-fault=" + std::string(name) + ": not a valid number";
        if (fault.kind == SimFaultKind::kStream && *amount == 0) return "--sim-fault=stream: N ms must be at least 1";
        sim.faults.push_back({fault.kind, *amount, controller});
        return {};
    }
    return "unknown fault '" + std::string(name) +
           "' (drop, garble, misdirect, misaddress, leftover, slow-erase, stall, unplug, no-stick, no-save-head, "
           "late-queries, stray-report, stray-code, stray-ack, stray-version, strays, stream, disagree, late-version, "
           "return-app, return-none)";
}

// "[whole:]N[,beta=B]": N in the hundredths layout (byte 4), or a whole number
// (byte 6, byte 7 = 0x80); a beta sets bit 0 of byte 7 and sits in its low nibble.
std::string ParseVersion(std::string_view text, SimOptions& sim)
{
    sim::Report reply{};
    bool whole = false;
    if (text.substr(0, 6) == "whole:") {
        whole = true;
        text.remove_prefix(6);
    }
    uint32_t beta = 0;
    if (const size_t comma = text.find(','); comma != std::string_view::npos) {
        const std::string_view betaText = text.substr(comma + 1);
        const std::optional<uint32_t> parsed =
            betaText.substr(0, 5) == "beta=" ? ParseUnsigned(betaText.substr(5)) : std::nullopt;
        if (!parsed || *parsed > 0x0F || (*parsed & 1) == 0) {
            return "--sim-version: the beta must be odd and at most 15 (bit 0 flags a beta)";
        }
        beta = *parsed;
        text = text.substr(0, comma);
    }
    const std::optional<uint32_t> number = ParseUnsigned(text);
    if (!number || *number > 0xFF) return "--sim-version: expected [whole:]N[,beta=B] with N from 0 to 255";
    reply[whole ? 6 : 4] = static_cast<uint8_t>(*number);
    reply[7] = static_cast<uint8_t>((whole ? 0x80 : 0x00) | beta);
    sim.versionReply = reply;
    return {};
}

// "PORT@MS[-MS]": the port's name is free text without '@'.
std::string ParsePlug(std::string_view text, SimOptions& sim)
{
    constexpr const char* kForm = "--sim-plug: expected PORT@MS or PORT@MS-MS (the unplug later than the plug)";
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0) return kForm;
    SimPlug plug;
    plug.port = std::string(text.substr(0, at));
    std::string_view times = text.substr(at + 1);
    const size_t dash = times.find('-');
    const std::optional<uint32_t> plugged = ParseUnsigned(times.substr(0, dash));
    if (!plugged) return kForm;
    plug.atMs = *plugged;
    if (dash != std::string_view::npos) {
        const std::optional<uint32_t> unplugged = ParseUnsigned(times.substr(dash + 1));
        if (!unplugged || *unplugged <= *plugged) return kForm;
        plug.unplugMs = *unplugged;
    }
    if (sim.plugs.size() == kMaxSimControllers) {
        return "--sim-plug: at most " + std::to_string(kMaxSimControllers) + " plugs";
    }
    sim.plugs.push_back(std::move(plug));
    return {};
}

std::string ParsePid(std::string_view text, SimOptions& sim)
{
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") text.remove_prefix(2);
    if (text == "710C" || text == "710c") {
        sim.productId = 0x710C;
    } else if (text == "710E" || text == "710e") {
        sim.productId = 0x710E;
    } else {
        return "--sim-pid: expected 710C or 710E";
    }
    return {};
}

} // namespace

bool IsSimOption(std::string_view name)
{
    return name == "sim-pid" || name == "sim-version" || name == "sim-fault" || name == "sim-start-offset" ||
           name == "sim-erase-unit" || name == "sim-flash" || name == "sim-count" || name == "sim-plug";
}

std::string ParseSimOption(std::string_view name, std::string_view value, SimOptions& sim)
{
    if (name == "sim-pid") return ParsePid(value, sim);
    if (name == "sim-version") return ParseVersion(value, sim);
    if (name == "sim-fault") return ParseFault(value, sim);
    if (name == "sim-plug") return ParsePlug(value, sim);
    if (name == "sim-flash") {
        if (value.empty()) return "--sim-flash needs a file name";
        sim.flashFile = std::string(value);
        return {};
    }
    const std::optional<uint32_t> number = ParseUnsigned(value);
    if (!number) return "--" + std::string(name) + ": not a valid number";
    if (name == "sim-count") {
        if (*number < 1 || *number > kMaxSimControllers) {
            return "--sim-count: from 1 to " + std::to_string(kMaxSimControllers) + " controllers";
        }
        sim.count = *number;
    } else if (name == "sim-start-offset") {
        sim.layout.startOffset = *number;
    } else if (name == "sim-erase-unit") {
        sim.layout.eraseUnitSize = *number;
    } else {
        return "unknown option --" + std::string(name);
    }
    return {};
}
