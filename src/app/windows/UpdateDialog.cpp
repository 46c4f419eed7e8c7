#include "app/windows/UpdateDialog.h"

#include "app/windows/WindowTexts.h"
#include "app/windows/resource.h"
#include "base/windows/WideText.h"

namespace {

// Simulated controllers have no window messages: their events are fetched on a timer.
constexpr UINT_PTR kEventTimer = 1;
constexpr UINT kEventTimerMs = 100;
// A window closed mid-update looks this often whether the update has ended.
constexpr UINT_PTR kEndingTimer = 2;
constexpr UINT kEndingTimerMs = 20;

// A device event handed on from WM_DEVICECHANGE, which must return at once: the
// search and identification run from here, on the same thread and in order.
constexpr UINT kDeviceEventMessage = WM_APP + 2;

// Window texts carry CR LF already; static controls break lines on them.
void SetText(HWND window, int id, std::string_view text)
{
    ::SetDlgItemTextW(window, id, Widen(text).c_str());
}

} // namespace

CUpdateApp::CUpdateApp(HidBackend& backend, CUpdateDlg::Options options, std::function<void(HWND)> onWindow)
    : m_onWindow(std::move(onWindow))
{
    m_dlg = std::make_unique<CUpdateDlg>(backend, m_toolkit, std::move(options));
    m_hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

void CUpdateApp::DoModal()
{
    ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_MORVANEUPDATE_DIALOG), nullptr,
                      &CUpdateApp::DialogProc, reinterpret_cast<LPARAM>(this));
}

BOOL CUpdateApp::OnInitDialog(HWND window)
{
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    m_toolkit.Attach(window);
    const WindowTexts texts = TextsFor(m_dlg->Language());
    SetText(window, IDC_STATIC_HELP, texts.help);
    SetText(window, IDC_STATIC, texts.success);
    m_toolkit.SetShutdownReason(texts.shutdownBlocked);
    ::SendMessageW(::GetDlgItem(window, IDC_PROGRESS1), PBM_SETRANGE32, 0, 100);
    if (m_onWindow) m_onWindow(window);
    m_dlg->OnInitDialog();
    ::SetTimer(window, kEventTimer, kEventTimerMs, nullptr);
    return TRUE;
}

void CUpdateApp::OnCloseWhileUpdating(HWND window)
{
    if (m_closing) return;
    const WindowTexts texts = TextsFor(m_dlg->Language());
    if (m_toolkit.MessageBox(texts.closeWhileUpdating, texts.title, BoxButtons::kOkCancel) != BoxAnswer::kOk) return;
    m_closing = true;
    m_toolkit.WindowClosing();
    m_dlg->RequestStop();
    // In view until the update has stopped: the window holds the session's end
    // off meanwhile, which a hidden window cannot.
    ::SetTimer(window, kEndingTimer, kEndingTimerMs, nullptr);
}

void CUpdateApp::OnPaint(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    if (::IsIconic(window)) {
        ::SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        ::GetClientRect(window, &client);
        const int x = (client.right - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
        ::DrawIcon(dc, x, y, m_hIcon);
    }
    ::EndPaint(window, &paint);
}

INT_PTR CALLBACK CUpdateApp::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        return reinterpret_cast<CUpdateApp*>(lParam)->OnInitDialog(window);
    }
    auto* app = reinterpret_cast<CUpdateApp*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (app == nullptr) return FALSE;

    switch (message) {
    case WinToolkit::kRunMessage:
        app->m_toolkit.Run(wParam, lParam);
        return TRUE;
    case WM_DEVICECHANGE:
        ::PostMessageW(window, kDeviceEventMessage, wParam, 0);
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case kDeviceEventMessage:
        app->m_dlg->OnDeviceChange(static_cast<uint32_t>(wParam));
        return TRUE;
    case WM_TIMER:
        if (wParam == kEventTimer) app->m_dlg->DispatchDeviceEvents();
        if (wParam == kEndingTimer && !app->ThreadsRunning()) {
            ::KillTimer(window, kEndingTimer);
            ::KillTimer(window, kEventTimer);
            ::EndDialog(window, IDCANCEL);
        }
        return TRUE;
    case WM_CLOSE:
        // The close box, Alt+F4 and the system menu; otherwise the dialog manager
        // turns it into IDCANCEL.
        if (!app->m_dlg->FlowRunning()) return FALSE;
        app->OnCloseWhileUpdating(window);
        return TRUE;
    case WM_QUERYENDSESSION:
        // While an update writes, an ended session would leave the controller half
        // written: the answer is no, and the system shows the registered reason.
        if (!app->m_toolkit.ShutdownBlocked()) return FALSE;
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, FALSE);
        return TRUE;
    case WM_SETCURSOR:
        if (!app->m_toolkit.OnSetCursor()) return FALSE;
        ::SetWindowLongPtrW(window, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_PAINT:
        if (!::IsIconic(window)) return FALSE;
        app->OnPaint(window);
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(app->m_hIcon);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_BUTTON_UPDATE:
            if (HIWORD(wParam) == BN_CLICKED) app->m_dlg->OnUsbUpdate();
            return TRUE;
        case IDOK:
        case IDCANCEL:
            // Enter (while the button lacks the focus) and Esc, and the close box
            // and Alt+F4 through WM_CLOSE. A key pressed out of habit must not
            // leave a controller half written.
            if (app->m_dlg->FlowRunning()) return TRUE;
            ::KillTimer(window, kEventTimer);
            ::EndDialog(window, LOWORD(wParam));
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}
