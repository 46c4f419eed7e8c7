#pragma once

#include <string>
#include <string_view>

enum class LineEnds {
    kEscape,      // a name: one line whatever it holds
    kKeep,        // our own text of several lines
    kKeepTrailing // a trace report: its own line end kept, a name's inside escaped
};

// A name from the user or the system made safe to show on a terminal or in a
// box: control characters (C0, DEL, C1) and bytes that are not UTF-8 are shown
// as \n, \r, \t or \xNN, so a name can neither drive a terminal (retitle, clear,
// move the cursor) nor split a line. Other text, Chinese included, passes unchanged.
std::string Printable(std::string_view text, LineEnds lineEnds = LineEnds::kEscape);
