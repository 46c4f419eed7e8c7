#pragma once

#include "app/windows/WinToolkit.h"
#include "update/updateDlg.h"

#include <functional>
#include <memory>

// The application on Windows: template 102 run modally over one CUpdateDlg.
class CUpdateApp {
public:
    // `onWindow` learns the dialog's window before the first search, so the
    // real backend can register it for device notifications.
    CUpdateApp(HidBackend& backend, CUpdateDlg::Options options, std::function<void(HWND)> onWindow);

    // Runs the dialog until it closes.
    void DoModal();
    // True while a flashing worker or caption thread runs.
    bool ThreadsRunning() { return !m_dlg->WaitForThreadsFor(0); }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog(HWND window);
    void OnPaint(HWND window);
    // The close box or Alt+F4 while an update runs: asks first, and once the user
    // agrees, stops the update and ends the dialog when it has ended, so the log
    // tells the interruption.
    void OnCloseWhileUpdating(HWND window);

    WinToolkit m_toolkit;
    std::unique_ptr<CUpdateDlg> m_dlg;
    std::function<void(HWND)> m_onWindow;
    HICON m_hIcon = nullptr;
    bool m_closing = false;
};
