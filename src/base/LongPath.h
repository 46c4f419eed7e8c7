#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Windows paths past the length its classic file calls take, as text alone: any
// build can test it, and the Windows build's file calls use it (base/windows/SystemPath.h).

// From this length on a path goes to the system in its \\?\ form: a file's path
// must stay below MAX_PATH (260 with its final NUL), a folder's 12 below that.
inline constexpr size_t kLongPathFrom = 248;

// The \\?\ form of an absolute path: C:\... (or C:/...) becomes \\?\C:\..., and
// \\server\share\... becomes \\?\UNC\server\share\.... That form turns the system's
// own processing off, so it is done here as the system would: / turned to \, runs
// of separators made one, . and .. resolved (never above the drive or the share),
// one dot dropped from the end of a folder's name and trailing dots and spaces from
// the last name. A path already in that form, or a device path (\\.\), is returned
// as it is. Empty for a path that is not absolute (name, C:name, \name): the
// system makes those absolute first.
std::wstring LongPathForm(std::wstring_view path);
