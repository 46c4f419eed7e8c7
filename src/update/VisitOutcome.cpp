#include "update/VisitOutcome.h"

#include <iterator>

namespace {

struct Row {
    VisitEnd end;
    VisitVerdict verdict;
    const char* sentence; // "{}" stands for the detail
};

using V = VisitVerdict;
using E = VisitEnd;

constexpr Row kRows[] = {
    {E::kConfirmed, V::kConfirmed, ""},
    {E::kCurrent, V::kCurrent, ""},
    {E::kCameBackAs, V::kReturned, "came back as {}"},
    {E::kLinkLost, V::kUnplugged, "{}"},
    {E::kTakenAway, V::kUnplugged, "taken away during its visit"},
    {E::kGoneWhileAsked, V::kUnplugged, "{}"},
    {E::kStoppedComparing, V::kInterrupted, "stopped while it was compared"},
    {E::kStoppedBeforeWriting, V::kInterrupted, "stopped before anything was written"},
    {E::kStoppedWriting, V::kInterrupted, "stopped while it was written"},
    {E::kStoppedAsRestarted, V::kInterrupted, "stopped as it restarted"},
    {E::kStoppedRestarting, V::kInterrupted, "stopped while it restarted"},
    {E::kStoppedConfirming, V::kInterrupted, "stopped while it was confirmed after its restart"},
    {E::kNoThread, V::kFailed, "no thread could be started"},
    {E::kNotOpened, V::kFailed, "could not be opened"},
    {E::kInUseBy, V::kFailed, "in use by {}"},
    {E::kNoVersion, V::kFailed, "{}"},
    {E::kFileProblem, V::kFailed, "{}"},
    {E::kNoFlashInfo, V::kFailed, "no answer to the flash information query"},
    {E::kLayoutProblem, V::kFailed, "{}"},
    {E::kClaimHeld, V::kFailed, "another update was still running"},
    {E::kHeldElsewhere, V::kFailed, "another program's update holds it ({})"},
    {E::kUpdateFailed, V::kFailed, "{}"},
    {E::kUpdateEnded, V::kFailed, "{}"},
    {E::kNotBack, V::kFailed, "not back on its port within {} s"},
    {E::kNotOpenedBack, V::kFailed, "back after its restart, but could not be opened"},
    {E::kNoVersionBack, V::kFailed, "after its restart: {}"},
    {E::kFileProblemBack, V::kFailed, "after its restart: {}"},
    {E::kNoFlashInfoBack, V::kFailed, "no answer to the flash information query after its restart"},
    {E::kLayoutProblemBack, V::kFailed, "after its restart: {}"},
    {E::kPagesDiffer, V::kFailed, "{} pages differ after its restart"},
};

const Row& RowOf(VisitEnd end)
{
    for (const Row& row : kRows) {
        if (row.end == end) return row;
    }
    return kRows[std::size(kRows) - 1];
}

} // namespace

VisitVerdict VerdictOf(VisitEnd end)
{
    return RowOf(end).verdict;
}

std::string DescribeVisitOutcome(const VisitOutcome& ending)
{
    std::string text = RowOf(ending.end).sentence;
    if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, ending.detail);
    return text;
}
