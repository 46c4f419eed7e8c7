/*
 * Puts the result of an update into English: a short name for each ending and a sentence for the
 * cause of a failure. FlashFlow::RecordFailure places that sentence after "Updated failed: " in
 * the trace and the log.
 */
#include "update/FlowResult.h"

#include <cstdio>

const char* FlowEndingName(FlowEnding ending)
{
    // Without a default, a compiler that warns of unhandled enumerators points at an ending that
    // has no name yet.
    switch (ending) {
    case FlowEnding::kNotRun: return "not run";
    case FlowEnding::kBusy: return "busy";
    case FlowEnding::kNoneSeen: return "none seen";
    case FlowEnding::kRefused: return "refused";
    case FlowEnding::kBrokenFile: return "broken file";
    case FlowEnding::kNoVersion: return "no version";
    case FlowEnding::kInUse: return "in use";
    case FlowEnding::kCancelled: return "cancelled";
    case FlowEnding::kNoAnswer: return "no answer";
    case FlowEnding::kUnusableLayout: return "unusable layout";
    case FlowEnding::kFailed: return "failed";
    case FlowEnding::kSuccess: return "success";
    }
    return "?";
}

std::string DescribeFailure(const FailureCause& cause)
{
    // The prefix, eight hex digits and the terminator take 11 bytes; 0x8000 is padded to
    // 0x00008000.
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", cause.address);
    switch (cause.kind) {
    // Leads to the general sentence after the switch.
    case FailureCause::Kind::kNone:
        break;
    case FailureCause::Kind::kUnplugged:
        if (!cause.reason.empty()) return "the controller was unplugged (" + cause.reason + ").";
        return "the controller was unplugged.";
    case FailureCause::Kind::kSilent:
        // The address stays out: RecordFailure sets it to 0 when the silence fell outside a page
        // check.
        return "the controller stopped answering.";
    case FailureCause::Kind::kEraseRefused:
        return std::string("the controller refused to erase the page at ") + address + ".";
    case FailureCause::Kind::kEraseUnanswered:
        return std::string("the controller did not confirm the erase of the page at ") + address + ".";
    case FailureCause::Kind::kNotVerified:
        return std::string("the page at ") + address + " did not verify.";
    case FailureCause::Kind::kInterrupted:
        return "the update was interrupted before it finished.";
    }
    return "the flash does not hold the firmware file.";
}
