// The program itself, started with its standard descriptors closed, on a full
// disk or on a pipe whose reader has gone: what a service manager or a script
// may hand it. Every wait is bounded; a run that outlasts it is killed.
#include "samplefw/FirmwareBuilder.h"
#include "support/TempDir.h"
#include "support/linux/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using program_run::ProgramRun;
using program_run::Stream;
using program_run::kBoundMs;

// A copy of the program in a folder of the test's own, so its update log lies beside it.
class StandardStreamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(MORVANE_CLI_EXE, program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
    }

    std::vector<std::string> Command(std::vector<std::string> words) const
    {
        words.insert(words.begin(), program.string());
        for (const std::string& option : {std::string("--simulate"), "--sim-flash=" + flashFile}) {
            words.push_back(option);
        }
        return words;
    }

    bool FlashHoldsTheImages() const
    {
        const std::vector<uint8_t> flash = dir.Read("flash.bin");
        for (const size_t i : {size_t{0}, size_t{1}}) {
            const uint32_t address = sections[i].header.load_addr;
            const std::vector<uint8_t>& image = sections[i].image;
            if (address + image.size() > flash.size() ||
                !std::equal(image.begin(), image.end(), flash.begin() + address)) {
                return false;
            }
        }
        return true;
    }

    TempDir dir;
    const fs::path program = dir.Path() / "morvane-update";
    const std::vector<FirmwareSection> sections = SampleFirmwareSections();
    const std::string firmware = dir.Write("sample.dat", BuildFirmwareFile(sections));
    const std::string flashFile = (dir.Path() / "flash.bin").string();
};

// Started with standard input closed, the question finds no answer: a plain no,
// at once, and not a wait on the program's own descriptors.
TEST_F(StandardStreamsTest, ClosedInputAnswersTheQuestionNo)
{
    ProgramRun child(Command({"flash", firmware}), {Stream::kClosed, Stream::kCapture, Stream::kCapture});
    ASSERT_TRUE(child.Started());
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << "still waiting after " << kBoundMs << " ms\n" << child.output;
    EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
    EXPECT_EQ(ending.code, 5) << child.output;
    EXPECT_NE(child.output.find("Proceed? [y/N] \nCancelled. Nothing was written.\n"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find(" 0 pages erased."), std::string::npos) << child.output;
}

// A closed standard output or error is /dev/null while the program runs, never
// a pipe or file of its own that the words would go into.
TEST_F(StandardStreamsTest, ClosedOutputOrErrorIsNullWhileTheProgramRuns)
{
    const struct {
        const char* name;
        int closed;
        std::vector<std::string> command;
        std::array<Stream, 3> streams;
    } cases[] = {
        // With --json the question goes to standard error, and the document to /dev/null, which takes it.
        {"standard output", STDOUT_FILENO, {"flash", "--json", firmware},
         {Stream::kHeld, Stream::kClosed, Stream::kCapture}},
        {"standard error", STDERR_FILENO, {"flash", firmware}, {Stream::kHeld, Stream::kCapture, Stream::kClosed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun child(Command(c.command), c.streams);
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(child.WaitForText("Proceed? [y/N] ")) << child.output;
        EXPECT_EQ(child.DescriptorTarget(c.closed), "/dev/null");
        child.Type("n\n");
        const ProgramRun::Ending ending = child.Wait();
        ASSERT_TRUE(ending.ended) << child.output;
        EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
        EXPECT_EQ(ending.code, 5) << child.output;
        EXPECT_NE(child.output.find("Cancelled. Nothing was written."), std::string::npos) << child.output;
    }
}

// A --json document that cannot be written is an error of its own, said on
// standard error; the update it describes is done all the same.
TEST_F(StandardStreamsTest, JsonDocumentThatCannotBeWrittenIsExitTwelve)
{
    const struct {
        const char* name;
        std::vector<std::string> command;
        Stream output;
        const char* why;
    } cases[] = {
        {"list on a full disk", {"list", "--json"}, Stream::kFull, "No space left on device"},
        {"flash on a full disk", {"flash", "--json", "--yes", firmware}, Stream::kFull, "No space left on device"},
        {"list to a reader gone", {"list", "--json"}, Stream::kReaderGone, "Broken pipe"},
        {"flash to a reader gone", {"flash", "--json", "--yes", firmware}, Stream::kReaderGone, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(flashFile, ignored);
        ProgramRun child(Command(c.command), {Stream::kNull, c.output, Stream::kCapture});
        ASSERT_TRUE(child.Started());
        const ProgramRun::Ending ending = child.Wait();
        ASSERT_TRUE(ending.ended) << child.output;
        EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
        EXPECT_EQ(ending.code, 12) << child.output;
        EXPECT_NE(child.output.find(std::string("morvane-update: the JSON document could not be written to "
                                                "standard output: ") +
                                    c.why + ".\n"),
                  std::string::npos)
            << child.output;
        if (c.command[0] == "flash") {
            EXPECT_NE(child.output.find("Updated successful!"), std::string::npos) << child.output;
            EXPECT_TRUE(FlashHoldsTheImages());
        }
    }
}

// A station's lines that standard output does not take are records lost, as the
// journal's are: exit 12, said on standard error, and the session ends there. A
// station that missed it would run on, and the bound would end the test.
TEST_F(StandardStreamsTest, AStationsLinesThatCannotBeWrittenEndItWithExitTwelve)
{
    const struct {
        const char* name;
        bool json;
        Stream output;
        const char* why;
    } cases[] = {
        {"--json on a full disk", true, Stream::kFull, "No space left on device"},
        {"--json to a reader gone", true, Stream::kReaderGone, "Broken pipe"},
        {"plain lines on a full disk", false, Stream::kFull, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command{program.string(), "station", "--simulate", "--yes", "--sim-plug=p1@0"};
        if (c.json) command.push_back("--json");
        command.push_back(firmware);
        ProgramRun child(command, {Stream::kNull, c.output, Stream::kCapture});
        ASSERT_TRUE(child.Started());
        const ProgramRun::Ending ending = child.Wait();
        ASSERT_TRUE(ending.ended) << "the station ran on\n" << child.output;
        EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
        EXPECT_EQ(ending.code, 12) << child.output;
        EXPECT_NE(child.output.find(std::string("morvane-update: the station's lines could not be written to standard "
                                                "output: ") +
                                    c.why + ". No other visit began"),
                  std::string::npos)
            << child.output;
    }
}

} // namespace
