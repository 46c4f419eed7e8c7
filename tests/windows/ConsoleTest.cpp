// Both programs in a console of this test's own, as cmd.exe would start them:
// the command line leaves the console's mode and code page as it found them,
// however it ends; the window program answers --help and --version on the
// console it was started from, and in the file its output was redirected to.
#include "base/windows/WideText.h"
#include "cli/windows/SessionWindow.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr DWORD kBoundMs = 120000; // a Wine start, on a busy machine

BOOL WINAPI IgnoreCtrl(DWORD)
{
    return TRUE; // the Ctrl+C sent to the console is the child's
}

class ConsoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ::FreeConsole();
        ASSERT_TRUE(::AllocConsole());
        // Not the null handler: ignoring Ctrl+C that way is inherited by the children.
        ::SetConsoleCtrlHandler(IgnoreCtrl, TRUE);
        s_out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(s_out, INVALID_HANDLE_VALUE);
    }

    void SetUp() override
    {
        // The user's console: a code page of its own and no escapes.
        ASSERT_TRUE(::SetConsoleOutputCP(437));
        DWORD mode = 0;
        ASSERT_TRUE(::GetConsoleMode(s_out, &mode));
        m_mode = mode & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING};
        ASSERT_TRUE(::SetConsoleMode(s_out, m_mode));
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(::GetConsoleScreenBufferInfo(s_out, &info));
        DWORD written = 0;
        ::FillConsoleOutputCharacterW(s_out, L' ', static_cast<DWORD>(info.dwSize.X * info.dwSize.Y), {0, 0},
                                      &written);
        ::SetConsoleCursorPosition(s_out, {0, 0});
    }

    static DWORD Mode()
    {
        DWORD mode = 0;
        ::GetConsoleMode(s_out, &mode);
        return mode;
    }

    static std::string Screen()
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ::GetConsoleScreenBufferInfo(s_out, &info);
        std::wstring text(static_cast<size_t>(info.dwSize.X * info.dwSize.Y), L' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(s_out, text.data(), static_cast<DWORD>(text.size()), {0, 0}, &read);
        text.resize(read);
        return Narrow(text);
    }

    // Waits, bounded, until the screen shows `text`.
    static bool ScreenShows(const std::string& text, HANDLE process)
    {
        for (const DWORD until = ::GetTickCount() + kBoundMs; static_cast<LONG>(until - ::GetTickCount()) > 0;) {
            if (Screen().find(text) != std::string::npos) return true;
            if (::WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return Screen().find(text) != std::string::npos;
        }
        return false;
    }

    // `program` started as cmd.exe starts it: a console program on this console,
    // a window program with no standard handles, unless `output` is given to take
    // its standard output and error.
    static PROCESS_INFORMATION Start(const char* program, const std::string& args, HANDLE output = nullptr,
                                     bool window = false)
    {
        std::wstring line = L"\"" + Widen(program) + L"\" " + Widen(args);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        if (window || output != nullptr) {
            start.dwFlags = STARTF_USESTDHANDLES;
            start.hStdOutput = output;
            start.hStdError = output;
        }
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr, 0, nullptr, nullptr, &start,
                              &process)) {
            ADD_FAILURE() << "cannot start " << program << ": error " << ::GetLastError();
        }
        return process;
    }

    // Its exit code once it has ended, within the bound; -1 otherwise (it is ended then).
    static int Finish(PROCESS_INFORMATION& process)
    {
        if (process.hProcess == nullptr) return -1;
        DWORD code = static_cast<DWORD>(-1);
        if (::WaitForSingleObject(process.hProcess, kBoundMs) == WAIT_OBJECT_0) {
            ::GetExitCodeProcess(process.hProcess, &code);
        } else {
            ::TerminateProcess(process.hProcess, 1);
            ::WaitForSingleObject(process.hProcess, 10000);
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        process = {};
        return static_cast<int>(code);
    }

    void ExpectConsoleAsTheUserHadIt() const
    {
        EXPECT_EQ(Mode(), m_mode) << "escapes left on";
        EXPECT_EQ(::GetConsoleOutputCP(), 437u);
    }

    static HANDLE s_out;
    DWORD m_mode = 0;
};

HANDLE ConsoleTest::s_out = INVALID_HANDLE_VALUE;

TEST_F(ConsoleTest, CommandLineGivesTheConsoleBackAtItsEnd)
{
    PROCESS_INFORMATION process = Start(MORVANE_CLI_EXE, "--version");
    EXPECT_EQ(Finish(process), 0);
    EXPECT_NE(Screen().find("morvane-update "), std::string::npos) << Screen();
    ExpectConsoleAsTheUserHadIt();
}

// Stopped by Ctrl+C: once (the station ends between visits), and twice in the
// middle of a slow erase (the second ends the program at once).
TEST_F(ConsoleTest, CommandLineGivesTheConsoleBackWhenStopped)
{
    const struct {
        const char* name;
        std::string args;
        const char* underWay; // on the screen once it runs with the console switched
        int presses;
        int code;
        const char* never; // what the stop must not have waited for
    } cases[] = {
        {"station, one Ctrl+C", "station --simulate --yes " + std::string(MORVANE_SAMPLE), "Station running", 1, 0,
         nullptr},
        {"flash, two Ctrl+C", "flash --simulate --yes --sim-fault=slow-erase=8000 " + std::string(MORVANE_SAMPLE),
         "%", 2, 130, "Updated failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PROCESS_INFORMATION process = Start(MORVANE_CLI_EXE, c.args);
        ASSERT_NE(process.hProcess, nullptr);
        EXPECT_TRUE(ScreenShows(c.underWay, process.hProcess)) << Screen();
        EXPECT_EQ(Mode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING, DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING});
        for (int press = 0; press < c.presses; ++press) {
            EXPECT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
            // The first is taken before the second comes.
            if (press + 1 < c.presses) {
                EXPECT_TRUE(ScreenShows("Stopping once the command under way is done", process.hProcess)) << Screen();
            }
        }
        EXPECT_EQ(Finish(process), c.code) << Screen();
        if (c.never != nullptr) {
            EXPECT_EQ(Screen().find(c.never), std::string::npos) << Screen();
        }
        ExpectConsoleAsTheUserHadIt();
    }
}

// The command line's hidden window of `process`, as the system finds it among the
// top-level windows when the session ends; null when there is none.
HWND SessionWindowOf(DWORD process)
{
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (owner != s->process || std::wstring(name) != kSessionWindowClass) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether the window lets the session end, as the system asks it; -1 when it did not answer.
int QueryEndSession(HWND window)
{
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer)) {
        return -1;
    }
    return answer != 0 ? 1 : 0;
}

std::string FileText(const std::wstring& path)
{
    std::ifstream file(Narrow(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Log-off and shutdown as the system brings them to the command line's hidden
// window: refused while a controller is written, allowed otherwise; once the
// session ends all the same, the command stops as Ctrl+C stops it and the
// station journals the visit it cut short. Asked to end by taskkill (without /F),
// it stops as Ctrl+Break stops it.
TEST_F(ConsoleTest, CommandLineHearsTheSessionEnd)
{
    wchar_t folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring journal = std::wstring(folder) + L"morvane-session-" + std::to_wstring(::GetCurrentProcessId());
    const std::string sample = MORVANE_SAMPLE;
    const struct {
        const char* name;
        std::string args;
        bool writing;       // waited for: the window refuses; else it must allow
        UINT message;       // then: WM_ENDSESSION sent, or WM_CLOSE by taskkill
        int code;
        const char* journalled; // in the journal afterwards, when there is one
    } cases[] = {
        {"flash, the session ended mid-write", "flash --simulate --yes --sim-fault=slow-erase=8000 " + sample, true,
         WM_ENDSESSION, 129, nullptr},
        {"flash, asked to close mid-write", "flash --simulate --yes --sim-fault=slow-erase=8000 " + sample, true,
         WM_CLOSE, 143, nullptr},
        {"station, the session ended mid-visit",
         "station --simulate --yes --sim-plug=p1@0 --sim-fault=slow-erase=8000 --journal \"" + Narrow(journal) +
             "\" " + sample,
         true, WM_ENDSESSION, 129, "interrupted"},
        {"station, the session ended between visits", "station --simulate --yes --sim-plug=p1@600000 " + sample, false,
         WM_ENDSESSION, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ::DeleteFileW(journal.c_str());
        PROCESS_INFORMATION process = Start(MORVANE_CLI_EXE, c.args);
        ASSERT_NE(process.hProcess, nullptr);
        HWND window = nullptr;
        int answer = -1;
        // Bounded: the window is made as the program starts, the write begins once its controller is found.
        for (const DWORD until = ::GetTickCount() + kBoundMs; static_cast<LONG>(until - ::GetTickCount()) > 0;) {
            if (::WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
            if (window == nullptr) window = SessionWindowOf(process.dwProcessId);
            if (window == nullptr) continue;
            if (!c.writing && Screen().find("Station running") == std::string::npos) continue;
            answer = QueryEndSession(window);
            if (answer == (c.writing ? 0 : 1)) break;
        }
        ASSERT_NE(window, nullptr) << "no session window; " << Screen();
        EXPECT_EQ(answer, c.writing ? 0 : 1) << Screen();
        if (c.message == WM_ENDSESSION) {
            // Answered once the command has returned, or the process is gone before it answers.
            DWORD_PTR ignored = 0;
            ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, kBoundMs, &ignored);
        } else {
            // As taskkill without /F asks a program to end: WM_CLOSE to its top-level windows.
            PROCESS_INFORMATION kill = Start("taskkill.exe", "/PID " + std::to_string(process.dwProcessId), nullptr,
                                             true);
            EXPECT_EQ(Finish(kill), 0);
        }
        EXPECT_EQ(Finish(process), c.code) << Screen();
        if (c.journalled != nullptr) {
            EXPECT_NE(FileText(journal).find(c.journalled), std::string::npos) << FileText(journal);
        }
        ExpectConsoleAsTheUserHadIt();
    }
    ::DeleteFileW(journal.c_str());
}

TEST_F(ConsoleTest, WindowAnswersOnTheConsoleItWasStartedFrom)
{
    const struct {
        const char* args;
        int code;
        const char* says;
    } cases[] = {
        {"--version", 0, "morvane-update-gui "},
        {"--help", 0, "Usage: morvane-update-gui"},
        {"--bogus", 2, "morvane-update-gui: unknown option --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        SetUp();
        PROCESS_INFORMATION process = Start(MORVANE_GUI_EXE, c.args, nullptr, true);
        EXPECT_EQ(Finish(process), c.code);
        EXPECT_NE(Screen().find(c.says), std::string::npos) << Screen();
    }
}

TEST_F(ConsoleTest, WindowKeepsToTheFileItsOutputWasRedirectedTo)
{
    wchar_t folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"morvane-gui-version-" + std::to_wstring(::GetCurrentProcessId());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                                      CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    PROCESS_INFORMATION process = Start(MORVANE_GUI_EXE, "--version", file, true);
    EXPECT_EQ(Finish(process), 0);
    const HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    char text[256] = {};
    DWORD read = 0;
    if (reader != INVALID_HANDLE_VALUE) {
        ::ReadFile(reader, text, sizeof text - 1, &read, nullptr);
        ::CloseHandle(reader);
    }
    ::CloseHandle(file);
    EXPECT_EQ(std::string(text, read).rfind("morvane-update-gui ", 0), 0u) << text;
    EXPECT_EQ(Screen().find("morvane-update-gui"), std::string::npos) << Screen();
}

} // namespace
