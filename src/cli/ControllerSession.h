#pragma once

#include "cli/Commands.h"
#include "cli/TerminalToolkit.h"
#include "update/updateDlg.h"

#include <string>

// The dialog's logic for one command: start-up, waiting for a controller when
// asked, and the window's share of the device events while a worker runs.
class ControllerSession {
public:
    ControllerSession(CommandContext& context, TerminalToolkit& toolkit);

    // Runs the start-up search and identification; false, with the reason
    // printed, when no controller can be used.
    bool Start();
    // The exit code for a Start that failed.
    int StartFailure() const;
    // A 0x710C controller that gave no version reply: the kind of update is unknown.
    bool VersionMissing() const;
    // "Controller 0x710C at PATH, firmware v1.00"
    std::string Describe() const;
    // Hands device events to the dialog until the worker and caption threads are done.
    void PumpUntilIdle();

    CUpdateDlg& Dlg() { return m_dlg; }

    static constexpr uint32_t kPumpSliceMs = 20;

private:
    CommandContext& m_context;
    CUpdateDlg m_dlg;
};

// Says why no controller is there; shared with list. `heldBy` names the
// update that holds the controller, when one does.
void ExplainMissingController(CommandContext& context, const std::string& heldBy = {});
// Says why a controller that is there cannot be opened, and what helps.
void ExplainUnopenable(CommandContext& context, const CHid::PresentDevice& device);
