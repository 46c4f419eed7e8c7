// uninstall.exe, the command Add/Remove Programs and deployment tools run: the
// setup's own uninstaller (uninstall-core.exe) run in place, waited for, and its
// exit code passed on; then, once it has removed the rest, this program and the
// folder go too. Run from its folder without _?=, that uninstaller would copy
// itself to the temporary folder, start the copy and return at once, before
// anything was removed and whatever came of it.
//
// Arguments are handed on as they were typed (/S for a silent run); an _?= among
// them is dropped, since the folder is always this program's own.
// Exit: the uninstaller's (0 removed, 1 cancelled, 3 a program was running,
// 5 a file could not be removed), or 5 when it could not be run.

#include <windows.h>

#include <string>
#include <vector>

namespace {

constexpr wchar_t kCore[] = L"uninstall-core.exe";
constexpr DWORD kExitFilesLeft = 5;
// How long a finished uninstaller's file may stay open (the system letting its
// image go, a scanner looking at it) before it counts as one that cannot be removed.
constexpr DWORD kReleaseBoundMs = 10000;
constexpr DWORD kReleaseStepMs = 50;

std::wstring ModulePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) return {buffer.data(), length};
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// What follows the program's name on the command line, as typed. The name ends as
// CommandLineToArgvW ends it: at its closing quote, or at the first blank.
std::wstring ForwardedArguments(const wchar_t* line)
{
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    std::wstring rest(p);
    // _?= takes the rest of the line, as the uninstaller reads it.
    const size_t given = rest.rfind(L"_?=", 0) == 0 ? 0 : rest.find(L" _?=");
    if (given != std::wstring::npos) rest.erase(given);
    while (!rest.empty() && (rest.back() == L' ' || rest.back() == L'\t')) rest.pop_back();
    return rest;
}

bool Silent(const std::wstring& arguments)
{
    size_t at = 0;
    while ((at = arguments.find(L"/S", at)) != std::wstring::npos) {
        const bool starts = at == 0 || arguments[at - 1] == L' ' || arguments[at - 1] == L'\t';
        const size_t after = at + 2;
        const bool ends = after == arguments.size() || arguments[after] == L' ' || arguments[after] == L'\t';
        if (starts && ends) return true;
        at = after;
    }
    return false;
}

// Shown only to a user who is there: a silent run says it with its exit code alone.
void Tell(bool silent, const std::wstring& file, DWORD error)
{
    if (silent) return;
    const LANGID language = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_CHINESE ? ::GetUserDefaultUILanguage()
                                                                                         : LANGID{0};
    const bool simplified = language == 0x0804 || language == 0x1004;
    std::wstring text;
    if (language == 0) {
        text = L"Morvane Update cannot be uninstalled: " + file + L" could not be run (error " +
               std::to_wstring(error) + L"). Nothing was removed.";
    } else if (simplified) {
        text = L"无法卸载 Morvane Update：无法运行 " + file + L"（错误 " + std::to_wstring(error) + L"）。未删除任何内容。";
    } else {
        text = L"無法解除安裝 Morvane Update：無法執行 " + file + L"（錯誤 " + std::to_wstring(error) + L"）。未移除任何內容。";
    }
    ::MessageBoxW(nullptr, text.c_str(), L"Morvane Update", MB_OK | MB_ICONSTOP);
}

std::wstring SystemFolder()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

// Runs the uninstaller in place and waits for it; its exit code, or nothing when it did not start.
bool RunInPlace(const std::wstring& core, const std::wstring& arguments, const std::wstring& folder, DWORD& code,
                DWORD& error)
{
    std::wstring command = L"\"" + core + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    // Last and unquoted, spaces and all: the uninstaller takes the rest of the line as the folder.
    command += L" _?=" + folder;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    // Started outside the folder, which a current directory inside would keep from being removed.
    const std::wstring directory = SystemFolder();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(core.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        error = ::GetLastError();
        return false;
    }
    ::CloseHandle(process.hThread);
    // As long as the uninstaller takes: silent, it ends by itself; shown, it waits for its user.
    ::WaitForSingleObject(process.hProcess, INFINITE);
    if (!::GetExitCodeProcess(process.hProcess, &code)) code = kExitFilesLeft;
    ::CloseHandle(process.hProcess);
    return true;
}

bool DeleteWithin(const std::wstring& file, DWORD boundMs)
{
    for (DWORD waited = 0;; waited += kReleaseStepMs) {
        if (::DeleteFileW(file.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        if (waited >= boundMs) return false;
        ::Sleep(kReleaseStepMs);
    }
}

// A running program's file cannot be deleted, but it can be renamed within its
// volume: out of the folder into the temporary one, where it goes at the next
// restart. On another volume than that, the file and the folder both go then.
void RemoveSelf(const std::wstring& self, const std::wstring& folder)
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    bool moved = false;
    if (length > 0 && length <= MAX_PATH) {
        const std::wstring target = std::wstring(temp, length) + L"morvane-uninstall-" +
                                    std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(::GetTickCount64()) + L".exe";
        moved = ::MoveFileExW(self.c_str(), target.c_str(), 0) != 0;
        if (moved) ::MoveFileExW(target.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    if (!moved) ::MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    // Only when empty: a folder chosen with /D may hold files of the user's.
    if (!::RemoveDirectoryW(folder.c_str()) && !moved) ::MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    const std::wstring self = ModulePath();
    const std::wstring folder = FolderOf(self);
    const std::wstring arguments = ForwardedArguments(::GetCommandLineW());
    const bool silent = Silent(arguments);
    const std::wstring core = folder + L"\\" + kCore;
    // Our own current directory may be the folder too.
    if (const std::wstring system = SystemFolder(); !system.empty()) ::SetCurrentDirectoryW(system.c_str());

    DWORD code = 0;
    DWORD error = 0;
    if (self.empty() || folder.empty() || !RunInPlace(core, arguments, folder, code, error)) {
        Tell(silent, core, self.empty() || folder.empty() ? ::GetLastError() : error);
        return static_cast<int>(kExitFilesLeft);
    }
    // Anything but a whole removal leaves both uninstallers, so it can be run again.
    if (code != 0) return static_cast<int>(code);
    // In place, the uninstaller leaves itself and this program to its caller.
    if (!DeleteWithin(core, kReleaseBoundMs)) return static_cast<int>(kExitFilesLeft);
    RemoveSelf(self, folder);
    return 0;
}
