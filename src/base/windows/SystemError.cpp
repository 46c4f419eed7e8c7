#include "base/windows/SystemError.h"

#include "base/windows/WideText.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

// The Windows error behind this thread's errno, when errno's text would misname it.
struct UntoldError {
    DWORD code = 0;
    int error = 0;
};
thread_local UntoldError t_untold;

} // namespace

std::string SystemErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                             FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? Narrow(std::wstring_view(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

std::string SystemErrorReason(unsigned long code)
{
    std::string text = SystemErrorText(code);
    static constexpr std::string_view kIdeographicStop = "\xE3\x80\x82";
    if (text.ends_with(kIdeographicStop)) {
        text.resize(text.size() - kIdeographicStop.size());
    } else if (text.ends_with('.')) {
        text.pop_back();
    }
    return text;
}

namespace {

// The errno a Windows file error falls under, and whether errno's text means it.
struct Twin {
    DWORD code;
    int error;
    bool sameMeaning;
};

Twin TwinOf(unsigned long code)
{
    static constexpr Twin kTwins[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT, true},
        {ERROR_PATH_NOT_FOUND, ENOENT, true},
        {ERROR_INVALID_NAME, ENOENT, false},
        {ERROR_ACCESS_DENIED, EACCES, true},
        {ERROR_SHARING_VIOLATION, EACCES, false},
        {ERROR_LOCK_VIOLATION, EACCES, false},
        {ERROR_DISK_FULL, ENOSPC, true},
        {ERROR_HANDLE_DISK_FULL, ENOSPC, true},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, false},
    };
    for (const Twin& known : kTwins) {
        if (known.code == code) return known;
    }
    return {code, EIO, false};
}

} // namespace

void SetErrnoFromSystemError(unsigned long code)
{
    const Twin twin = TwinOf(code);
    t_untold = twin.sameMeaning ? UntoldError{} : UntoldError{code, twin.error};
    errno = twin.error;
}

std::string FileErrorReason(unsigned long code)
{
    const Twin twin = TwinOf(code);
    return twin.sameMeaning ? std::strerror(twin.error) : SystemErrorReason(code);
}

void SetPlainErrno(int error)
{
    t_untold = {};
    errno = error;
}

std::string ErrnoReason(int error)
{
    if (t_untold.code != 0 && t_untold.error == error) return SystemErrorReason(t_untold.code);
    return std::strerror(error);
}
