#include "diag/DebugOutput.h"

// Linux has no debugger output channel: trace reports reach standard error
// through the trace sink alone.
void SystemDebugOutput(std::string_view) {}

bool SystemDebugOutputExists()
{
    return false;
}
