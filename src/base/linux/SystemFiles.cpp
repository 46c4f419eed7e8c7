#include "base/SystemFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// `fd` when it is open on a regular file; otherwise -1, closed, with errno saying why.
int RegularOrClosed(int fd)
{
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = kNotRegularFile;
        return -1;
    }
    return fd;
}

} // namespace

int OpenFileForRead(const std::string& path)
{
    // Non-blocking, so a FIFO without a writer cannot hold the open.
    // A directory or a device opens for reading on Linux but is no file to read.
    return RegularOrClosed(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
}

int CreateHeldFile(const std::string& path)
{
    // Truncate only once the lock is ours, so a file that another instance holds
    // is left intact rather than emptied under it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int OpenFileForAppend(const std::string& path)
{
    // A FIFO or a device would take lines that no one keeps.
    return RegularOrClosed(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
}

int OpenFileForRecords(const std::string& path)
{
    // Read and write for the look at its last byte and the cut-back of a failed
    // write; O_APPEND still puts every write at the end.
    const int fd = RegularOrClosed(
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (fd < 0) return -1;
    // Room set aside and a cut-back are ours to reckon only while no one else appends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? kFileHeld : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

FileRoom ReserveFileRoom(int fd, uint64_t size, uint64_t bytes)
{
    if (bytes == 0) return FileRoom::kReserved;
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size), static_cast<off_t>(bytes)) == 0) {
            return FileRoom::kReserved;
        }
        if (errno == EINTR) continue;
        return errno == EOPNOTSUPP || errno == ENOSYS ? FileRoom::kUnsupported : FileRoom::kNone;
    }
}

bool AppendToFile(int fd, const char* data, size_t size, size_t& written)
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

bool CutFileTo(int fd, uint64_t size)
{
    for (;;) {
        if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool SyncFile(int fd)
{
    for (;;) {
        if (::fsync(fd) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool FileSizeOf(int fd, uint64_t& size)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

long long ReadFileAt(int fd, uint8_t* buffer, size_t count, uint64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

bool WriteAllToFile(int fd, const char* data, size_t size)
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

void CloseFile(int fd)
{
    if (fd >= 0) ::close(fd); // releases a held file's lock with it
}

std::string FileErrorText(int error)
{
    return std::strerror(error);
}

size_t DirectoryEnd(const std::string& path)
{
    return path.rfind('/');
}

std::string CurrentDirectory()
{
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() >= 65536) return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}
