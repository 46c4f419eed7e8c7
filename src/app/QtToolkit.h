#pragma once

#include "update/DialogToolkit.h"

#include <QPointer>

#include <atomic>
#include <functional>

class UpdateWindow;

// The update logic's window calls, carried out on the window's thread. Calls
// from the worker and caption threads are queued there; a message box blocks its
// caller until answered. On the window thread itself everything runs directly,
// never through a blocking queue, which would wait on itself.
class QtToolkit final : public DialogToolkit {
public:
    using BoxHook = std::function<BoxAnswer(const std::string& text, const std::string& caption, BoxButtons buttons)>;
    using FileHook = std::function<std::optional<std::string>(const std::string& filterLabel,
                                                              const std::string& pattern,
                                                              const std::string& initialDir)>;

    explicit QtToolkit(UpdateWindow& window);

    // Test and screenshot hooks: when set, they answer in place of the real dialogs.
    void SetBoxHook(BoxHook hook) { m_boxHook = std::move(hook); }
    void SetFileHook(FileHook hook) { m_fileHook = std::move(hook); }
    // From a confirmed close on, boxes are answered Cancel unseen: the window is
    // going, and the ending of the flow it stopped has no one left to tell.
    void WindowClosing() { m_closing = true; }

    void EnableButton(bool enable) override;
    void SetProgress(uint32_t position) override;
    void ShowSuccess(bool show) override;
    void SetCaption(const std::string& text) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) override;
    std::optional<std::string> ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                          const std::string& initialDir) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    // logind's inhibitor, taken by the update engine, already holds shutdown off for the session.
    void BlockShutdown(bool) override {}

private:
    void OnWindowThread(std::function<void()> call, bool wait);

    QPointer<UpdateWindow> m_window;
    BoxHook m_boxHook;
    FileHook m_fileHook;
    std::atomic<bool> m_closing{false};
};
