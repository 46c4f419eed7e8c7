#include "cli/Commands.h"

#include "cli/ControllerSession.h"
#include "cli/FileReport.h"
#include "cli/TerminalText.h"
#include "cli/TerminalToolkit.h"

namespace {

constexpr const char* kNothingWritten = " Nothing was written.";

// The boxes have already told success, failure, a broken file and an unusable
// layout; the other endings pass without a box, so they get a sentence here.
int ReportEnding(CUpdateDlg& dlg, Console& console, const std::string& path)
{
    switch (dlg.LastEnding()) {
    case FlowEnding::kSuccess:
        return kExitOk;
    case FlowEnding::kFailed:
        console.Line("Cause: " + DescribeFailure(dlg.LastFailure()));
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
        console.Line(WrongGamepadText(dlg.Sections().headers[0].pid) + kNothingWritten);
        return kExitWrongGamepad;
    case FlowEnding::kCancelled:
        console.Line(std::string("Cancelled.") + kNothingWritten);
        return kExitCancelled;
    case FlowEnding::kNoAnswer:
        if (dlg.Sections().headers[0].image_size == 0) {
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
    // The selection stopped before the worker: the file would not open, or its
    // first header is cut short (the box has said so in the flow's words).
    if (!dlg.FirmwareOpen()) {
        console.Line("Cannot read the firmware file " + ForTerminal(path) + "." + kNothingWritten);
    } else {
        console.Line(ShortHeaderText(dlg.Sections().bytesRead[0]) + kNothingWritten);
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
    TerminalToolkit toolkit(context.console, context.env.in, context.options.yes);
    toolkit.SetFile(path);
    ControllerSession session(context, toolkit);
    if (!session.Start()) return session.StartFailure();
    context.console.Line(session.Describe());

    CUpdateDlg& dlg = session.Dlg();
    dlg.OnUsbUpdate();
    session.PumpUntilIdle();
    const int code = ReportEnding(dlg, context.console, path);
    // Where the log lies depends on where the program does; say it.
    if (const std::string log = dlg.UpdateLogPath(); !log.empty()) {
        context.console.Line("Update log: " + ForTerminal(log));
    } else {
        context.console.Line("No update log was kept (--trace says why).");
    }
    return code;
}
