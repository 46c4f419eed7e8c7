#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16 code units, low byte first. Malformed input becomes U+FFFD, so
// a broken text can never cut a log short.
std::string Utf8ToUtf16Le(std::string_view utf8);
