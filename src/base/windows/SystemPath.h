#pragma once

#include <string>
#include <string_view>

// The path to hand the system's wide file calls for a UTF-8 `path`: as it is
// while short, its \\?\ form (base/LongPath.h) from kLongPathFrom characters on,
// made absolute first when relative. That form opens a long path whatever the
// machine's long-path policy, where the plain one fails past MAX_PATH. Empty
// when `path` is empty or not UTF-8.
std::wstring SystemPath(std::string_view path);

// What GetFullPathNameW makes of `path` against the current folder; empty when it fails.
std::wstring FullPathName(const std::wstring& path);
