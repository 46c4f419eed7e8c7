#pragma once

#include "base/PrintableText.h"

// The command line's name for the escaping every name it prints goes through.
inline std::string ForTerminal(std::string_view text, LineEnds lineEnds = LineEnds::kEscape)
{
    return Printable(text, lineEnds);
}
