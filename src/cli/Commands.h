#pragma once

#include "cli/CliEnvironment.h"
#include "cli/CliOptions.h"
#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "hid/HidBackend.h"

// What a command works with; `backend` is null for one that needs no controller.
struct CommandContext {
    const CliOptions& options;
    CliEnvironment& env;
    Console& console;
    HidBackend* backend = nullptr;
};

int RunList(CommandContext& context);
int RunInfo(CommandContext& context);
int RunFlash(CommandContext& context);
int RunCompare(CommandContext& context);
