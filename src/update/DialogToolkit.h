#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class BoxButtons { kOk, kOkCancel };
enum class BoxAnswer { kOk, kCancel };

// What the update logic asks of its window. Calls may come from the worker and
// caption threads; an implementation carries them over to its window thread,
// and a message box blocks its caller until it is answered.
class DialogToolkit {
public:
    virtual ~DialogToolkit() = default;

    virtual void EnableButton(bool enable) = 0;
    virtual void SetProgress(uint32_t position) = 0; // 0..100
    virtual void ShowSuccess(bool show) = 0;
    virtual void SetCaption(const std::string& text) = 0;
    virtual BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) = 0;
    // The file-open dialog: one filter entry, started in `initialDir`. Nothing when cancelled.
    virtual std::optional<std::string> ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                                  const std::string& initialDir) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // While an update writes: the window asks the system not to shut down, with its
    // reason, where the system asks windows (Windows). The machine's own inhibitor
    // is the update engine's.
    virtual void BlockShutdown(bool block) = 0;
};
