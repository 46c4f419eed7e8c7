#pragma once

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
