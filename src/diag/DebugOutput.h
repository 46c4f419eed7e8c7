#pragma once

#include <string_view>

// Hands one trace report to the system's debugger output, where the system has
// one; every report goes there whatever else receives it.
void SystemDebugOutput(std::string_view report);

// Whether the system has such an output at all: where it has none, a report that
// no sink wants need not even be formatted.
bool SystemDebugOutputExists();
