#pragma once

#include <cstdint>
#include <string>

// The texts the window shows that depend on the language. A file of its own,
// apart from windows.h, whose GetUserDefaultUILanguage has the same name as ours.
struct WindowTexts {
    std::string help;
    std::string success;
    std::string title;
    std::string closeWhileUpdating; // the question before closing mid-update
    std::string shutdownBlocked;    // why a shutdown waits while an update writes
};

WindowTexts TextsFor(uint16_t language);
