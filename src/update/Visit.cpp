#include "update/Visit.h"

const char* VisitVerdictName(VisitVerdict verdict)
{
    switch (verdict) {
    case VisitVerdict::kConfirmed: return "confirmed";
    case VisitVerdict::kCurrent: return "current";
    case VisitVerdict::kReturned: return "returned";
    case VisitVerdict::kUnplugged: return "unplugged";
    case VisitVerdict::kFailed: return "failed";
    case VisitVerdict::kInterrupted: return "interrupted";
    }
    return "failed";
}
