// What the journal's open refuses on Linux, by its own check: a FIFO and a device
// are no place for records, and a journal another station holds is not shared.
#include "CliFixture.h"

#include "cli/StationJournal.h"
#include "support/FileText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class StationJournalFileTest : public CliFixture {
protected:
    const std::string journal = (dir.Path() / "journal.jsonl").string();
};

TEST_F(StationJournalFileTest, OnlyARegularFileNoOneElseHoldsIsAJournal)
{
    const std::string fifo = (dir.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ::WriteFile(journal, "{\"earlier\":true}\n");
    const int holder = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const struct {
        const char* name;
        std::string path;
        std::string why;
    } cases[] = {
        // A FIFO with no reader would block a writer; one with a reader would take lines to nowhere.
        {"a FIFO", fifo, "not a regular file"},
        {"a device", "/dev/null", "not a regular file"},
        {"held by another station", journal, "another program (another station?) has it open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The open's own check, not a station's look before it.
            Journal direct;
            std::string error;
            EXPECT_FALSE(direct.Open(c.path, error));
            EXPECT_EQ(error, c.why);
        }
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& controller = bus->AddController("/dev/hidraw-a", 0x710C);
        bus->SetPort("/dev/hidraw-a", "p1");
        EXPECT_EQ(Run({"station", "--yes", "--count", "1", "--journal", c.path, sample}), 13) << out << err;
        EXPECT_NE(err.find("cannot open the journal " + c.path + ": " + c.why), std::string::npos) << err;
        EXPECT_TRUE(controller.Frames().empty());
        EXPECT_EQ(bus->OpenCount("/dev/hidraw-a"), 0);
    }
    ::close(holder);
    EXPECT_EQ(ReadFile(journal), "{\"earlier\":true}\n");
    struct stat info{};
    ASSERT_EQ(::stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

} // namespace
