#pragma once

#include "update/DialogToolkit.h"

#include "app/windows/Win32.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The update logic's window calls on the native dialog. Calls from the worker
// and caption threads are carried to the window thread: sent (and so waited
// for) for the boxes, queued in order behind a posted wake-up for everything
// else. On the window thread itself everything runs directly.
class WinToolkit final : public DialogToolkit {
public:
    // The message that carries calls: wParam kSentCall with the call in lParam,
    // or kPostedCalls to run the queued ones.
    static constexpr UINT kRunMessage = WM_APP + 1;
    static constexpr WPARAM kPostedCalls = 0;
    static constexpr WPARAM kSentCall = 1;
    // The dialog procedure's handling of kRunMessage.
    void Run(WPARAM wParam, LPARAM lParam);

    // From WM_INITDIALOG on; the thread that calls this is the window thread.
    void Attach(HWND dialog);
    // Keeps the wait cursor up while it is wanted; true when the dialog procedure should say so.
    bool OnSetCursor();
    // From a confirmed close on, boxes are answered Cancel unseen: the window is
    // going, and the ending of the flow it stopped has no one left to tell.
    void WindowClosing() { m_closing = true; }
    // The reason a blocked shutdown shows, in the user's language; set before any update.
    void SetShutdownReason(const std::string& reason) { m_shutdownReason = reason; }
    // On the window thread: whether the window refuses to let the session end (WM_QUERYENDSESSION).
    bool ShutdownBlocked() const { return m_shutdownBlocked; }

    void EnableButton(bool enable) override;
    void SetProgress(uint32_t position) override;
    void ShowSuccess(bool show) override;
    void SetCaption(const std::string& text) override;
    BoxAnswer MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons) override;
    std::optional<std::string> ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                          const std::string& initialDir) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void BlockShutdown(bool block) override;

    // The file-open dialog's request over the caller's buffers: a file that
    // exists, in a folder that exists, and .dat when none is typed.
    static OPENFILENAMEW OpenFileRequest(HWND owner, const std::wstring& filter, const std::wstring& initialDir,
                                         std::vector<wchar_t>& file);

private:
    void OnWindowThread(std::function<void()> call, bool wait);
    void RunPosted();
    HWND Control(int id) const;

    HWND m_dialog = nullptr;
    DWORD m_windowThread = 0;
    std::atomic<int> m_waitCursors{0};
    std::atomic<bool> m_closing{false};
    std::string m_shutdownReason;
    bool m_shutdownBlocked = false; // the window thread's alone
    std::mutex m_postedMutex;
    std::deque<std::function<void()>> m_posted;
};
