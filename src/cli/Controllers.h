#pragma once

#include "cli/Commands.h"
#include "hid/Hid.h"
#include "update/UpdateEngine.h"

#include <string>
#include <vector>

// What every command that reaches controllers shares, whether it takes one or all.

// How long a wait for the engines lasts before the device events are looked at.
inline constexpr uint32_t kEventSliceMs = 20;

// The engine's clock, language and stop, from the command line's environment.
UpdateEngine::Options EngineOptions(CliEnvironment& env);

// "0x710C"
std::string Hex4(uint32_t value);

// "Controller 0x710C at PATH, firmware v1.00"
std::string DescribeController(const UpdateEngine& engine);

// The supported controllers present (only the one at --device, when given). With
// --wait and none there, waits until one comes, the time is up or a stop is asked.
std::vector<CHid::PresentDevice> PresentControllers(CommandContext& context);

// Says why no controller is there; shared with list. `heldBy` names the
// update that holds the controller, when one does.
void ExplainMissingController(CommandContext& context, const std::string& heldBy = {});
// Says why a controller that is there cannot be opened, and what helps.
void ExplainUnopenable(CommandContext& context, const CHid::PresentDevice& device);
