#pragma once

#include <string>
#include <vector>

// The libraries this build of the command line talks to controllers through,
// each with its version, for --version.
std::vector<std::string> BuiltWith();
