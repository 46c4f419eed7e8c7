#include "update/VisitWork.h"

#include "update/Compare.h"

#include <string>

namespace {

std::string KindName(const UpdateEngine& engine)
{
    if (engine.VersionMissing()) return "unknown";
    return engine.Kind() == UpdateKind::kSingleSection ? "single-section" : "two-section";
}

// The update's progress to the board; the question was asked once for the whole session.
class WriteProgress final : public UpdateObserver {
public:
    explicit WriteProgress(const StageTeller& tell) : m_tell(tell) {}
    void Progress(uint32_t percent) override { m_tell(VisitStage::kWriting, percent); }
    bool Confirm(const std::string&) override { return true; }

private:
    const StageTeller& m_tell;
};

CompareResult ComparePages(UpdateEngine& engine, const FirmwareFile& file, const SectionHeaders& sections,
                           VisitStage stage, const StageTeller& tell)
{
    return engine.Compare(file, sections, engine.Kind(), [&](uint32_t checked, uint32_t total) {
        tell(stage, static_cast<uint32_t>(uint64_t{checked} * 100 / total));
    });
}

VisitOutcome WhatTheUpdateCameTo(const UpdateOutcome& outcome)
{
    switch (outcome.ending) {
    case FlowEnding::kSuccess: break; // the caller's: the restart
    case FlowEnding::kFailed:
        switch (outcome.cause.kind) {
        case FailureCause::Kind::kInterrupted: return {VisitEnd::kStoppedWriting, {}};
        case FailureCause::Kind::kUnplugged: return {VisitEnd::kLinkLost, DescribeFailure(outcome.cause)};
        default: return {VisitEnd::kUpdateFailed, DescribeFailure(outcome.cause)};
        }
    // Only a stop cancels here: the question was answered for the whole session.
    case FlowEnding::kCancelled: return {VisitEnd::kStoppedBeforeWriting, {}};
    case FlowEnding::kInUse: return {VisitEnd::kHeldElsewhere, outcome.holder};
    case FlowEnding::kBrokenFile:
    case FlowEnding::kUnusableLayout: return {VisitEnd::kLayoutProblem, outcome.problem};
    case FlowEnding::kNoAnswer: return {VisitEnd::kNoFlashInfo, {}};
    default: break;
    }
    return {VisitEnd::kUpdateEnded, FlowEndingName(outcome.ending)};
}

} // namespace

std::optional<VisitOutcome> UpdateOnVisit(UpdateEngine& engine, const FirmwareFile& file,
                                         const SectionHeaders& sections, Visit& visit, const StageTeller& tell)
{
    engine.Connection().SetDeviceFilter(visit.node);
    if (!engine.Identify()) {
        const std::string heldBy = engine.Connection().HeldBy();
        if (!heldBy.empty()) return VisitOutcome{VisitEnd::kInUseBy, heldBy};
        return VisitOutcome{VisitEnd::kNotOpened, {}};
    }
    visit.productId = engine.ProductId();
    if (engine.VersionRead()) visit.versionBefore = engine.VersionText();
    visit.kind = KindName(engine);
    if (engine.GoneWhileAsked()) return VisitOutcome{VisitEnd::kGoneWhileAsked, engine.NoVersionCause()};
    if (engine.VersionMissing()) return VisitOutcome{VisitEnd::kNoVersion, engine.NoVersionCause()};
    if (const auto problems = FindFileProblems(sections, file.Size(), engine.Kind()); !problems.empty()) {
        return VisitOutcome{VisitEnd::kFileProblem, problems[0]};
    }
    tell(VisitStage::kComparing, 0);
    const CompareResult compared = ComparePages(engine, file, sections, VisitStage::kComparing, tell);
    visit.pagesCompared = compared.pagesChecked;
    if (compared.interrupted) return VisitOutcome{VisitEnd::kStoppedComparing, {}};
    if (!compared.answered) return VisitOutcome{VisitEnd::kNoFlashInfo, {}};
    if (!compared.problem.empty()) return VisitOutcome{VisitEnd::kLayoutProblem, compared.problem};
    if (compared.differing.empty()) return VisitOutcome{VisitEnd::kCurrent, {}};

    tell(VisitStage::kWriting, 0);
    // Its own headers: the update reads the later ones into them.
    SectionHeaders own = sections;
    WriteProgress progress(tell);
    if (!engine.Claim()) return VisitOutcome{VisitEnd::kClaimHeld, {}};
    const UpdateOutcome outcome = engine.Run(file, own, progress, nullptr);
    engine.GiveBackClaim();
    visit.pagesWritten = outcome.pagesWritten;
    visit.pagesVerified = outcome.pagesVerified;
    if (outcome.ending == FlowEnding::kSuccess) return std::nullopt;
    return WhatTheUpdateCameTo(outcome);
}

VisitOutcome ConfirmOnVisit(UpdateEngine& engine, const FirmwareFile& file, const SectionHeaders& sections,
                           Visit& visit, const StageTeller& tell)
{
    engine.Connection().SetDeviceFilter(visit.returnNode);
    if (!engine.Identify()) return {VisitEnd::kNotOpenedBack, {}};
    visit.returnedProductId = engine.ProductId();
    if (engine.VersionRead()) visit.versionAfter = engine.VersionText();
    if (engine.VersionMissing()) return {VisitEnd::kNoVersionBack, engine.NoVersionCause()};
    if (const auto problems = FindFileProblems(sections, file.Size(), engine.Kind()); !problems.empty()) {
        return {VisitEnd::kFileProblemBack, problems[0]};
    }
    tell(VisitStage::kConfirming, 0);
    const CompareResult compared = ComparePages(engine, file, sections, VisitStage::kConfirming, tell);
    if (compared.interrupted) return {VisitEnd::kStoppedConfirming, {}};
    if (!compared.answered) return {VisitEnd::kNoFlashInfoBack, {}};
    if (!compared.problem.empty()) return {VisitEnd::kLayoutProblemBack, compared.problem};
    // Never written a second time: a visit that does not confirm is told, and left as it is.
    if (!compared.differing.empty()) {
        return {VisitEnd::kPagesDiffer,
                std::to_string(compared.differing.size()) + " of " + std::to_string(compared.pagesChecked)};
    }
    return {VisitEnd::kConfirmed, {}};
}
