#pragma once

#include "update/Visit.h"

#include <string>

// Why a visit ended. Each has one verdict and one sentence, in the table of VisitOutcome.cpp.
enum class VisitEnd {
    kConfirmed,
    kCurrent,
    kCameBackAs, // detail: the product id that came back
    // Unplugged.
    kLinkLost,  // detail: the update's own sentence for the failed report
    kTakenAway, // seen gone from its port while its worker ran, which then failed
    kGoneWhileAsked, // detail: the identification's cause
    // Interrupted.
    kStoppedComparing,
    kStoppedBeforeWriting,
    kStoppedWriting,
    kStoppedAsRestarted,
    kStoppedRestarting,
    kStoppedConfirming,
    // Failed, before the restart.
    kNoThread,
    kNotOpened,
    kInUseBy, // detail: who holds it
    kNoVersion,      // detail: why no version was taken
    kFileProblem,    // detail: the file's problem for this controller's kind
    kNoFlashInfo,
    kLayoutProblem,  // detail: the controller's layout's problem
    kClaimHeld,
    kHeldElsewhere,  // detail: the other program
    kUpdateFailed,   // detail: the update's own sentence
    kUpdateEnded,    // detail: the name of an ending the station does not expect
    // Failed, after the restart.
    kNotBack, // detail: the bound in seconds
    kNotOpenedBack,
    kNoVersionBack, // detail: why no version was taken
    kFileProblemBack,
    kNoFlashInfoBack,
    kLayoutProblemBack,
    kPagesDiffer, // detail: "N of M"
};

struct VisitOutcome {
    VisitEnd end = VisitEnd::kUpdateFailed;
    std::string detail;
};

VisitVerdict VerdictOf(VisitEnd end);
// The journal's cause: empty for confirmed and current.
std::string DescribeVisitOutcome(const VisitOutcome& ending);
