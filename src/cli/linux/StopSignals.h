#pragma once

#include "cli/ExitCodes.h"

#include <atomic>
#include <functional>
#include <istream>

// SIGINT, SIGTERM and SIGHUP ask the command to stop at its next boot-loader
// command boundary; a second SIGINT ends the process at once. SIGPIPE is
// ignored: output nobody reads any more is no reason to leave a controller
// half written.
namespace stop_signals {

// Installs the handlers. Once, before any thread starts.
void Install();

// Which signal asked for a stop; kNone until one has.
const std::atomic<StopRequest>& Request();

// Standard input that ends, as at end of file, once a stop is asked: a question
// waiting for its answer gives way instead of holding the stop up.
std::istream& Input();

// Has `wake` called once a stop is asked (at once if one was), from a thread of its
// own, until it is given null. Called from a thread that keeps the signals off.
void WatchStop(std::function<void()> wake);

// Runs `body` on a thread of its own and returns its result. The signals are
// kept off that thread and every thread it starts, and taken by this one alone:
// a handler that ran on a thread blocked in a device read would cut the read
// short, and the update would take it for an unplugged controller.
int RunShielded(const std::function<int()>& body);

} // namespace stop_signals
