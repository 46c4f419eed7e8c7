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
};
