#include "base/SystemFiles.h"

#include "base/windows/SystemError.h"
#include "base/windows/SystemPath.h"
#include "base/windows/WideText.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace {

HANDLE OsHandle(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

int Descriptor(HANDLE handle, DWORD openError, int flags)
{
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromSystemError(openError);
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        const int error = errno;
        ::CloseHandle(handle);
        SetPlainErrno(error);
    }
    return fd;
}

} // namespace

int OpenFileForRead(const std::string& path)
{
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) {
        SetPlainErrno(ENOENT);
        return -1;
    }
    // Others may read and even replace the file meanwhile, as with a plain open.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        SetPlainErrno(kNotRegularFile);
        return -1;
    }
    // A folder does not open without backup semantics; say what it is, not "access denied".
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            SetPlainErrno(kNotRegularFile);
            return -1;
        }
    }
    return Descriptor(handle, openError, _O_RDONLY | _O_BINARY);
}

int CreateHeldFile(const std::string& path)
{
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) {
        SetPlainErrno(ENOENT);
        return -1;
    }
    // Shared for reading only, as the Linux build's advisory lock is: while open,
    // a second instance cannot write or replace the file, but anyone may read it.
    // A file that another program has open is refused, not emptied.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    return Descriptor(handle, ::GetLastError(), _O_WRONLY | _O_BINARY);
}

int OpenFileForAppend(const std::string& path)
{
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) {
        SetPlainErrno(ENOENT);
        return -1;
    }
    // Append rights alone: the system puts every write at the end, and nothing
    // already there can be overwritten.
    HANDLE handle = ::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        SetPlainErrno(kNotRegularFile);
        return -1;
    }
    return Descriptor(handle, openError, _O_WRONLY | _O_APPEND | _O_BINARY);
}

int OpenFileForRecords(const std::string& path)
{
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) {
        SetPlainErrno(ENOENT);
        return -1;
    }
    // Writing rights beyond appending, which the allocation and the end of file
    // need; every write still goes to the end (AppendToFile). Shared for reading
    // only: a second writer is refused while the journal is open.
    HANDLE handle = ::CreateFileW(wide.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                      FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        SetPlainErrno(kNotRegularFile);
        return -1;
    }
    return Descriptor(handle, openError, _O_RDWR | _O_BINARY);
}

FileRoom ReserveFileRoom(int fd, uint64_t size, uint64_t bytes)
{
    if (bytes == 0) return FileRoom::kReserved;
    HANDLE handle = OsHandle(fd);
    // An allocation below the end of file would cut the file: never less than it is.
    LARGE_INTEGER now{};
    if (!::GetFileSizeEx(handle, &now)) {
        SetErrnoFromSystemError(::GetLastError());
        return FileRoom::kNone;
    }
    const uint64_t from = std::max<uint64_t>(size, static_cast<uint64_t>(now.QuadPart));
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(from + bytes);
    if (::SetFileInformationByHandle(handle, FileAllocationInfo, &allocation, sizeof allocation)) {
        return FileRoom::kReserved;
    }
    const DWORD error = ::GetLastError();
    switch (error) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return FileRoom::kUnsupported;
    default:
        SetErrnoFromSystemError(error);
        return FileRoom::kNone;
    }
}

bool AppendToFile(int fd, const char* data, size_t size, size_t& written)
{
    HANDLE handle = OsHandle(fd);
    written = 0;
    while (written < size) {
        const size_t left = size - written;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        // Both offsets all ones: at the end of file, as an append-only handle writes.
        OVERLAPPED atEnd{};
        atEnd.Offset = 0xFFFFFFFF;
        atEnd.OffsetHigh = 0xFFFFFFFF;
        DWORD put = 0;
        if (!::WriteFile(handle, data + written, chunk, &put, &atEnd)) {
            SetErrnoFromSystemError(::GetLastError());
            return false;
        }
        if (put == 0) {
            SetPlainErrno(EIO);
            return false;
        }
        written += put;
    }
    return true;
}

bool CutFileTo(int fd, uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(OsHandle(fd), FileEndOfFileInfo, &end, sizeof end)) return true;
    SetErrnoFromSystemError(::GetLastError());
    return false;
}

bool SyncFile(int fd)
{
    if (::FlushFileBuffers(OsHandle(fd))) return true;
    SetErrnoFromSystemError(::GetLastError());
    return false;
}

bool FileSizeOf(int fd, uint64_t& size)
{
    LARGE_INTEGER value{};
    if (!::GetFileSizeEx(OsHandle(fd), &value)) {
        SetErrnoFromSystemError(::GetLastError());
        return false;
    }
    size = static_cast<uint64_t>(value.QuadPart);
    return true;
}

long long ReadFileAt(int fd, uint8_t* buffer, size_t count, uint64_t offset)
{
    // The offset travels with the request, so no shared position is moved.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!::ReadFile(OsHandle(fd), buffer, want, &got, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) return 0;
        SetErrnoFromSystemError(error);
        return -1;
    }
    return static_cast<long long>(got);
}

bool WriteAllToFile(int fd, const char* data, size_t size)
{
    HANDLE handle = OsHandle(fd);
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(handle, data, chunk, &written, nullptr)) {
            SetErrnoFromSystemError(::GetLastError());
            return false;
        }
        if (written == 0) {
            SetPlainErrno(EIO);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void CloseFile(int fd)
{
    if (fd >= 0) ::_close(fd);
}

std::string FileErrorText(int error)
{
    return ErrnoReason(error);
}

size_t DirectoryEnd(const std::string& path)
{
    return path.find_last_of("\\/");
}

std::string CurrentDirectory()
{
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return {};
    std::wstring wide(needed, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(needed, wide.data());
    if (got == 0 || got >= needed) return {};
    wide.resize(got);
    return Narrow(wide);
}
