#pragma once

#include "update/DialogToolkit.h"

// The window is the page: each call is a message from the worker to the page
// (web/page/page.js), and a message box or the file's choice waits, yielding to
// the browser, for the page's answer. The chosen file's bytes are put in the
// worker's in-memory file system, so the core opens it as any file.
class WebToolkit final : public DialogToolkit {
public:
    void EnableButton(bool enable) override;
    void SetProgress(uint32_t position) override;
    void ShowSuccess(bool show) override;
    void SetCaption(const std::string& text) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) override;
    std::optional<std::string> ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                          const std::string& initialDir) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    // The page asks before the tab closes, and keeps the screen on (Wake Lock).
    void BlockShutdown(bool block) override;
};
