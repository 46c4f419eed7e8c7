/*
 * Probes locks and open descriptors for the tests through flock and /proc/self/fd, and makes their
 * temporary directories.
 */
#include "support/SystemProbe.h"

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

HeldLock::HeldLock(const fs::path& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    // LOCK_NB fails at once instead of waiting when the lock is held elsewhere.
    m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
}

HeldLock::~HeldLock()
{
    if (m_fd >= 0) ::close(m_fd);
}

int DescriptorsOpenOn(const fs::path& file)
{
    // The /proc links name resolved paths, so the file must be resolved too.
    const fs::path target = fs::canonical(file);
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == target) ++count;
    }
    return count;
}

fs::path MakeTempDirectory(const char* prefix)
{
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}
