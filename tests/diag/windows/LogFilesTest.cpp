// Where the log goes on Windows, with the system's own folders.
#include "base/SystemFiles.h"
#include "diag/LogPlace.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path ProgramFiles()
{
    wchar_t path[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

// A program folder of its own under Program Files, removed with the test.
struct InstalledFolder {
    InstalledFolder() : path(ProgramFiles() / ("morvane-test-" + std::to_string(::GetCurrentProcessId())))
    {
        fs::create_directories(path);
    }
    ~InstalledFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

TEST(WindowsLogFiles, InstalledGoesToTheStateFolderPortableStaysBeside)
{
    TempDir dir;
    InstalledFolder installed;
    // The test may write there (Wine, or an administrator): the place decides, not the rights.
    ASSERT_TRUE(fs::is_directory(installed.path));
    const std::string state = (dir.Path() / "local").string();
    const struct {
        const char* name;
        fs::path exeFolder;
        std::string stateDir;
        fs::path log; // empty: none kept
    } cases[] = {
        {"portable copy", dir.Path() / "tools", state, dir.Path() / "tools" / "1.txt"},
        {"installed", installed.path, state, fs::path(state) / "morvane-update" / "1.txt"},
        {"installed, no state folder known", installed.path, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(c.exeFolder);
        std::string path;
        const int fd = CreateLogFile((c.exeFolder / "morvane-update.exe").string(), c.stateDir, path);
        if (c.log.empty()) {
            EXPECT_LT(fd, 0);
            EXPECT_EQ(path, "");
        } else {
            ASSERT_GE(fd, 0);
            CloseFile(fd);
            EXPECT_TRUE(fs::equivalent(fs::path(path), c.log)) << path;
        }
        // No probe file is left behind, nor a log beside an installed program.
        EXPECT_EQ(std::distance(fs::directory_iterator(installed.path), fs::directory_iterator()), 0);
    }
}

} // namespace
