#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a scenario expects to have crossed the wire to the virtual controller.
struct WireExpectation {
    std::optional<std::vector<uint32_t>> erases; // page addresses in order; unchecked when empty
    std::optional<bool> restart;                 // whether the update ended with a restart
    // The station's confirmation: the restarted controller is compared once more, so
    // reads of its flash must follow the restart, and nothing that changes it.
    bool confirmed = false;
};

// A version request or its retry (report id first, as recorded): identification,
// which comes before an update's commands and again wherever the restarted
// controller is identified (the window, the station).
bool IsIdentification(const uint8_t* report, size_t length);

// "none" or a comma-separated list of addresses ("0x1000,0x3000").
std::optional<std::vector<uint32_t>> ParseAddressList(std::string_view text);

// Checks the reports the controller received (report id first, as recorded) against
// what was expected, and that every write landed in the page erased just before it.
// Returns one line per problem; empty when the sequence is sound.
std::vector<std::string> CheckWire(const std::vector<std::vector<uint8_t>>& frames, const WireExpectation& expected);
