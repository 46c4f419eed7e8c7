#include "diag/UpdateLog.h"

#include "base/SystemFiles.h"
#include "diag/Trace.h"
#include "diag/Utf16.h"

#include <cerrno>
#include <cstring>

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
    m_writeError.clear();
    m_fd = CreateLogFile(exe, stateDir, m_logPath);
    if (m_fd < 0) return;
    m_created = true;
    static const char kMark[2] = {'\xFF', '\xFE'};
    WriteLocked(kMark, sizeof kMark);
}

void UpdateLog::LogLine(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return;
    const std::string units = Utf8ToUtf16Le(text);
    WriteLocked(units.data(), units.size());
}

void UpdateLog::WriteLocked(const char* data, size_t size)
{
    if (!m_writeError.empty()) return;
    if (WriteAllToFile(m_fd, data, size)) return;
    const int why = errno;
    m_writeError = why != 0 ? FileErrorText(why) : "the write failed";
    Trace("update log not kept: cannot write %s: %s\n", m_logPath.c_str(), m_writeError.c_str());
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

std::string UpdateLog::WriteError() const
{
    std::lock_guard lock(m_mutex);
    return m_writeError;
}

bool UpdateLog::Kept() const
{
    std::lock_guard lock(m_mutex);
    return m_created && m_writeError.empty();
}
