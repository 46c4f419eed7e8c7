/*
 * Marks a device node as being updated with an exclusive flock, and lets others test for that lock
 * and name its holder. LockFileExclusive keeps the descriptor inside the returned object, so the
 * lock lasts as long as the object; FileLockedElsewhere only probes and lets go. When refused,
 * both use HolderOf, which looks up the node's device and inode in /proc/locks. flock belongs to
 * the open file, so a second open in the same process is refused as well.
 */
#include "hid/linux/DeviceLock.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Owns the descriptor. Copying is barred because two owners would close it twice, and the first
// close would end the lock early.
class FlockHeld final : public DeviceLock {
public:
    explicit FlockHeld(int fd) : m_fd(fd) {}
    ~FlockHeld() override { ::close(m_fd); } // closing releases the lock
    FlockHeld(const FlockHeld&) = delete;
    FlockHeld& operator=(const FlockHeld&) = delete;

private:
    int m_fd;
};

// Succeeds only when the whole text is a number that fits: in base 10 "567" passes, while "12x",
// an empty field or an overflow fails.
template <typename T>
bool ParseNumber(std::string_view text, T& value, int base)
{
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Never returns an empty string; LockFileExclusive relies on that to tell a held lock from other
// failures.
std::string HolderOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "another process";
    // /proc/locks names the file by its file system's device and its inode, as stat does.
    const int pid = FlockHolderPid(ReadAll("/proc/locks"), major(st.st_dev), minor(st.st_dev), st.st_ino);
    return pid > 0 ? DescribeProcess(pid) : "another process";
}

// Opens without blocking and without taking a terminal; -1 when it cannot.
int OpenForLock(const std::string& path)
{
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

} // namespace

int FlockHolderPid(std::string_view procLocks, unsigned major, unsigned minor, uint64_t inode)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:567 0 EOF"; a blocked waiter shows as "1: -> FLOCK ...".
    size_t start = 0;
    while (start < procLocks.size()) {
        size_t end = procLocks.find('\n', start);
        if (end == std::string_view::npos) end = procLocks.size();
        const std::string_view line = procLocks.substr(start, end - start);
        start = end + 1;

        std::vector<std::string_view> fields;
        for (size_t at = 0; at < line.size();) {
            const size_t from = line.find_first_not_of(' ', at);
            if (from == std::string_view::npos) break;
            const size_t to = std::min(line.find(' ', from), line.size());
            fields.push_back(line.substr(from, to - from));
            at = to;
        }
        if (fields.size() < 6 || fields[1] != "FLOCK") continue;
        const std::string_view id = fields[5];
        const size_t c1 = id.find(':');
        // Without a first colon the search starts at the end and finds nothing; npos + 1 would
        // wrap to 0.
        const size_t c2 = id.find(':', c1 == std::string_view::npos ? id.size() : c1 + 1);
        if (c1 == std::string_view::npos || c2 == std::string_view::npos) continue;
        unsigned maj = 0;
        unsigned min = 0;
        uint64_t ino = 0;
        int pid = 0;
        // In the sample line fields[4] is 1234, and 00:05:567 splits into major 0, minor 5 and
        // inode 567. Major and minor are hexadecimal, so "fd" reads as 253, while the inode is
        // decimal.
        if (!ParseNumber(id.substr(0, c1), maj, 16) || !ParseNumber(id.substr(c1 + 1, c2 - c1 - 1), min, 16) ||
            !ParseNumber(id.substr(c2 + 1), ino, 10) || !ParseNumber(fields[4], pid, 10)) {
            continue;
        }
        if (maj == major && min == minor && ino == inode && pid > 0) return pid;
    }
    return 0;
}

std::string DescribeProcess(int pid, const std::string& procRoot)
{
    std::string name = ReadAll(procRoot + "/" + std::to_string(pid) + "/comm");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    const std::string process = "process " + std::to_string(pid);
    return name.empty() ? process : name + ", " + process;
}

std::unique_ptr<DeviceLock> LockFileExclusive(const std::string& path, std::string& holder)
{
    const int fd = OpenForLock(path);
    // A node we cannot open for the lock is one we could not have opened to update either.
    if (fd < 0) return std::make_unique<DeviceLock>();
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<FlockHeld>(fd);
    // errno is tested before HolderOf or close can change it. An empty holder means flock failed
    // for a reason other than contention, and the caller gets a token that locks nothing.
    holder = errno == EWOULDBLOCK ? HolderOf(fd) : std::string();
    ::close(fd);
    if (holder.empty()) return std::make_unique<DeviceLock>();
    return nullptr;
}

bool FileLockedElsewhere(const std::string& path, std::string& holder)
{
    const int fd = OpenForLock(path);
    if (fd < 0) return false;
    // A shared lock is refused only while an update holds the exclusive one.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // HolderOf needs the descriptor still open for its fstat. When nothing is held, holder stays
    // as it was.
    if (held) holder = HolderOf(fd);
    ::close(fd); // drops the shared lock too
    return held;
}
