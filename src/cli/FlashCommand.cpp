#include "cli/Commands.h"

#include "cli/ControllerSession.h"
#include "cli/FileReport.h"
#include "cli/TerminalText.h"
#include "cli/TerminalObserver.h"
#include "update/Selection.h"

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

} // namespace

int RunFlash(CommandContext& context)
{
    const std::string& path = context.options.file;
    {
        // Checked before the controller is searched for: a typo should not wait for a cable.
        FirmwareFile probe;
        if (!probe.Open(path)) {
            context.console.Line(OpenFailure(path, probe));
            return kExitBadFile;
        }
    }
    ControllerSession session(context);
    if (!session.Start()) return session.StartFailure();
    context.console.Line(session.Describe());

    UpdateLog log(context.env.exePath, context.env.stateDir);
    FirmwareFile file;
    SectionHeaders sections;
    int code = ReportSelection(SelectFirmware(path, file, sections, log), file, sections, path, context.console);
    if (code == kExitOk) {
        TerminalObserver terminal(context.console, context.env.in, context.options.yes);
        code = ReportEnding(session.Update(file, sections, terminal, &log), sections, context.console);
    }
    // Where the log lies depends on where the program does; say it.
    if (log.Created()) {
        context.console.Line("Update log: " + ForTerminal(log.Path()));
    } else {
        context.console.Line("No update log was kept (--trace says why).");
    }
    return code;
}
