#include "app/windows/WinToolkit.h"

#include "app/windows/resource.h"
#include "base/windows/WideText.h"
#include "diag/Trace.h"

#include <algorithm>
#include <vector>

void WinToolkit::Run(WPARAM wParam, LPARAM lParam)
{
    // A sent message overtakes posted ones: what was posted before a box runs
    // first, so the box never shows ahead of the changes made before it.
    RunPosted();
    if (wParam == kSentCall) (*reinterpret_cast<std::function<void()>*>(lParam))();
}

void WinToolkit::RunPosted()
{
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_postedMutex);
            if (m_posted.empty()) return;
            call = std::move(m_posted.front());
            m_posted.pop_front();
        }
        call();
    }
}

void WinToolkit::Attach(HWND dialog)
{
    m_dialog = dialog;
    m_windowThread = ::GetCurrentThreadId();
}

void WinToolkit::OnWindowThread(std::function<void()> call, bool wait)
{
    if (m_dialog == nullptr || ::GetCurrentThreadId() == m_windowThread) {
        if (m_dialog != nullptr) call();
        return;
    }
    if (wait) {
        // Returns at once when the dialog has gone: nothing left to change.
        ::SendMessageW(m_dialog, kRunMessage, kSentCall, reinterpret_cast<LPARAM>(&call));
        return;
    }
    {
        std::lock_guard lock(m_postedMutex);
        m_posted.push_back(std::move(call));
    }
    // The queue keeps the order; a wake-up that finds it already drained does nothing.
    ::PostMessageW(m_dialog, kRunMessage, kPostedCalls, 0);
}

HWND WinToolkit::Control(int id) const
{
    return ::GetDlgItem(m_dialog, id);
}

void WinToolkit::EnableButton(bool enable)
{
    OnWindowThread([this, enable] { ::EnableWindow(Control(IDC_BUTTON_UPDATE), enable ? TRUE : FALSE); }, false);
}

void WinToolkit::SetProgress(uint32_t position)
{
    const WPARAM value = std::min<uint32_t>(position, 100);
    OnWindowThread([this, value] { ::SendMessageW(Control(IDC_PROGRESS1), PBM_SETPOS, value, 0); }, false);
}

void WinToolkit::ShowSuccess(bool show)
{
    OnWindowThread([this, show] { ::ShowWindow(Control(IDC_STATIC), show ? SW_SHOW : SW_HIDE); }, false);
}

void WinToolkit::SetCaption(const std::string& text)
{
    // A title bar shows one line: the device caption's closing line feed is dropped.
    std::wstring caption = Widen(text);
    while (!caption.empty() && caption.back() == L'\n') caption.pop_back();
    OnWindowThread([this, caption] { ::SetWindowTextW(m_dialog, caption.c_str()); }, false);
}

BoxAnswer WinToolkit::MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons)
{
    BoxAnswer answer = BoxAnswer::kCancel;
    OnWindowThread(
        [&] {
            if (m_closing) return;
            const UINT type = buttons == BoxButtons::kOk ? MB_OK : MB_OKCANCEL;
            const int chosen = ::MessageBoxW(m_dialog, Widen(text).c_str(), Widen(caption).c_str(), type);
            answer = chosen == IDOK ? BoxAnswer::kOk : BoxAnswer::kCancel;
        },
        true);
    return answer;
}

std::optional<std::string> WinToolkit::ChooseFile(const std::string& filterLabel, const std::string& pattern,
                                                  const std::string& initialDir)
{
    std::optional<std::string> chosen;
    OnWindowThread(
        [&] {
            // One entry: label, pattern, and the closing empty string.
            std::wstring filter = Widen(filterLabel);
            filter.push_back(L'\0');
            filter += Widen(pattern);
            filter.push_back(L'\0');
            filter.push_back(L'\0');
            const std::wstring directory = Widen(initialDir);
            std::vector<wchar_t> file(32768, L'\0');

            OPENFILENAMEW dialog = OpenFileRequest(m_dialog, filter, directory, file);
            if (::GetOpenFileNameW(&dialog)) chosen = Narrow(file.data());
        },
        true);
    return chosen;
}

OPENFILENAMEW WinToolkit::OpenFileRequest(HWND owner, const std::wstring& filter, const std::wstring& initialDir,
                                          std::vector<wchar_t>& file)
{
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
    dialog.lpstrDefExt = L"dat";
    // A file to read: a name typed that leads nowhere is refused in the dialog
    // itself, and no question about replacing a file is ever asked. The process's
    // current folder stays where it was: left on the file's folder, it would hold
    // a USB stick the file came from, which then cannot be safely removed.
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_NOCHANGEDIR;
    return dialog;
}

void WinToolkit::BeginWaitCursor()
{
    ++m_waitCursors;
    OnWindowThread([] { ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT)); }, false);
}

void WinToolkit::EndWaitCursor()
{
    if (m_waitCursors > 0) --m_waitCursors;
    OnWindowThread(
        [this] {
            if (m_waitCursors == 0) ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
        },
        false);
}

bool WinToolkit::OnSetCursor()
{
    if (m_waitCursors == 0) return false;
    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
    return true;
}

void WinToolkit::BlockShutdown(bool block)
{
    // Only the thread that made the window may give it a reason; queued, so it
    // keeps its place among the changes before and after it.
    OnWindowThread(
        [this, block] {
            if (block == m_shutdownBlocked) return;
            m_shutdownBlocked = block;
            if (!block) {
                ::ShutdownBlockReasonDestroy(m_dialog);
                return;
            }
            // Without the reason the window still refuses to end the session; the system then names no cause.
            if (!::ShutdownBlockReasonCreate(m_dialog, Widen(m_shutdownReason).c_str())) {
                Trace("ShutdownBlockReasonCreate failed (error %lu)\n", ::GetLastError());
            }
        },
        false);
}
