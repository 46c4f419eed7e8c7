/*
 * Reads the simulated flash from a file and writes it back through the same open descriptor. Load
 * opens the file, checks it, locks it and reads it, and hands the descriptor to m_fd only at the
 * end and only for access that saves. Save depends on that descriptor, so it fails after a
 * kLoadOnly load. The lock lasts until Close, which the destructor and the next Load also call.
 */
#include "sim/SimFlashFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Refusal(const std::string& path, const std::string& why)
{
    return "Cannot use " + path + " as the simulated flash: " + why + ".";
}

} // namespace

SimFlashFile::~SimFlashFile()
{
    Close();
}

void SimFlashFile::Close()
{
    if (m_fd >= 0) ::close(m_fd); // releases the lock with it
    m_fd = -1;
}

SimFlashFile::Status SimFlashFile::Load(const std::string& path, uint32_t flashSize, const std::string& firmwarePath,
                                        std::vector<uint8_t>& bytes, std::string& error, Access access)
{
    // Any earlier file goes first: a lock still held through the old descriptor would make a
    // second opening of the same file look busy.
    Close();
    m_path = path;
    bytes.clear();
    const bool saving = access == Access::kLoadAndSave;
    // Not blocking, so a FIFO is refused below instead of waited on; not through
    // a link, as the log, so a planted one cannot aim the saved flash elsewhere.
    const int mode = saving ? O_RDWR | O_CREAT : O_RDONLY;
    const int fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    // `bytes` is already empty and no descriptor is open, so there is nothing to undo.
    if (fd < 0 && !saving && errno == ENOENT) return Status::kLoaded;
    if (fd < 0) {
        error = Refusal(path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
        return Status::kRefused;
    }
    // The refusals below go through here because m_fd is not set yet and Close would not reach
    // `fd`. The reason is built before ::close runs, so its errno text is that of the failed call.
    const auto refuse = [&](Status status, const std::string& why) {
        ::close(fd);
        error = Refusal(path, why);
        return status;
    };
    struct stat info {};
    // Asking the descriptor rather than the path makes sure the file checked is the one read, even
    // if the name is moved to another file meanwhile.
    if (::fstat(fd, &info) != 0) return refuse(Status::kRefused, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return refuse(Status::kRefused, "it is not a regular file");
    struct stat firmware {};
    // ::stat follows links, and device and inode also match for a hard link, so another name for
    // the firmware is caught. A firmware path that cannot be examined skips the comparison.
    if (!firmwarePath.empty() && ::stat(firmwarePath.c_str(), &firmware) == 0 && firmware.st_dev == info.st_dev &&
        firmware.st_ino == info.st_ino) {
        return refuse(Status::kRefused, "it is the firmware file");
    }
    // A file of exactly flashSize bytes passes, and a shorter one, even an empty one, is accepted
    // as it is.
    if (static_cast<uint64_t>(info.st_size) > flashSize) {
        return refuse(Status::kRefused, "it holds " + std::to_string(info.st_size) +
                                            " bytes, more than the simulated flash's " +
                                            std::to_string(flashSize));
    }
    // A reader shares the file with other readers; a run that saves has it alone.
    if (::flock(fd, (saving ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        return refuse(Status::kBusy, "another run is using it");
    }

    bytes.assign(static_cast<size_t>(info.st_size), 0);
    size_t got = 0;
    while (got < bytes.size()) {
        // A read may return less than asked: after 1000 of 4096 bytes, the next one asks for 3096
        // from offset 1000.
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(Status::kRefused, std::string("reading it failed: ") + std::strerror(errno));
        if (n == 0) break; // cut short meanwhile: what is there is the flash
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (saving) {
        m_fd = fd;
    } else {
        ::close(fd);
    }
    return Status::kLoaded;
}

bool SimFlashFile::Save(const std::vector<uint8_t>& flash, std::string& error)
{
    const auto fail = [&](const char* what) {
        error = "Cannot save the simulated flash to " + m_path + ": " + what + ".";
        return false;
    };
    if (m_fd < 0) return fail("it was not loaded");
    size_t put = 0;
    while (put < flash.size()) {
        const ssize_t n = ::pwrite(m_fd, flash.data() + put, flash.size() - put, static_cast<off_t>(put));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes written counts as a failure, since the loop would otherwise repeat without
        // getting further.
        if (n <= 0) return fail(n < 0 ? std::strerror(errno) : "nothing was written");
        put += static_cast<size_t>(n);
    }
    // Cut only after the writing, so the file ends exactly where the flash does.
    if (::ftruncate(m_fd, static_cast<off_t>(flash.size())) != 0) return fail(std::strerror(errno));
    // Success is reported only once the data has been flushed, so that an error surfacing during
    // the flush still reaches the caller.
    if (::fsync(m_fd) != 0) return fail(std::strerror(errno));
    return true;
}
