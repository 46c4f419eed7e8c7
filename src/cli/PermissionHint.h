#pragma once

#include <functional>
#include <string>
#include <vector>

inline constexpr const char* kUdevRuleName = "70-morvane-update.rules";

// The folders udev reads rules from, the ones that override first.
std::vector<std::string> UdevRuleFolders();

// The installed rule that lets the desktop user open a controller; empty when
// none of udev's folders holds it.
std::string FindUdevRule(const std::function<bool(const std::string&)>& exists);

// Why a controller that is there cannot be used, and what to do about it.
// `rule` is what FindUdevRule found.
std::vector<std::string> CannotOpenText(const std::string& path, bool denied, const std::string& rule);
