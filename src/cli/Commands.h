#pragma once

#include "cli/CliEnvironment.h"
#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "hid/HidBackend.h"

#include <nlohmann/json_fwd.hpp>

// What a command works with; `backend` is null for one that needs no controller.
struct CommandContext {
    const CliOptions& options;
    CliEnvironment& env;
    Console& console;
    HidBackend* backend = nullptr;
    // With --json: the document the command fills in, printed when it ends.
    nlohmann::json* report = nullptr;
};

int RunList(CommandContext& context);
int RunInfo(CommandContext& context);
int RunFlash(CommandContext& context);
int RunCompare(CommandContext& context);
int RunStation(CommandContext& context);
