#include "diag/UpdateLog.h"

#include "base/SystemFiles.h"
#include "diag/Utf16.h"

UpdateLog::UpdateLog(ExePathProvider exePath) : m_exePath(std::move(exePath)) {}

UpdateLog::~UpdateLog()
{
    Close();
}

void UpdateLog::OpenUpdateLog()
{
    const std::string exe = m_exePath ? m_exePath() : std::string();
    const size_t slash = DirectoryEnd(exe);
    // Without the executable's directory there is nowhere the log belongs.
    const std::string path = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1) + "1.txt";

    std::lock_guard lock(m_mutex);
    m_logPath = path;
    CloseLocked();
    if (path.empty()) return;

    const int fd = CreateHeldFile(path);
    if (fd < 0) return;
    m_fd = fd;
    static const char kMark[2] = {'\xFF', '\xFE'};
    WriteAllToFile(m_fd, kMark, sizeof kMark);
}

void UpdateLog::LogLine(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return;
    const std::string units = Utf8ToUtf16Le(text);
    WriteAllToFile(m_fd, units.data(), units.size());
}

void UpdateLog::Close()
{
    std::lock_guard lock(m_mutex);
    CloseLocked();
}

void UpdateLog::CloseLocked()
{
    if (m_fd >= 0) {
        CloseFile(m_fd);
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
