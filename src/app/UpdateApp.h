#pragma once

#include "app/QtToolkit.h"
#include "app/UpdateWindow.h"
#include "update/updateDlg.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// The application: one window over one CUpdateDlg, with device events from
// the transport's monitor delivered on the window thread.
class CUpdateApp : public QObject {
    Q_OBJECT

public:
    CUpdateApp(HidBackend& backend, CUpdateDlg::Options options);
    ~CUpdateApp() override;

    // Start-up: the window's own set-up, then the update logic's.
    void InitInstance();

    UpdateWindow& Window() { return *m_window; }
    QtToolkit& Toolkit() { return *m_toolkit; }
    CUpdateDlg& Dlg() { return *m_dlg; }

    // True while a flashing worker or caption thread runs.
    bool ThreadsRunning();

    // How often a window closed mid-update looks whether the update has ended.
    static constexpr int kEndingPollMs = 20;

    // The window's close box while an update runs: asks first, and once the user
    // agrees, stops the update and closes the window when it has ended, so the
    // log tells the interruption. False: the window stays for now.
    bool MayClose();

private:
    void WatchDeviceEvents();

    std::unique_ptr<UpdateWindow> m_window;
    std::unique_ptr<QtToolkit> m_toolkit;
    std::unique_ptr<CUpdateDlg> m_dlg;
    QSocketNotifier* m_notifier = nullptr;
    bool m_closing = false;
};
