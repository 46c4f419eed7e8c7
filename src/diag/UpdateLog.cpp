#include "diag/UpdateLog.h"

#include "diag/Utf16.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string RunningExecutablePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= 65536) return {};
        buffer.resize(buffer.size() * 2);
    }
}

UpdateLog::UpdateLog(ExePathProvider exePath) : m_exePath(std::move(exePath)) {}

UpdateLog::~UpdateLog()
{
    Close();
}

void UpdateLog::OpenUpdateLog()
{
    const std::string exe = m_exePath ? m_exePath() : std::string();
    const size_t slash = exe.rfind('/');
    // Without the executable's directory there is nowhere the log belongs.
    const std::string path = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1) + "1.txt";

    std::lock_guard lock(m_mutex);
    m_logPath = path;
    CloseLocked();
    if (path.empty()) return;

    // Truncate only once the lock is ours, so a log that another instance holds
    // is left intact rather than emptied under it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    static const char kMark[2] = {'\xFF', '\xFE'};
    WriteAll(m_fd, kMark, sizeof kMark);
}

void UpdateLog::LogLine(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return;
    const std::string units = Utf8ToUtf16Le(text);
    WriteAll(m_fd, units.data(), units.size());
}

void UpdateLog::Close()
{
    std::lock_guard lock(m_mutex);
    CloseLocked();
}

void UpdateLog::CloseLocked()
{
    if (m_fd >= 0) {
        ::close(m_fd); // releases the lock with it
        m_fd = -1;
    }
}

bool UpdateLog::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}

std::string UpdateLog::Path() const
{
    std::lock_guard lock(m_mutex);
    return m_logPath;
}
