#include "diag/UpdateLog.h"

#include "base/windows/WideText.h"

#include <windows.h>

std::string RunningExecutablePath()
{
    // Paths may be longer than MAX_PATH; a full buffer means the path was cut.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return Narrow(std::wstring_view(buffer.data(), n));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}
