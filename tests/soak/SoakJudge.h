#pragma once

#include "soak/SoakDraws.h"

#include "update/FlowResult.h"

#include <string>
#include <vector>

namespace soak {

// What one update came to, as its front end shows it.
struct Seen {
    FlowEnding ending = FlowEnding::kNotRun;
    FailureCause::Kind cause = FailureCause::Kind::kNone;
    std::vector<std::string> told; // the question and the ending's text, in order
    bool successShown = false;
    bool updating = false;   // g_updating after the ending
    bool holdsController = false; // the flow still owns or claims its controller
    uint64_t elapsedMs = 0;
};

// The verdict on one controller's update, judged by the kind it really is:
// an empty string when every check held, else what broke. Checksum collisions
// taken as matching are added to `collisions`.
std::string Judge(const std::vector<uint8_t>& file, const ControllerDraws& drawn, const Target& target,
                  const Seen& seen, int& collisions);

} // namespace soak
