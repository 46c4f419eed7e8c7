#include "base/LongPath.h"

#include <vector>

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The names of `rest` once . and .. are resolved; `endsInSeparator` tells a
// folder's trailing separator, which the system keeps.
std::vector<std::wstring_view> ResolvedNames(std::wstring_view rest, bool& endsInSeparator)
{
    std::vector<std::wstring_view> names;
    endsInSeparator = !rest.empty() && IsSeparator(rest.back());
    bool lastWasRelative = false;
    size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && IsSeparator(rest[at])) ++at;
        size_t end = at;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        if (end == at) break;
        const std::wstring_view name = rest.substr(at, end - at);
        lastWasRelative = name == L"." || name == L"..";
        if (name == L"..") {
            if (!names.empty()) names.pop_back();
        } else if (name != L".") {
            names.push_back(name);
        }
        at = end;
    }
    // C:\a\b\.. names the folder a, as C:\a does.
    if (lastWasRelative) endsInSeparator = false;
    return names;
}

} // namespace

std::wstring LongPathForm(std::wstring_view path)
{
    const bool doubleSeparator = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    // \\?\ and \\.\ (or with forward slashes): the system's own forms, taken as they are.
    if (doubleSeparator && path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3])) {
        return std::wstring(path);
    }
    std::wstring result;
    std::wstring_view rest;
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
        result = L"\\\\?\\";
        result += path.substr(0, 2);
        rest = path.substr(2);
    } else if (doubleSeparator && path.size() > 2 && !IsSeparator(path[2])) {
        // \\server\share: both names are the root, which .. never leaves.
        size_t serverEnd = 2;
        while (serverEnd < path.size() && !IsSeparator(path[serverEnd])) ++serverEnd;
        size_t shareStart = serverEnd;
        while (shareStart < path.size() && IsSeparator(path[shareStart])) ++shareStart;
        size_t shareEnd = shareStart;
        while (shareEnd < path.size() && !IsSeparator(path[shareEnd])) ++shareEnd;
        if (shareEnd == shareStart) return {};
        result = L"\\\\?\\UNC\\";
        result += path.substr(2, serverEnd - 2);
        result += L'\\';
        result += path.substr(shareStart, shareEnd - shareStart);
        rest = path.substr(shareEnd);
    } else {
        return {};
    }
    bool endsInSeparator = false;
    const std::vector<std::wstring_view> names = ResolvedNames(rest, endsInSeparator);
    for (size_t i = 0; i < names.size(); ++i) {
        std::wstring_view name = names[i];
        const bool last = i + 1 == names.size() && !endsInSeparator;
        if (last) {
            while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
        } else if (name.back() == L'.') {
            name.remove_suffix(1);
        }
        result += L'\\';
        result += name;
    }
    // The root keeps its separator (\\?\C:\), as does a folder given with one.
    if (names.empty() || endsInSeparator) {
        if (result.back() != L'\\') result += L'\\';
    }
    return result;
}
