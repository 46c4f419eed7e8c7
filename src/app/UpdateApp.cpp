/*
 * Wires the window, the toolkit and the update logic together and governs closing during an
 * update. A button click goes to the update logic, which answers through the toolkit. The window
 * asks back through two callbacks whether an update runs and whether it may close.
 */
#include "app/UpdateApp.h"

#include "update/LangText.h"

#include <QSocketNotifier>
#include <QTimer>

CUpdateApp::CUpdateApp(HidBackend& backend, CUpdateDlg::Options options)
{
    // Read here because options is moved into the dialog object below.
    const uint16_t language = options.language ? options.language() : GetUserDefaultUILanguage();
    m_window = std::make_unique<UpdateWindow>(language);
    m_toolkit = std::make_unique<QtToolkit>(*m_window);
    m_dlg = std::make_unique<CUpdateDlg>(backend, *m_toolkit, std::move(options));
    connect(m_window.get(), &UpdateWindow::updateClicked, this, [this] { m_dlg->OnUsbUpdate(); });
    m_window->m_updating = [this] { return m_dlg->FlowRunning(); };
    m_window->m_mayClose = [this] { return MayClose(); };
}

CUpdateApp::~CUpdateApp()
{
    // Deleted before the members go, so it never watches a descriptor of a dialog object already
    // destroyed.
    delete m_notifier;
    m_notifier = nullptr;
}

void CUpdateApp::InitInstance()
{
    m_dlg->OnInitDialog();
    // The first search registered the monitor; watch it from the window thread.
    WatchDeviceEvents();
}

void CUpdateApp::WatchDeviceEvents()
{
    const int fd = m_dlg->DeviceEventFd();
    if (fd < 0 || m_notifier != nullptr) return;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { m_dlg->DispatchDeviceEvents(); });
}

bool CUpdateApp::MayClose()
{
    if (m_closing) return false; // already stopping: the window goes when the flow has ended
    if (!m_dlg->FlowRunning()) return true;
    const BoxAnswer answer = m_toolkit->MessageBox(std::string(CloseWhileUpdatingText(m_dlg->Language())),
                                                   m_dlg->GetLangText(kTextTitle), BoxButtons::kOkCancel);
    if (answer != BoxAnswer::kOk) return false;
    // It may have ended while the question was up.
    if (!m_dlg->FlowRunning()) return true;
    // Both flags are set before the stop request, so a box raised by the stopping flow is answered
    // without being shown.
    m_closing = true;
    m_toolkit->WindowClosing();
    m_dlg->RequestStop();
    m_window->hide();
    auto* ending = new QTimer(this);
    // Polling keeps the event loop running. Blocking here could deadlock with a worker that waits
    // for this thread to run a toolkit call.
    connect(ending, &QTimer::timeout, this, [this, ending] {
        if (ThreadsRunning()) return;
        ending->stop();
        m_window->done(QDialog::Rejected);
    });
    ending->start(kEndingPollMs);
    return false;
}

bool CUpdateApp::ThreadsRunning()
{
    return !m_dlg->WaitForThreadsFor(0);
}
