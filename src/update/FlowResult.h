#pragma once

#include "update/VersionAnswer.h"

#include <cstdint>
#include <string>

// How a flashing flow ended, for front ends that report more than the boxes say.
enum class FlowEnding {
    kNotRun,
    kBusy,           // another flow was still running
    kNoneSeen,       // no supported controller met in this run
    kRefused,        // file for another gamepad type
    kBrokenFile,     // headers or sizes that do not fit the file
    kNoVersion,      // a 0x710C controller that gave no version reply: the kind is unknown
    kInUse,          // another process's update holds the controller
    kCancelled,
    kNoAnswer,       // no flash information, or image 0 empty
    kUnusableLayout, // the controller's flash layout does not fit the file or the flow
    kFailed,
    kSuccess,
};

const char* FlowEndingName(FlowEnding ending);

// Why a flow that wrote ended in "Updated failed!".
struct FailureCause {
    enum class Kind {
        kNone,
        kUnplugged,       // reads or writes fail: the controller left
        kSilent,          // nothing received for a write command's whole budget
        kEraseRefused,    // the controller answered an erase with an error status
        kEraseUnanswered, // no acknowledgement within the erase's budget
        kNotVerified,     // a page's checksum differs from the file's
        kInterrupted,     // a stop was asked (a signal, the window closed) while writing
    };
    Kind kind = Kind::kNone;
    uint32_t address = 0;
    // The system's words for the failed read or write behind kUnplugged, when it gave any.
    std::string reason;
};

// One English sentence for the command line, the log and the trace.
std::string DescribeFailure(const FailureCause& cause);

// What one update came to.
struct UpdateOutcome {
    FlowEnding ending = FlowEnding::kNotRun;
    bool singleSection = false;  // the sections it took: section 2 alone, or 0 and 1
    FailureCause cause;          // after kFailed
    std::string holder;          // after kInUse: the program and process holding the controller
    std::string problem;         // after kBrokenFile or kUnusableLayout
    VersionAnswer versionAnswer = VersionAnswer::kNotAsked; // after kNoVersion: what the exchange came to
    uint32_t pagesCompared = 0;  // pages whose checksum was asked before any writing
    uint32_t pagesWritten = 0;   // pages erased and written
    uint32_t pagesVerified = 0;  // pages that matched the file in the verification
    uint64_t elapsedMs = 0;
};
