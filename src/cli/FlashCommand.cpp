#include "cli/Commands.h"

#include "cli/ControllerSession.h"
#include "cli/FileReport.h"
#include "cli/JsonReport.h"
#include "cli/ManyControllers.h"
#include "cli/TerminalText.h"
#include "cli/TerminalObserver.h"
#include "update/Selection.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kNothingWritten = " Nothing was written.";

// The boxes have already told success, failure, a broken file and an unusable
// layout; the other endings pass without a box, so they get a sentence here.
int ReportEnding(const UpdateOutcome& outcome, const SectionHeaders& sections, Console& console)
{
    switch (outcome.ending) {
    case FlowEnding::kSuccess:
        return kExitOk;
    case FlowEnding::kFailed:
        console.Line("Cause: " + DescribeFailure(outcome.cause));
        return kExitFailed;
    case FlowEnding::kNoVersion:
        return kExitNoVersion;
    case FlowEnding::kInUse:
        return kExitBusy;
    case FlowEnding::kBrokenFile:
        return kExitBadFile;
    case FlowEnding::kUnusableLayout:
        return kExitUnusableLayout;
    case FlowEnding::kNoneSeen:
        console.Line("No controller found.");
        return kExitNoController;
    case FlowEnding::kRefused:
        console.Line(WrongGamepadText(sections.headers[0].pid) + kNothingWritten);
        return kExitWrongGamepad;
    case FlowEnding::kCancelled:
        console.Line(std::string("Cancelled.") + kNothingWritten);
        return kExitCancelled;
    case FlowEnding::kNoAnswer:
        if (sections.headers[0].image_size == 0) {
            console.Line(std::string("Image 0 of the firmware file is empty.") + kNothingWritten);
        } else {
            console.Line(std::string("The controller did not answer the flash information query.") +
                         kNothingWritten);
        }
        return kExitNoAnswer;
    case FlowEnding::kBusy:
        console.Line(std::string("Another update is still running.") + kNothingWritten);
        return kExitBusy;
    case FlowEnding::kNotRun:
        break;
    }
    console.Line(std::string("The update could not be started.") + kNothingWritten);
    return kExitFailed;
}

// The selection stopped before the update: the file would not open, or its first
// header is cut short. The words a window would show in its box come first.
int ReportSelection(SelectionStatus status, const FirmwareFile& file, const SectionHeaders& sections,
                    const std::string& path, Console& console)
{
    switch (status) {
    case SelectionStatus::kReady:
        return kExitOk;
    case SelectionStatus::kNotFirmware:
        console.Line(ForTerminal("文件不匹配\n(" + file.Error() + ")", LineEnds::kKeep));
        [[fallthrough]];
    case SelectionStatus::kUnreadable:
        console.Line("Cannot read the firmware file " + ForTerminal(path) + "." + kNothingWritten);
        return kExitBadFile;
    case SelectionStatus::kShortHeader:
        console.Line("文件不匹配");
        console.Line(ShortHeaderText(sections.bytesRead[0]) + kNothingWritten);
        return kExitBadFile;
    }
    return kExitBadFile;
}

// A member's ending in one English phrase, for the table.
std::string CauseOf(const UpdateOutcome& outcome, const SectionHeaders& sections)
{
    switch (outcome.ending) {
    case FlowEnding::kSuccess: return {};
    case FlowEnding::kFailed: return DescribeFailure(outcome.cause);
    case FlowEnding::kInUse: return "another program's update holds it (" + outcome.holder + ")";
    case FlowEnding::kBrokenFile:
    case FlowEnding::kUnusableLayout: return outcome.problem;
    case FlowEnding::kNoVersion:
        return VersionAnswerCause(outcome.versionAnswer == VersionAnswer::kNotAsked ? VersionAnswer::kSilent
                                                                                     : outcome.versionAnswer);
    case FlowEnding::kNoAnswer: return "no answer to the flash information query";
    case FlowEnding::kRefused: return WrongGamepadText(sections.headers[0].pid);
    case FlowEnding::kCancelled: return "cancelled";
    case FlowEnding::kNoneSeen: return "not found";
    case FlowEnding::kBusy: return "another update was still running";
    case FlowEnding::kNotRun: break;
    }
    return "not run";
}

// The verdict of one update, for the table and the JSON document.
void JudgeFlash(Member& member, const UpdateOutcome& outcome, const SectionHeaders& sections)
{
    member.verdict = FlowEndingName(outcome.ending);
    member.cause = CauseOf(outcome, sections);
    member.succeeded = outcome.ending == FlowEnding::kSuccess;
    member.outcome = outcome;
}

// Where the log lies depends on where the program does: say it, or why there is
// none. A log whose writing failed (a full disk) is no record, so it is not named.
std::string LogEnding(const UpdateLog& log)
{
    if (log.Kept()) return "Update log: " + ForTerminal(log.Path());
    if (!log.Created()) return "No update log was kept (--trace says why).";
    return "No update log was kept (writing it failed: " + log.WriteError() + ").";
}

// Progress to the controller's own line; the question was asked once for all.
class MemberObserver final : public UpdateObserver {
public:
    MemberObserver(ControllerSet& set, const Member& member) : m_set(set), m_member(member) {}
    void Progress(uint32_t percent) override { m_set.Progress(m_member, percent); }
    bool Confirm(const std::string&) override { return true; }

private:
    ControllerSet& m_set;
    const Member& m_member;
};

int FlashAll(CommandContext& context, const std::string& path, FirmwareFile& file)
{
    ControllerSet set(context);
    if (!set.Start()) return kExitNoController;
    UpdateLog log(context.env.exePath, context.env.stateDir);
    SectionHeaders sections;
    if (const int code =
            ReportSelection(SelectOpenedFirmware(file, sections, log), file, sections, path, context.console);
        code != kExitOk) {
        return code;
    }
    const auto opened = std::count_if(set.Members().begin(), set.Members().end(),
                                      [](const Member& member) { return member.cannotOpen.empty(); });
    // One question for all of them: each update's own would ask it at once, over each other.
    TerminalObserver terminal(context.console, context.env.in, context.options.yes);
    if (opened > 0 && !terminal.Confirm("Install " + ForTerminal(path) + " on the " + std::to_string(opened) +
                                        (opened == 1 ? " controller" : " controllers") + " above?")) {
        context.console.Line(std::string("Cancelled.") + kNothingWritten);
        return kExitCancelled;
    }
    set.RunAll([&](Member& member) {
        // Each its own headers: the update reads the later ones into them.
        SectionHeaders own = sections;
        MemberObserver observer(set, member);
        UpdateEngine& engine = *member.engine;
        UpdateOutcome outcome;
        if (engine.Claim()) {
            outcome = engine.Run(file, own, observer, &log);
            engine.GiveBackClaim();
        }
        JudgeFlash(member, outcome, own);
        set.Ended(member);
    });
    for (const Member& member : set.Members()) {
        log.LogLine(member.path + ": " + (member.verdict.empty() ? "not run" : member.verdict) +
                    (member.cause.empty() ? "" : " (" + member.cause + ")") + "\r\n");
    }
    set.PrintTable();
    context.console.Line(LogEnding(log));
    if (context.report != nullptr) {
        (*context.report)["file"] = path;
        (*context.report)["updateLog"] = LogJson(log);
    }
    return set.ExitCode();
}

} // namespace

int RunFlash(CommandContext& context)
{
    const std::string& path = context.options.file;
    // Read before the controller is searched for: a typo should not wait for a
    // cable. What is read here is what the update writes; the file is read once.
    FirmwareFile file;
    if (!file.Open(path)) {
        context.console.Line(OpenFailure(path, file));
        return kExitBadFile;
    }
    if (context.options.all) return FlashAll(context, path, file);
    ControllerSession session(context);
    if (!session.Start()) return session.StartFailure();
    context.console.Line(session.Describe());

    UpdateLog log(context.env.exePath, context.env.stateDir);
    SectionHeaders sections;
    int code = ReportSelection(SelectOpenedFirmware(file, sections, log), file, sections, path, context.console);
    Member member;
    Identified(member, session.Engine());
    if (code == kExitOk) {
        TerminalObserver terminal(context.console, context.env.in, context.options.yes);
        const UpdateOutcome outcome = session.Update(file, sections, terminal, &log);
        code = ReportEnding(outcome, sections, context.console);
        JudgeFlash(member, outcome, sections);
    } else {
        member.verdict = "not run";
        member.cause = "the firmware file cannot be used";
    }
    if (context.report != nullptr) {
        (*context.report)["file"] = path;
        (*context.report)["controllers"] = nlohmann::json::array({MemberJson(member)});
        (*context.report)["updateLog"] = LogJson(log);
    }
    context.console.Line(LogEnding(log));
    return code;
}
