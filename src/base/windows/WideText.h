#pragma once

#include <string>
#include <string_view>

// The system's wide (UTF-16) texts and our UTF-8 ones.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
