#include "sim/SimFlashFile.h"

#include "base/SystemFiles.h"
#include "base/windows/SystemError.h"
#include "base/windows/SystemPath.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

// As on Linux, the file is checked on the handle that will be read and saved
// through, and held by a lock on that handle from loading to saving. Windows'
// byte-range locks bind every other handle, this process's included, so the
// save goes through the same handle too. Paths go to the system in the form that
// opens a long one as a short one.

namespace {

// The whole of any file, however large it grows meanwhile.
constexpr DWORD kWholeLow = MAXDWORD;
constexpr DWORD kWholeHigh = MAXDWORD;

std::string Refusal(const std::string& path, const std::string& why)
{
    return "Cannot use " + path + " as the simulated flash: " + why + ".";
}

bool SameFile(HANDLE handle, const std::string& otherPath)
{
    BY_HANDLE_FILE_INFORMATION ours{};
    if (otherPath.empty() || !::GetFileInformationByHandle(handle, &ours)) return false;
    // No access asked: only its identity is read, whatever else holds it.
    const std::wstring wide = SystemPath(otherPath);
    if (wide.empty()) return false;
    const HANDLE other = ::CreateFileW(wide.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION theirs{};
    const bool known = ::GetFileInformationByHandle(other, &theirs);
    ::CloseHandle(other);
    return known && ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
           ours.nFileIndexHigh == theirs.nFileIndexHigh && ours.nFileIndexLow == theirs.nFileIndexLow;
}

HANDLE OsHandle(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

} // namespace

SimFlashFile::~SimFlashFile()
{
    Close();
}

void SimFlashFile::Close()
{
    CloseFile(m_fd); // releases the lock with the handle
    m_fd = -1;
}

SimFlashFile::Status SimFlashFile::Load(const std::string& path, uint32_t flashSize, const std::string& firmwarePath,
                                        std::vector<uint8_t>& bytes, std::string& error, Access access)
{
    Close();
    m_path = path;
    bytes.clear();
    const bool saving = access == Access::kLoadAndSave;
    const std::wstring wide = SystemPath(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = Refusal(path, "it is not a regular file");
        return Status::kRefused;
    }
    // Shared for reading and writing, so a second run opens it and meets the
    // lock ("another run is using it") rather than a sharing violation.
    const HANDLE handle = wide.empty() ? INVALID_HANDLE_VALUE
                                       : ::CreateFileW(wide.c_str(), saving ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                       saving ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                       nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = wide.empty() ? ERROR_INVALID_NAME : ::GetLastError();
        if (!saving && code == ERROR_FILE_NOT_FOUND) return Status::kLoaded;
        error = Refusal(path, code == ERROR_SHARING_VIOLATION ? "another program has it open" : FileErrorReason(code));
        return code == ERROR_SHARING_VIOLATION ? Status::kBusy : Status::kRefused;
    }
    const auto refuse = [&](Status status, const std::string& why) {
        ::CloseHandle(handle);
        error = Refusal(path, why);
        return status;
    };
    if (::GetFileType(handle) != FILE_TYPE_DISK) return refuse(Status::kRefused, "it is not a regular file");
    if (SameFile(handle, firmwarePath)) return refuse(Status::kRefused, "it is the firmware file");
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size)) return refuse(Status::kRefused, FileErrorReason(::GetLastError()));
    if (static_cast<uint64_t>(size.QuadPart) > flashSize) {
        return refuse(Status::kRefused, "it holds " + std::to_string(size.QuadPart) +
                                            " bytes, more than the simulated flash's " + std::to_string(flashSize));
    }
    // A reader shares the file with other readers; a run that saves has it alone.
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, (saving ? LOCKFILE_EXCLUSIVE_LOCK : 0) | LOCKFILE_FAIL_IMMEDIATELY, 0, kWholeLow,
                      kWholeHigh, &whole)) {
        return refuse(Status::kBusy, "another run is using it");
    }

    bytes.assign(static_cast<size_t>(size.QuadPart), 0);
    size_t got = 0;
    while (got < bytes.size()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(got);
        DWORD read = 0;
        if (!::ReadFile(handle, bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &read, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return refuse(Status::kRefused, "reading it failed: " + FileErrorReason(::GetLastError()));
        }
        if (read == 0) break; // cut short meanwhile: what is there is the flash
        got += read;
    }
    bytes.resize(got);
    if (!saving) {
        ::CloseHandle(handle);
        return Status::kLoaded;
    }
    m_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (m_fd < 0) return refuse(Status::kRefused, "no descriptor for it");
    return Status::kLoaded;
}

bool SimFlashFile::Save(const std::vector<uint8_t>& flash, std::string& error)
{
    const auto fail = [&](const std::string& what) {
        error = "Cannot save the simulated flash to " + m_path + ": " + what + ".";
        return false;
    };
    const HANDLE handle = OsHandle(m_fd);
    if (handle == INVALID_HANDLE_VALUE) return fail("it was not loaded");
    size_t put = 0;
    while (put < flash.size()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(put);
        DWORD written = 0;
        if (!::WriteFile(handle, flash.data() + put, static_cast<DWORD>(flash.size() - put), &written, &at)) {
            return fail(FileErrorReason(::GetLastError()));
        }
        if (written == 0) return fail("nothing was written");
        put += written;
    }
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(flash.size());
    if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) {
        return fail(FileErrorReason(::GetLastError()));
    }
    if (!::FlushFileBuffers(handle)) return fail(FileErrorReason(::GetLastError()));
    return true;
}
