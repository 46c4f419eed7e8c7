#include "diag/UpdateLog.h"

#include "base/SystemFiles.h"
#include "diag/Utf16.h"

UpdateLog::UpdateLog(ExePathProvider exePath, StateDirProvider stateDir)
    : m_exePath(std::move(exePath)), m_stateDir(std::move(stateDir))
{
}

UpdateLog::~UpdateLog()
{
    Close();
}

void UpdateLog::OpenUpdateLog()
{
    const std::string exe = m_exePath ? m_exePath() : std::string();
    const std::string stateDir = m_stateDir ? m_stateDir() : std::string();

    std::lock_guard lock(m_mutex);
    CloseLocked();
    m_created = false;
    m_fd = CreateLogFile(exe, stateDir, m_logPath);
    if (m_fd < 0) return;
    m_created = true;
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
        CloseFile(m_fd); // releases the lock with it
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

bool UpdateLog::Created() const
{
    std::lock_guard lock(m_mutex);
    return m_created;
}
