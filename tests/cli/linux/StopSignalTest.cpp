// The program itself, in a child process flashing a simulated controller: what
// SIGINT, SIGTERM, SIGHUP and a closed output pipe do to an update under way.
// Erases are made slow so a signal lands mid-update; every wait is bounded.
#include "samplefw/FirmwareBuilder.h"
#include "support/TempDir.h"
#include "support/linux/ProgramRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using program_run::ProgramRun;
using program_run::Stream;

// Its input is empty, or with `holdInput` a pipe that stays open and silent, as
// a terminal whose user has not answered yet.
std::array<Stream, 3> Streams(bool holdInput = false)
{
    return {holdInput ? Stream::kHeld : Stream::kNull, Stream::kCapture, Stream::kCapture};
}

// A copy of the program in a folder of the test's own, so its update log lies
// beside it and no other run's log is touched.
class StopSignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(MORVANE_CLI_EXE, program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
    }

    std::vector<std::string> Flash(uint32_t eraseDelayMs) const
    {
        return {program.string(), "flash", firmware, "--simulate", "--yes",
                "--sim-fault=slow-erase=" + std::to_string(eraseDelayMs), "--sim-flash", flashFile};
    }

    // The update log's last line, from UTF-16LE; the log is plain ASCII at its end.
    std::string LastLogLine() const
    {
        const std::vector<uint8_t> bytes = dir.Read("1.txt");
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i + 1] == 0 ? char(bytes[i]) : '?');
        const size_t end = text.rfind("\r\n");
        if (end == std::string::npos) return {};
        const size_t start = text.rfind("\r\n", end - 1);
        return text.substr(start == std::string::npos ? 0 : start + 2, end - (start == std::string::npos ? 0 : start + 2));
    }

    TempDir dir;
    const fs::path program = dir.Path() / "morvane-update";
    const std::vector<FirmwareSection> sections = SampleFirmwareSections();
    const std::string firmware = dir.Write("sample.dat", BuildFirmwareFile(sections));
    const std::string flashFile = (dir.Path() / "flash.bin").string();
};

TEST_F(StopSignalTest, SignalMidUpdateEndsItAsInterruptedWithTheSignalsExitCode)
{
    struct Case {
        int signal;
        int code;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(::strsignal(c.signal));
        ProgramRun child(Flash(400), Streams());
        ASSERT_TRUE(child.Started());
        // The first page is through: the update is under way.
        ASSERT_TRUE(child.WaitForText("\nprogress ")) << child.output;
        child.Signal(c.signal);
        const ProgramRun::Ending ending = child.Wait();
        ASSERT_TRUE(ending.ended) << child.output;
        EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
        EXPECT_EQ(ending.code, c.code) << child.output;
        EXPECT_NE(child.output.find("\nUpdated failed!\nCause: the update was interrupted before it finished.\n"),
                  std::string::npos)
            << child.output;
        EXPECT_EQ(child.output.find("Updated successful!"), std::string::npos);
        EXPECT_EQ(LastLogLine(), "Updated failed: the update was interrupted before it finished.");
    }
}

TEST_F(StopSignalTest, SigintAtTheQuestionCancelsAtOnce)
{
    ProgramRun child({program.string(), "flash", firmware, "--simulate", "--sim-flash", flashFile}, Streams(true));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("Proceed? [y/N] ")) << child.output;
    child.Signal(SIGINT);
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
    EXPECT_EQ(ending.code, 130) << child.output;
    EXPECT_NE(child.output.find("Cancelled. Nothing was written."), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(" 0 pages erased."), std::string::npos) << child.output;
}

TEST_F(StopSignalTest, SecondSigintEndsTheProgramAtOnce)
{
    // An erase long enough that the first stop cannot land before the second Ctrl+C.
    ProgramRun child(Flash(3000), Streams());
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("\nprogress ")) << child.output;
    // The line comes just before the next page's erase begins: let it begin.
    const timespec intoTheErase{0, 500 * 1000 * 1000};
    ::nanosleep(&intoTheErase, nullptr);
    child.Signal(SIGINT);
    // Two signals sent at once could arrive as one: the second follows the first's answer.
    ASSERT_TRUE(child.WaitForText("Stopping once the command under way is done")) << child.output;
    child.Signal(SIGINT);
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_TRUE(ending.signaled) << "exit code " << ending.code << "\n" << child.output;
    EXPECT_EQ(ending.code, SIGINT);
    EXPECT_EQ(child.output.find("Updated failed!"), std::string::npos) << child.output;
}

TEST_F(StopSignalTest, ClosedOutputDoesNotStopTheUpdate)
{
    ProgramRun child(Flash(50), Streams());
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("\n")) << child.output;
    // Every later line, the progress among them, goes to a pipe nobody reads.
    child.CloseOutput();
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended);
    EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code;
    EXPECT_EQ(ending.code, 0);
    const std::vector<uint8_t> flash = dir.Read("flash.bin");
    const auto holds = [&](uint32_t address, const std::vector<uint8_t>& image) {
        return address + image.size() <= flash.size() && std::equal(image.begin(), image.end(), flash.begin() + address);
    };
    EXPECT_TRUE(holds(0, sections[0].image));
    EXPECT_TRUE(holds(sections[1].header.load_addr, sections[1].image));
}

} // namespace
