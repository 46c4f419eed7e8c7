#include "base/windows/SystemPath.h"

#include "base/LongPath.h"
#include "base/windows/WideText.h"

#include <windows.h>

std::wstring FullPathName(const std::wstring& path)
{
    // The wide call takes and gives paths of up to 32,767 characters; the current
    // folder may change between the two calls, so a short answer is asked again.
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD got = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (got == 0) return {};
        if (got < full.size()) {
            full.resize(got);
            return full;
        }
        full.assign(got, L'\0');
    }
    return {};
}

std::wstring SystemPath(std::string_view path)
{
    const std::wstring wide = Widen(path);
    if (wide.empty()) return {};
    std::wstring longForm = LongPathForm(wide);
    size_t absoluteLength = wide.size();
    if (longForm.empty()) {
        const std::wstring full = FullPathName(wide);
        if (full.empty()) return wide;
        absoluteLength = full.size();
        longForm = LongPathForm(full);
    }
    // Short paths go as given, so the system treats them as it always has.
    return absoluteLength >= kLongPathFrom && !longForm.empty() ? longForm : wide;
}
