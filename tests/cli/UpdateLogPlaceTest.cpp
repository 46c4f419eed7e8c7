#include "CliFixture.h"

#include "support/BoundedChild.h"
#include "support/LogBytes.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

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

// A log the disk would not take (no byte of it may be written here, as on a full
// disk) is not named as if it held the update: the words say none was kept and
// the system's reason, and the document has no path.
TEST_F(CliUpdateLogTest, LogThatCannotBeWrittenIsNotNamed)
{
    const std::string why = std::strerror(EFBIG);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"flash", {"flash", "--yes", sample}, 0},
        {"flash --all", {"flash", "--all", "--yes", sample}, 0},
        {"flash --json", {"flash", "--json", "--yes", sample}, 0},
        {"flash, the file refused", {"flash", "--yes", dir.Write("empty.dat", {})}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(dir.Path() / "1.txt", ignored);
        const int result = RunInBoundedChild(20, [&] {
            bus = std::make_shared<sim::SimBackend>(clock);
            bus->AddController(kPath0, 0x710C);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{0, 0};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
            const int got = Run(c.args);
            const std::string words = c.args[1] == "--json" ? err : out;
            bool right = got == c.code &&
                         words.find("\nNo update log was kept (writing it failed: " + why + ").\n") != std::string::npos &&
                         words.find("Update log:") == std::string::npos;
            if (c.args[1] == "--json") right = right && nlohmann::json::parse(out)["updateLog"].is_null();
            if (right) return 0;
            std::fprintf(stderr, "exit %d\nout: %s\nerr: %s\n", got, out.c_str(), err.c_str());
            return 1;
        });
        EXPECT_EQ(result, 0);
        // It was made, and left empty: the disk took nothing.
        EXPECT_EQ(fs::file_size(dir.Path() / "1.txt", ignored), 0u);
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
