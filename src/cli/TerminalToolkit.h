#pragma once

#include "cli/Console.h"
#include "update/DialogToolkit.h"

#include <istream>
#include <optional>
#include <string>

// The dialog's window on a terminal: boxes are printed, an OK/Cancel box is a
// y/N question on the input, and the file dialog answers with the file named on
// the command line.
class TerminalToolkit final : public DialogToolkit {
public:
    TerminalToolkit(Console& console, std::istream& in, bool assumeYes);

    void SetFile(std::string path) { m_file = std::move(path); }

    void EnableButton(bool) override {}
    void SetProgress(uint32_t position) override { m_console.Progress(position); }
    void ShowSuccess(bool) override {}
    void SetCaption(const std::string&) override {}
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) override;
    std::optional<std::string> ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                          const std::string& initialDir) override;
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

private:
    Console& m_console;
    std::istream& m_in;
    bool m_assumeYes;
    bool m_inputSpent = false; // an overlong line never ended: nothing more is read
    std::optional<std::string> m_file;
};
