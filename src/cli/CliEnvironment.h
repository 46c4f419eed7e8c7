#pragma once

#include "base/Clock.h"
#include "cli/ExitCodes.h"
#include "diag/UpdateLog.h"
#include "hid/HidBackend.h"
#include "update/UpdateEngine.h"

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class JournalDisk;
class StationService;

// Everything the command line takes from its process, so tests can run it in
// process: streams, time, where the log goes and which HID backend to use.
struct CliEnvironment {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;
    bool errIsTerminal = false;
    // The terminal on standard output moves its cursor on ANSI escapes, so lines can be drawn again in place.
    bool outMovesCursor = false;
    Clock& clock;
    UpdateLog::ExePathProvider exePath = RunningExecutablePath;
    UpdateLog::StateDirProvider stateDir = UserStateDirectory;
    UpdateEngine::LanguageProvider language; // the user's locale when empty
    // The backend of real controllers; --simulate does without it.
    std::function<std::shared_ptr<HidBackend>()> makeBackend;
    // Whether a file exists: where the udev rule is installed. The real file system when empty.
    std::function<bool(const std::string&)> fileExists;
    // Set from outside (a signal handler, a console event) to ask for a stop; none when null.
    const std::atomic<StopRequest>* stop = nullptr;
    // What keeps the machine up while an update writes; the system's when null.
    Inhibitor* inhibitor = nullptr;
    // The calls the station's journal makes on its file; the system's when null.
    JournalDisk* journalDisk = nullptr;
    // The service manager a station tells how it goes, and the system's log of its
    // visits; none when null.
    StationService* service = nullptr;
    // Has the given function called, from any thread, once a stop is asked (at once if one
    // was), until it is given null: for a loop that sleeps until it has something to do.
    // Empty where a stop can only be looked at.
    std::function<void(std::function<void()>)> watchStop = {};

    StopRequest StopAsked() const { return stop != nullptr ? stop->load() : StopRequest::kNone; }
};

// Runs one command line (without the program name); returns the exit code.
int RunCli(const std::vector<std::string>& args, CliEnvironment& env);
