#pragma once

#include <string>
#include <string_view>
#include <vector>

// The system's wide (UTF-16) texts and our UTF-8 ones.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// The process's arguments without the program name, as UTF-8.
std::vector<std::string> CommandLineArguments();
