// The native toolkit's calls from a worker thread reach the window in the order
// they were made, a box (a sent message) included.
#include "app/windows/WinToolkit.h"
#include "app/windows/resource.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <string>
#include <vector>
#include <thread>

namespace {

WinToolkit* g_toolkit = nullptr;
HWND g_progress = nullptr;
LRESULT g_positionAtBox = -1;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WinToolkit::kRunMessage) {
        g_toolkit->Run(wParam, lParam);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The box is shown: the bar is read as the user sees it then, and the box answered.
LRESULT CALLBACK OnBox(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && g_positionAtBox < 0) {
        g_positionAtBox = ::SendMessageW(g_progress, PBM_GETPOS, 0, 0);
        ::PostMessageW(reinterpret_cast<HWND>(wParam), WM_COMMAND, IDOK, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(WinToolkit, ABoxShowsAfterTheChangesMadeBeforeIt)
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    ASSERT_TRUE(::InitCommonControlsEx(&controls));
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"MorvaneToolkitTest";
    ASSERT_NE(::RegisterClassW(&windowClass), 0);
    const HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 0, 0, 300, 100,
                                          nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr) << "error " << ::GetLastError();
    g_progress = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 10, 10, 200, 20, window,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_PROGRESS1)),
                                   windowClass.hInstance, nullptr);
    ASSERT_NE(g_progress, nullptr);
    WinToolkit toolkit;
    g_toolkit = &toolkit;
    toolkit.Attach(window);
    toolkit.SetProgress(100);
    const HHOOK hook = ::SetWindowsHookExW(WH_CBT, OnBox, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);

    const HANDLE posted = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        toolkit.SetProgress(0);
        ::SetEvent(posted);
        toolkit.MessageBox("Updated successful!", "Update", BoxButtons::kOk);
        answered = true;
    });
    // The reset and the box both wait in the queue before the window thread
    // looks at it: the case where the box used to come first.
    EXPECT_EQ(::WaitForSingleObject(posted, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_SENDMESSAGE), WAIT_OBJECT_0);
    const DWORD until = ::GetTickCount() + 10000;
    MSG message;
    while (!answered && static_cast<LONG>(until - ::GetTickCount()) > 0) {
        if (::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) continue;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    EXPECT_TRUE(answered.load());
    // A worker still in its box would wait for ever: the window goes, and the box with it.
    ::UnhookWindowsHookEx(hook);
    ::DestroyWindow(window);
    worker.join();
    ::CloseHandle(posted);
    EXPECT_EQ(g_positionAtBox, 0);
}

// The open dialog asks for a file to read: one that exists, never a question about
// replacing it; a name typed without extension is taken as .dat.
TEST(WinToolkit, TheOpenDialogWantsAnExistingFile)
{
    const std::wstring filter(L"Firmware\0*.dat\0\0", 17);
    std::vector<wchar_t> file(260, L'\0');
    const struct {
        const char* name;
        std::wstring folder;
        const wchar_t* initialDir;
    } cases[] = {{"with a folder", L"C:\\firmware", L"C:\\firmware"}, {"without one", L"", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OPENFILENAMEW dialog = WinToolkit::OpenFileRequest(nullptr, filter, c.folder, file);
        EXPECT_EQ(dialog.lStructSize, sizeof dialog);
        const DWORD wanted = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        EXPECT_EQ(dialog.Flags & wanted, wanted);
        EXPECT_EQ(dialog.Flags & (OFN_OVERWRITEPROMPT | OFN_ALLOWMULTISELECT | OFN_CREATEPROMPT), 0u);
        ASSERT_NE(dialog.lpstrDefExt, nullptr);
        EXPECT_EQ(std::wstring(dialog.lpstrDefExt), L"dat");
        EXPECT_EQ(dialog.lpstrFilter, filter.c_str());
        EXPECT_EQ(dialog.lpstrFile, file.data());
        EXPECT_EQ(dialog.nMaxFile, file.size());
        if (c.initialDir == nullptr) {
            EXPECT_EQ(dialog.lpstrInitialDir, nullptr);
        } else {
            EXPECT_EQ(std::wstring(dialog.lpstrInitialDir), c.initialDir);
        }
    }
}

} // namespace
