/*
 * Converts text between UTF-8 and the system's UTF-16, and reads the process's arguments through
 * the same conversion. Both directions measure the result first and then convert into a string of
 * that size. Empty input and a failed measurement both give an empty string, so a caller cannot
 * tell them apart.
 */
#include "base/windows/WideText.h"

#include <windows.h>

#include <shellapi.h>

std::wstring Widen(std::string_view utf8)
{
    // The system call treats a length of zero as an error.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), needed);
    return wide;
}

std::string Narrow(std::wstring_view wide)
{
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string utf8(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::vector<std::string> CommandLineArguments()
{
    std::vector<std::string> args;
    int count = 0;
    // The array and its strings are one allocation, so a single LocalFree releases them after the
    // copying.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}
