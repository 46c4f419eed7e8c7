#include "CliFixture.h"

#include "support/LogBytes.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class CliUpdateLogTest : public CliFixture {
protected:
    std::string Contents(const fs::path& path) const
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// flash names where the log went: beside a portable copy, in the state folder
// for an installed program, and says so when there was none.
TEST_F(CliUpdateLogTest, FlashNamesTheLogsPath)
{
    bus->AddController(kPath0, 0x710C);
    const fs::path beside = dir.Path() / "1.txt";
    const fs::path state = dir.Path() / "state" / "morvane-update" / "1.txt";
    const struct {
        const char* name;
        std::string exe;
        std::string stateFolder;
        std::string says;
        fs::path log; // empty: none anywhere
    } cases[] = {
        {"portable copy", exePath, stateDir, "Update log: " + beside.string() + "\n", beside},
        {"installed", "/usr/bin/morvane-update", stateDir, "Update log: " + state.string() + "\n", state},
        {"nowhere to go", "/usr/bin/morvane-update", "", "No update log was kept (--trace says why).\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(beside, ignored);
        fs::remove_all(dir.Path() / "state", ignored);
        exePath = c.exe;
        stateDir = c.stateFolder;
        EXPECT_EQ(Run({"flash", "--yes", sample}), 0) << out;
        EXPECT_TRUE(OutHas("Updated successful!\n" + c.says)) << out;
        for (const fs::path& place : {beside, state}) {
            EXPECT_EQ(fs::exists(place), place == c.log) << place;
        }
        if (!c.log.empty()) {
            EXPECT_EQ(Contents(c.log), kMark + kOpening + kOpened + kReadCrc);
        }
    }
}

TEST_F(CliUpdateLogTest, HelpSaysWhereTheLogGoes)
{
    ASSERT_EQ(Run({"--help"}), 0);
    EXPECT_TRUE(OutHas("beside this program"));
    EXPECT_TRUE(OutHas("$XDG_STATE_HOME/morvane-update/1.txt"));
    EXPECT_TRUE(OutHas("~/.local/state/morvane-update/1.txt"));
}

} // namespace
