#include "app/UpdateApp.h"

#include "update/LangText.h"

#include <QSocketNotifier>

CUpdateApp::CUpdateApp(HidBackend& backend, CUpdateDlg::Options options)
{
    const uint16_t language = options.language ? options.language() : GetUserDefaultUILanguage();
    m_window = std::make_unique<UpdateWindow>(language);
    m_toolkit = std::make_unique<QtToolkit>(*m_window);
    m_dlg = std::make_unique<CUpdateDlg>(backend, *m_toolkit, std::move(options));
    connect(m_window.get(), &UpdateWindow::updateClicked, this, [this] { m_dlg->OnUsbUpdate(); });
}

CUpdateApp::~CUpdateApp()
{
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

bool CUpdateApp::ThreadsRunning()
{
    return !m_dlg->WaitForThreadsFor(0);
}
