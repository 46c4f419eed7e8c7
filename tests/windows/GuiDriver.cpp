// Drives morvane-update-gui.exe --simulate as a user would: waits for the
// dialog, checks it against template 102, clicks "USB_Update", picks the
// firmware in the real file-open dialog, confirms, waits for the update to end,
// answers the closing box, checks the window and the update log, and closes.
// On the way it asks the window whether the session may end: yes once the
// ending is told, and with --close-mid-update no while the update writes.
// With --shots DIR it saves the pictures on the way. With --close-mid-update it
// presses Esc and Enter and closes the window while the update runs instead, and
// checks that the window stays in view while the update stops and that it
// stopped as interrupted. Every wait is bounded.
//
// Usage: gui_driver GUI_EXE FIRMWARE [--shots DIR] [--idle-only NAME] [--language en|zh] [--trace]
//                   [--close-mid-update]

#include "PngFile.h"

#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#undef MessageBox

namespace {

constexpr DWORD kStepBoundMs = 60000;
constexpr int kFileNameCombo = 0x47C; // cmb13 of the file-open template
constexpr int kFileNameEdit = 0x480;  // edt1
constexpr int kFilterCombo = 0x470;   // cmb1
constexpr int kBoxText = 0xFFFF;      // a message box's text

int g_failures = 0;
std::string g_shots; // where pictures go, empty for none

bool SaveShot(HWND window, const std::string& path);

void Check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

[[noreturn]] void Fail(const std::string& what)
{
    std::printf("FAIL %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(1);
}

std::wstring Wide(const std::string& text)
{
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& wide)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), n, nullptr, nullptr);
    return text;
}

// Under Wine a Unix path names drive Z:.
std::wstring WindowsPath(const std::string& path)
{
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    if (!wide.empty() && wide[0] == L'\\') wide = L"Z:" + wide;
    return wide;
}

std::string Text(HWND window)
{
    wchar_t buffer[1024] = {};
    ::GetWindowTextW(window, buffer, 1024);
    return Narrow(buffer);
}

// The window's answer to "may the session end?", as the system asks it before a shutdown.
bool AllowsEndOfSession(HWND window)
{
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kStepBoundMs, &answer) == 0) {
        Fail("no answer to WM_QUERYENDSESSION");
    }
    return answer != 0;
}

std::string ClassOf(HWND window)
{
    wchar_t buffer[256] = {};
    ::GetClassNameW(window, buffer, 256);
    return Narrow(buffer);
}

template <typename Condition>
bool WaitFor(Condition condition, DWORD boundMs = kStepBoundMs)
{
    const ULONGLONG deadline = ::GetTickCount64() + boundMs;
    while (!condition()) {
        if (::GetTickCount64() >= deadline) return false;
        ::Sleep(20);
    }
    return true;
}

struct Search {
    DWORD process;
    HWND owner;
    HWND found;
    bool wantButton;
};

// The process's visible dialogs: the main one (owning none) or one it owns.
BOOL CALLBACK FindDialog(HWND window, LPARAM lParam)
{
    auto* search = reinterpret_cast<Search*>(lParam);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process != search->process || !::IsWindowVisible(window) || ClassOf(window) != "#32770") return TRUE;
    if (::GetWindow(window, GW_OWNER) != search->owner) return TRUE;
    if (search->wantButton != (::GetDlgItem(window, 1009) != nullptr)) return TRUE;
    search->found = window;
    return FALSE;
}

HWND WaitForDialog(DWORD process, HWND owner, bool mainDialog, const char* what)
{
    Search search{process, owner, nullptr, mainDialog};
    if (!WaitFor([&] {
            search.found = nullptr;
            ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        })) {
        Fail(std::string("no ") + what + " within the bound");
    }
    ::Sleep(300); // let it finish drawing
    return search.found;
}

void Click(HWND dialog, int id)
{
    HWND button = ::GetDlgItem(dialog, id);
    if (button == nullptr) Fail("no button " + std::to_string(id));
    ::PostMessageW(button, BM_CLICK, 0, 0);
}

// Presses a button that closes its box, and waits until the box has gone.
void Answer(HWND box, int id, const char* what)
{
    Click(box, id);
    if (!WaitFor([&] { return !::IsWindow(box) || !::IsWindowVisible(box); })) {
        if (!g_shots.empty()) SaveShot(::GetDesktopWindow(), g_shots + "/failed.png");
        Fail(std::string(what) + " did not close");
    }
}

// One line of shots.txt beside the pictures, as the Qt screenshot program writes
// it: "NAME WxH: caption | text | ...", each text of a visible child in order,
// line ends written as \n. What a check holds the committed pictures to.
void NoteShot(HWND window, const std::string& path, int w, int h)
{
    const auto text = [](HWND hwnd) {
        std::wstring buffer(static_cast<size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
        buffer.resize(static_cast<size_t>(::GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()))));
        std::string narrow = Narrow(buffer);
        std::string escaped;
        for (char c : narrow) {
            if (c == '\r') continue;
            escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        }
        return escaped;
    };
    std::string line = path.substr(path.find_last_of('/') + 1) + " " + std::to_string(w) + "x" + std::to_string(h) +
                       ": " + text(window);
    std::vector<HWND> children;
    ::EnumChildWindows(
        window,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        if (!::IsWindowVisible(child)) continue;
        const std::string said = text(child);
        if (!said.empty()) line += " | " + said;
    }
    const std::string list = path.substr(0, path.find_last_of('/')) + "/shots.txt";
    std::ofstream(WindowsPath(list).c_str(), std::ios::app | std::ios::binary) << line << "\n";
}

bool SaveShot(HWND window, const std::string& path)
{
    ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    ::Sleep(200);
    RECT r;
    ::GetWindowRect(window, &r);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), bgra.data(), &info, DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
    std::wstring wide = WindowsPath(path);
    const bool saved = WritePng(Narrow(wide), w, h, rgb);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", path.c_str());
    if (saved) NoteShot(window, path, w, h);
    return saved;
}

std::string ReadAll(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf16Le(const std::wstring& text)
{
    std::string bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The dialog as template 102 lays it out: every size in dialog units of one
// font, so one pair of base units turns them all into the pixels on screen.
// (MapDialogRect and the dialog's font serve only the dialog's own process.)
void CheckTemplate(HWND dialog)
{
    RECT client;
    ::GetClientRect(dialog, &client);
    const double unitX = client.right * 4.0 / 273;
    const double unitY = client.bottom * 8.0 / 159;
    std::printf("     client %ld x %ld pixels: base units %.2f x %.2f\n", client.right, client.bottom, unitX, unitY);
    Check(unitX >= 5 && unitX <= 12 && unitY >= 10 && unitY <= 24, "base units of a 9 point font");
    const auto within = [](long pixels, double units, double unit) {
        const double expected = units * unit;
        return pixels >= expected - 2 && pixels <= expected + 2;
    };
    const struct {
        int id;
        const char* className;
        RECT du; // x, y, width, height
        bool visible;
    } controls[] = {
        {1003, "msctls_progress32", {7, 7, 259, 14}, true},
        {1009, "Button", {7, 128, 259, 23}, true},
        {1016, "Static", {7, 23, 259, 82}, true},
        {-1, "Static", {99, 113, 85, 12}, false},
    };
    for (const auto& c : controls) {
        HWND control = ::GetDlgItem(dialog, c.id);
        const std::string name = "control " + std::to_string(c.id);
        if (control == nullptr) {
            Check(false, name + " exists");
            continue;
        }
        RECT r;
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        Check(ClassOf(control) == c.className, name + " is a " + c.className);
        Check(within(r.left, c.du.left, unitX / 4) && within(r.top, c.du.top, unitY / 8) &&
                  within(r.right - r.left, c.du.right, unitX / 4) && within(r.bottom - r.top, c.du.bottom, unitY / 8),
              name + " sits where the template puts it");
        Check((::IsWindowVisible(control) != FALSE) == c.visible, name + (c.visible ? " visible" : " hidden"));
    }
    Check(Text(::GetDlgItem(dialog, 1009)) == "USB_Update", "button text USB_Update");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) Fail("usage: gui_driver GUI_EXE FIRMWARE [--shots DIR] [--idle-only NAME] [--trace]");
    const std::wstring gui = WindowsPath(argv[1]);
    const std::wstring firmware = WindowsPath(argv[2]);
    std::string shots;
    std::string idleOnly;
    bool trace = false;
    bool closeMidUpdate = false;
    std::string language = "en";
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--shots" && i + 1 < argc) {
            shots = argv[++i];
            g_shots = shots;
            ::CreateDirectoryW(WindowsPath(shots).c_str(), nullptr);
        } else if (arg == "--idle-only" && i + 1 < argc) {
            idleOnly = argv[++i];
        } else if (arg == "--language" && i + 1 < argc) {
            language = argv[++i];
        } else if (arg == "--trace") {
            trace = true;
        } else if (arg == "--close-mid-update") {
            closeMidUpdate = true;
        }
    }
    // Erases that take a moment, so the bar can be caught half way; long ones when
    // the update must outlast the steps taken while it runs.
    std::wstring command =
        L"\"" + gui + L"\" --simulate --sim-fault=slow-erase=" + (closeMidUpdate ? L"1500" : L"150");
    if (trace) command += L" --trace";

    const std::wstring directory = gui.substr(0, gui.find_last_of(L"\\/"));
    const std::wstring logPath = directory + L"\\1.txt";
    ::DeleteFileW(logPath.c_str());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        Fail("cannot start the dialog (error " + std::to_string(::GetLastError()) + ")");
    }

    HWND dialog = WaitForDialog(child.dwProcessId, nullptr, true, "dialog");
    // With the simulated controller's version behind it once identification has read it.
    Check(Text(dialog).rfind("Morvane Update v2.16", 0) == 0, "caption Morvane Update v2.16 (" + Text(dialog) + ")");
    CheckTemplate(dialog);
    Check(::IsWindowEnabled(::GetDlgItem(dialog, 1009)) != FALSE, "button enabled with a controller present");

    // The user interface language decides the texts: Chinese for 0x0804 alone.
    const bool chinese = language == "zh";
    const std::string help = Text(::GetDlgItem(dialog, 1016));
    Check(help.rfind(chinese ? "1.  手柄关机状态下" : "1. While the controller is off", 0) == 0,
          std::string("instructions in ") + (chinese ? "Chinese" : "English"));
    Check(Text(::GetDlgItem(dialog, -1)) == (chinese ? "更新成功！" : "Updated successful!"),
          "success text " + Text(::GetDlgItem(dialog, -1)));

    if (!idleOnly.empty()) {
        if (!shots.empty()) SaveShot(dialog, shots + "/" + idleOnly);
    } else {
        if (!shots.empty()) SaveShot(dialog, shots + "/idle-en.png");

        Click(dialog, 1009);
        HWND open = WaitForDialog(child.dwProcessId, dialog, false, "file-open dialog");
        HWND filter = ::GetDlgItem(open, kFilterCombo);
        Check(filter != nullptr && ::SendMessageW(filter, CB_GETCOUNT, 0, 0) == 1, "one filter entry");
        wchar_t label[256] = {};
        if (filter != nullptr) ::SendMessageW(filter, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(label));
        Check(Narrow(label) == "File type(*.dat)", "filter label File type(*.dat) (" + Narrow(label) + ")");
        bool named = false;
        for (int id : {kFileNameEdit, kFileNameCombo}) {
            HWND name = ::GetDlgItem(open, id);
            if (name == nullptr) continue;
            // A combo box takes its text through the edit inside it.
            if (HWND edit = ::FindWindowExW(name, nullptr, L"Edit", nullptr)) name = edit;
            ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(firmware.c_str()));
            wchar_t typed[1024] = {};
            ::SendMessageW(name, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(typed));
            named = Narrow(typed) == Narrow(firmware);
            if (named) break;
        }
        if (!named) Fail("no file name field in the file-open dialog");
        Answer(open, IDOK, "file-open dialog");

        HWND confirm = WaitForDialog(child.dwProcessId, dialog, false, "confirmation box");
        Check(::GetDlgItem(confirm, IDOK) != nullptr && ::GetDlgItem(confirm, IDCANCEL) != nullptr,
              "confirmation has OK and Cancel");
        Check(Text(confirm) == "Morvane Update v2.16", "box captioned with the title");
        if (!shots.empty()) SaveShot(confirm, shots + "/confirm.png");
        std::printf("     confirmation: %s\n", Text(::GetDlgItem(confirm, kBoxText)).c_str());
        Answer(confirm, IDOK, "confirmation box");

        HWND progress = ::GetDlgItem(dialog, 1003);
        const auto position = [&] { return static_cast<int>(::SendMessageW(progress, PBM_GETPOS, 0, 0)); };
        if (closeMidUpdate) {
            Check(WaitFor([&] { return position() > 0; }), "the update is under way");
            // Its erases are long: it is still writing when asked.
            Check(!AllowsEndOfSession(dialog), "the session may not end while the update writes");
            // What Esc and Enter become in a dialog.
            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
            ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
            ::Sleep(500);
            Check(::IsWindowVisible(dialog) != FALSE, "Esc and Enter leave the window open while updating");

            const std::string question = "The firmware is being updated. Closing now stops the update";
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
            HWND ask = WaitForDialog(child.dwProcessId, dialog, false, "close question");
            Check(Text(::GetDlgItem(ask, kBoxText)).rfind(question, 0) == 0,
                  "the close question warns first (" + Text(::GetDlgItem(ask, kBoxText)) + ")");
            Check(::GetDlgItem(ask, IDCANCEL) != nullptr, "the close question has Cancel");
            if (!shots.empty()) SaveShot(ask, shots + "/close-question.png");
            Answer(ask, IDCANCEL, "close question");
            Check(::IsWindowVisible(dialog) != FALSE, "Cancel keeps the window");

            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
            ask = WaitForDialog(child.dwProcessId, dialog, false, "close question");
            Answer(ask, IDOK, "close question");
            // Until the update has stopped the window holds the session's end off,
            // which a hidden window cannot do: it stays in view until then.
            bool hiddenWhileHolding = false;
            bool ended = false;
            for (const ULONGLONG until = ::GetTickCount64() + 30000; !ended && ::GetTickCount64() < until;) {
                ended = ::WaitForSingleObject(child.hProcess, 20) == WAIT_OBJECT_0;
                if (ended || !::IsWindow(dialog) || ::IsWindowVisible(dialog)) continue;
                DWORD_PTR answer = 1;
                // No answer: the dialog is being taken down.
                if (::SendMessageTimeoutW(dialog, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, kStepBoundMs, &answer) &&
                    answer == 0) {
                    hiddenWhileHolding = true;
                }
            }
            Check(!hiddenWhileHolding, "the window stays in view while the stopped update winds down");
            Check(ended, "the program ends once the update has stopped");
            DWORD code = 1;
            ::GetExitCodeProcess(child.hProcess, &code);
            Check(code == 0, "exit code 0");
            const std::string tail = Utf16Le(L"Updated failed: the update was interrupted before it finished.\r\n");
            const std::string log = ReadAll(logPath);
            Check(log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0,
                  "the update log ends with the interruption");
            ::CloseHandle(child.hThread);
            ::CloseHandle(child.hProcess);
            std::printf("%d failed\n", g_failures);
            return g_failures == 0 ? 0 : 1;
        }
        Check(WaitFor([&] { return position() >= 40; }), "progress passes 40");
        if (!shots.empty() && position() < 100) SaveShot(dialog, shots + "/updating.png");
        Check(::IsWindowEnabled(::GetDlgItem(dialog, 1009)) == FALSE, "button disabled while updating");

        HWND done = WaitForDialog(child.dwProcessId, dialog, false, "closing box");
        Check(Text(::GetDlgItem(done, kBoxText)) == "Updated successful!",
              "closing box says Updated successful! (" + Text(::GetDlgItem(done, kBoxText)) + ")");
        Check(::GetDlgItem(done, IDCANCEL) == nullptr, "closing box has OK alone");
        Check(AllowsEndOfSession(dialog), "the session may end once the ending is told");
        if (!shots.empty()) SaveShot(done, shots + "/success-box.png");
        Answer(done, IDOK, "closing box");

        Check(WaitFor([&] { return ::IsWindowVisible(::GetDlgItem(dialog, -1)) != FALSE; }),
              "success text shown");
        Check(position() == 0, "progress back at 0");
        if (!shots.empty()) SaveShot(dialog, shots + "/success.png");

        const std::string expected = std::string("\xFF\xFE") + Utf16Le(L"\u6253\u5F00\u6587\u4EF6\r\n") +
                                     Utf16Le(L"\u6253\u5F00\u6587\u4EF6\u6210\u529F\r\n") +
                                     Utf16Le(L"\u8BFB\u53D6crc\r\n");
        Check(ReadAll(logPath) == expected, "update log 1.txt beside the program");
    }

    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    Check(::WaitForSingleObject(child.hProcess, 30000) == WAIT_OBJECT_0, "dialog closes and the program ends");
    DWORD code = 1;
    ::GetExitCodeProcess(child.hProcess, &code);
    Check(code == 0, "exit code 0");
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    std::printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
