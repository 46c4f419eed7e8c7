#include "diag/LogPlace.h"

#include "base/SystemFiles.h"
#include "base/windows/SystemError.h"
#include "base/windows/SystemPath.h"
#include "base/windows/WideText.h"
#include "diag/Trace.h"

#include <windows.h>

#include <shlobj.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

void NoLog(const std::string& why)
{
    Trace("update log not kept: %s\n", why.c_str());
}

std::string KnownFolder(int csidl)
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return Narrow(path);
}

// Where installers and the system keep programs and shared data: a copy there is
// installed, even for an administrator who can write there.
std::vector<std::string> SystemFolders()
{
    std::vector<std::string> folders;
    for (const int csidl : {CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86, CSIDL_WINDOWS, CSIDL_COMMON_APPDATA}) {
        std::string folder = KnownFolder(csidl);
        if (!folder.empty()) folders.push_back(std::move(folder));
    }
    return folders;
}

// Whether this user may create files there, asked of the system itself: the
// folder's access list, a read-only medium and the user's token all take part.
bool CanCreateFileIn(const std::string& folder)
{
    const std::wstring probe =
        SystemPath(folder + "\\morvane-update-" + std::to_string(::GetCurrentProcessId()) + ".probe");
    const HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                        nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
}

FolderFacts LookAtFolder(const std::string& path, const std::vector<std::string>& systemFolders)
{
    FolderFacts facts;
    facts.path = path;
    if (path.empty()) return facts;
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    facts.found = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // No probe file is left, even for a moment, in a folder the log would not use anyway.
    facts.writable = facts.found && !IsInsideAnyFolder(path, systemFolders) && CanCreateFileIn(path);
    return facts;
}

} // namespace

std::string UserStateDirectory()
{
    return KnownFolder(CSIDL_LOCAL_APPDATA);
}

int CreateLogFile(const std::string& exePath, const std::string& stateDir, std::string& path)
{
    const std::vector<std::string> systemFolders = SystemFolders();
    const FolderFacts beside = LookAtFolder(FolderOf(exePath), systemFolders);
    std::string folder;
    if (LogBelongsBesideOnWindows(beside, systemFolders)) {
        folder = beside.path;
    } else if (!stateDir.empty()) {
        folder = stateDir + "\\" + kLogFolderName;
        // Makes every missing folder on the way.
        const int made = ::SHCreateDirectoryExW(nullptr, Widen(folder).c_str(), nullptr);
        if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) {
            path = folder + "\\" + kLogName;
            NoLog("cannot create the folder " + folder + ": " + SystemErrorReason(static_cast<unsigned long>(made)));
            return -1;
        }
    } else {
        path.clear();
        NoLog("neither the program's folder nor a state folder (%LOCALAPPDATA%) is usable");
        return -1;
    }
    path = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + kLogName;
    const int fd = CreateHeldFile(path);
    if (fd < 0) NoLog("cannot create " + path + ": " + FileErrorText(errno));
    return fd;
}
