#include "sim/SimFlashFile.h"

#include "base/SystemFiles.h"

#include <windows.h>

#include <cerrno>
#include <io.h>

// The Windows build checks the file's kind, its size and its identity with the
// firmware file; it takes no lock, and a failed read or save is an error as on
// Linux. Through our own file calls, a long path opens as a short one does.

namespace {

std::string Refusal(const std::string& path, const std::string& why)
{
    return "Cannot use " + path + " as the simulated flash: " + why + ".";
}

// The same file whatever the names: one volume, one file index.
bool SameFile(int fd, const std::string& otherPath)
{
    const int other = OpenFileForRead(otherPath);
    if (other < 0) return false;
    BY_HANDLE_FILE_INFORMATION mine{};
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool same =
        ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mine) &&
        ::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(other)), &theirs) &&
        mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber && mine.nFileIndexHigh == theirs.nFileIndexHigh &&
        mine.nFileIndexLow == theirs.nFileIndexLow;
    CloseFile(other);
    return same;
}

} // namespace

SimFlashFile::~SimFlashFile()
{
    Close();
}

void SimFlashFile::Close()
{
    CloseFile(m_fd);
    m_fd = -1;
}

SimFlashFile::Status SimFlashFile::Load(const std::string& path, uint32_t flashSize, const std::string& firmwarePath,
                                        std::vector<uint8_t>& bytes, std::string& error, Access)
{
    Close();
    m_path = path;
    bytes.clear();
    errno = 0;
    const int fd = OpenFileForRead(path);
    // A missing file is blank flash, written when the run saves it.
    if (fd < 0 && errno == ENOENT) return Status::kLoaded;
    if (fd < 0) {
        error = Refusal(path, errno == kNotRegularFile ? "it is not a regular file" : FileErrorText(errno));
        return Status::kRefused;
    }
    const auto refuse = [&](const std::string& why) {
        CloseFile(fd);
        error = Refusal(path, why);
        return Status::kRefused;
    };
    if (!firmwarePath.empty() && SameFile(fd, firmwarePath)) return refuse("it is the firmware file");
    uint64_t size = 0;
    if (!FileSizeOf(fd, size)) return refuse(FileErrorText(errno));
    if (size > flashSize) {
        return refuse("it holds " + std::to_string(size) + " bytes, more than the simulated flash's " +
                      std::to_string(flashSize));
    }
    bytes.assign(static_cast<size_t>(size), 0);
    size_t got = 0;
    while (got < bytes.size()) {
        const long long n = ReadFileAt(fd, bytes.data() + got, bytes.size() - got, got);
        if (n < 0) return refuse("reading it failed: " + FileErrorText(errno));
        if (n == 0) break; // cut short meanwhile: what is there is the flash
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    CloseFile(fd);
    return Status::kLoaded;
}

bool SimFlashFile::Save(const std::vector<uint8_t>& flash, std::string& error)
{
    const auto fail = [&](const std::string& why) {
        error = "Cannot save the simulated flash to " + m_path + ": " + why + ".";
        return false;
    };
    errno = 0;
    const int fd = CreateHeldFile(m_path);
    if (fd < 0) return fail(FileErrorText(errno));
    const bool saved = WriteAllToFile(fd, reinterpret_cast<const char*>(flash.data()), flash.size()) && SyncFile(fd);
    const int why = errno;
    CloseFile(fd);
    return saved || fail(FileErrorText(why));
}
