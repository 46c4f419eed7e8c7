#include "diag/LogPlace.h"

#include "diag/Trace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Closes on every path out, so a refused candidate never leaks.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

void NoLog(const std::string& why)
{
    Trace("update log not kept: %s\n", why.c_str());
}

FolderFacts LookAtFolder(const std::string& path)
{
    FolderFacts facts;
    facts.path = path;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return facts;
    facts.found = true;
    facts.owner = info.st_uid;
    // The effective ids decide, as they do when the log is created; a read-only mount counts as not writable.
    facts.writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    return facts;
}

// Whether the system takes `path` whole. A name it refuses must be caught before
// the first mkdir: each shorter prefix would be made on the way, leaving a
// chain of folders behind.
bool NameFits(const std::string& path)
{
    if (path.size() >= PATH_MAX) return false;
    for (size_t start = 0; start < path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end - start > NAME_MAX) return false;
        start = end + 1;
    }
    return true;
}

// Every missing folder on the way, private to the user as the state folders should be.
bool MakeFolders(const std::string& path)
{
    if (!NameFits(path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        if (::mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The folder the log goes in, opened; -1 with a trace line when there is none.
int OpenLogFolder(const std::string& exePath, const std::string& stateDir, std::string& folder)
{
    const FolderFacts beside = LookAtFolder(FolderOf(exePath));
    if (LogBelongsBeside(beside, ::geteuid())) {
        folder = beside.path;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) NoLog("cannot open the folder " + folder + ": " + std::strerror(errno));
        return fd;
    }
    if (stateDir.empty()) {
        folder.clear();
        NoLog("neither the program's folder nor a state folder ($XDG_STATE_HOME, $HOME) is usable");
        return -1;
    }
    folder = stateDir + "/" + kLogFolderName;
    if (!MakeFolders(folder)) {
        NoLog("cannot create the folder " + folder + ": " + std::strerror(errno));
        return -1;
    }
    // Our own folder, not a link planted in a shared state folder.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        NoLog(folder + (errno == ELOOP || errno == ENOTDIR ? std::string(" is not a folder")
                                                           : ": " + std::string(std::strerror(errno))));
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || info.st_uid != ::geteuid()) {
        NoLog(folder + " belongs to another user");
        return -1;
    }
    return fd.Release();
}

// Opens the log without following a link and without waiting on a FIFO, and
// takes it only when it is a plain file of ours; -1 with a trace line otherwise.
int OpenLogFile(int folderFd, const std::string& path)
{
    Fd fd(::openat(folderFd, kLogName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (fd.Get() < 0) {
        switch (errno) {
        case ELOOP: NoLog(path + " is a symbolic link"); break;
        case ENXIO: NoLog(path + " is not a regular file"); break; // a FIFO with no reader, a socket
        default: NoLog("cannot create " + path + ": " + std::strerror(errno)); break;
        }
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        NoLog(path + " is not a regular file");
        return -1;
    }
    if (info.st_uid != ::geteuid()) {
        NoLog(path + " belongs to another user");
        return -1;
    }
    if (info.st_nlink != 1) {
        NoLog(path + " has other hard links");
        return -1;
    }
    // Truncate only once the lock is ours, so a log that another instance holds
    // is left intact rather than emptied under it.
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        NoLog(path + " is held by another program");
        return -1;
    }
    if (::ftruncate(fd.Get(), 0) != 0) {
        NoLog("cannot empty " + path + ": " + std::strerror(errno));
        return -1;
    }
    return fd.Release();
}

} // namespace

std::string UserStateDirectory()
{
    const char* xdgStateHome = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (xdgStateHome != nullptr && xdgStateHome[0] == '/') return StateDirectoryFrom(xdgStateHome, home, nullptr);
    if (home != nullptr && home[0] == '/') return StateDirectoryFrom(xdgStateHome, home, nullptr);
    // Only a bare environment (a service, env -i) needs the account database.
    const struct passwd* account = ::getpwuid(::geteuid());
    return StateDirectoryFrom(xdgStateHome, home, account != nullptr ? account->pw_dir : nullptr);
}

int CreateLogFile(const std::string& exePath, const std::string& stateDir, std::string& path)
{
    std::string folder;
    const Fd folderFd(OpenLogFolder(exePath, stateDir, folder));
    path = folder.empty() ? std::string() : (folder == "/" ? "" : folder) + "/" + kLogName;
    if (folderFd.Get() < 0) return -1;
    return OpenLogFile(folderFd.Get(), path);
}
