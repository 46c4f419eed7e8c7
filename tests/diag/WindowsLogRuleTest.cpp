// The Windows rule for the log's place, as plain strings: it runs on every system.
#include "diag/LogPlace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One root ends in a separator and the others don't, so the comparison has to cope with both
// forms.
const std::vector<std::string> kSystem = {"C:\\Program Files", "C:\\Program Files (x86)\\", "C:\\Windows",
                                          "C:\\ProgramData"};

// Case and kind of separator don't matter: "c:/PROGRAM FILES/Morvane" counts as inside "C:\Program
// Files". Whole names do, so "C:\Program Files Tools\M" is outside.
TEST(WindowsLogRule, BesideOnlyAWritableFolderOutsideTheSystemsOwn)
{
    const struct {
        const char* name;
        // The owner is 0 in each case, and the rule takes no user to compare it with. Path,
        // presence and write access decide here.
        FolderFacts folder;
        bool beside;
    } cases[] = {
        {"portable copy in Downloads", {"C:\\Users\\ann\\Downloads", true, 0, true}, true},
        {"installed", {"C:\\Program Files\\Morvane", true, 0, true}, false},
        {"installed, other case and separator", {"c:/PROGRAM FILES/Morvane", true, 0, true}, false},
        {"32-bit programs, root given with a trailing separator", {"C:\\Program Files (x86)\\M", true, 0, true},
         false},
        {"the Windows folder itself", {"C:\\Windows", true, 0, true}, false},
        {"shared data", {"C:\\ProgramData\\Morvane", true, 0, true}, false},
        {"a name that only starts like Program Files", {"C:\\Program Files Tools\\M", true, 0, true}, true},
        {"a folder the user cannot write", {"D:\\Shared\\Tools", true, 0, false}, false},
        {"folder not found", {"C:\\Users\\ann\\gone", false, 0, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogBelongsBesideOnWindows(c.folder, kSystem), c.beside);
    }
}

} // namespace
