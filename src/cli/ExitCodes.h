#pragma once

// What the command line returns; --help lists them, and scripts rely on them.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,          // the update failed; compare: pages differ; list: nothing found
    kExitUsage = 2,
    kExitNoController = 3,
    kExitWrongGamepad = 4,
    kExitCancelled = 5,
    kExitNoAnswer = 6,        // no flash information, or image 0 empty
    kExitBadFile = 7,         // cannot be read, or broken
    kExitUnusableLayout = 8,
    kExitBusy = 9,            // another update runs, here or in another process
    kExitNoVersion = 10,      // a 0x710C controller gave no version reply
    kExitSomeFailed = 11,     // --all: not every controller was updated (or matched); station: one was unplugged
    kExitDocumentLost = 12,   // --json: the document could not be written to standard output
    kExitJournal = 13,        // station: the journal could not be opened or written
    // A stop asked from outside ended the command: the shell's 128 + signal number.
    kExitHangUp = 129,
    kExitInterrupted = 130,
    kExitTerminated = 143,
};

// Why the program was asked to stop; the platform's main sets it from its
// signals or console events, and a command looks at it between its steps.
enum class StopRequest : int { kNone, kInterrupt, kTerminate, kHangUp };

// What a stop makes of the exit code of a command that did not succeed.
struct StopExit {
    StopRequest request;
    ExitCode code;
};
inline constexpr StopExit kStopExits[] = {
    {StopRequest::kInterrupt, kExitInterrupted}, // SIGINT; Ctrl+C on Windows
    {StopRequest::kTerminate, kExitTerminated},  // SIGTERM; Ctrl+Break or taskkill on Windows
    {StopRequest::kHangUp, kExitHangUp},         // SIGHUP; the console closed or the session ended on Windows
};

constexpr int StopExitCode(StopRequest request, int otherwise)
{
    for (const StopExit& row : kStopExits) {
        if (row.request == request) return row.code;
    }
    return otherwise;
}
