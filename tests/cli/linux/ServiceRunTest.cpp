// The program itself as systemd starts a station: NOTIFY_SOCKET names a socket
// of the test's own, and what the program tells there is read back; SIGTERM is
// the service manager's stop. Every wait is bounded.
#include "samplefw/FirmwareBuilder.h"
#include "support/TempDir.h"
#include "support/linux/DatagramSink.h"
#include "support/linux/ProgramRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using program_run::ProgramRun;
using program_run::Stream;

class ServiceRunTest : public ::testing::Test {
protected:
    ServiceRunTest()
    {
        // The child takes this environment: the service manager's, as systemd sets it.
        ::setenv("NOTIFY_SOCKET", notify.Path().c_str(), 1);
        ::setenv("WATCHDOG_USEC", "20000000", 1);
        ::unsetenv("WATCHDOG_PID"); // the watchdog is then meant for whichever process reads it
    }
    ~ServiceRunTest() override
    {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC"}) ::unsetenv(name);
    }

    // What the program told, in order, until `last` (or the bound).
    std::vector<std::string> ToldUntil(const std::string& last)
    {
        std::vector<std::string> told;
        while (told.empty() || told.back().rfind(last, 0) != 0) {
            auto next = notify.Next();
            if (!next) break;
            told.push_back(std::move(*next));
        }
        return told;
    }

    TempDir dir;
    DatagramSink notify{(dir.Path() / "notify").string()};
    const std::string firmware = dir.Write("sample.dat", BuildFirmwareFile(SampleFirmwareSections()));
};

TEST_F(ServiceRunTest, TheProgramTellsItsServiceManagerAsItRuns)
{
    ASSERT_TRUE(notify.Bound());
    ProgramRun child({MORVANE_CLI_EXE, "station", "--simulate", "--yes", "--count", "1", "--sim-plug=p1@0", firmware},
                     {Stream::kNull, Stream::kCapture, Stream::kCapture});
    ASSERT_TRUE(child.Started());
    const std::vector<std::string> told = ToldUntil("STOPPING=1");
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_EQ(ending.code, 0) << child.output;
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), "READY=1\nSTATUS=confirmed 0, current 0, returned 0, failed 0, in progress 0");
    EXPECT_NE(std::find(told.begin(), told.end(), "WATCHDOG=1"), told.end());
    EXPECT_NE(std::find(told.begin(), told.end(), "STATUS=confirmed 1, current 0, returned 0, failed 0, in progress 0"),
              told.end());
    EXPECT_EQ(told.back(), "STOPPING=1\nSTATUS=Stopped");
}

// systemctl stop: SIGTERM while a controller is written ends the visit
// interrupted and the station with 143, STOPPING told as the stop is seen.
TEST_F(ServiceRunTest, TheServiceManagersStopIsExit143)
{
    ASSERT_TRUE(notify.Bound());
    // Each erase 3 s late, within its bound: the visit is still being written when the stop comes.
    ProgramRun child({MORVANE_CLI_EXE, "station", "--simulate", "--yes", "--sim-plug=p1@0",
                      "--sim-fault=slow-erase=3000", firmware},
                     {Stream::kNull, Stream::kCapture, Stream::kCapture});
    ASSERT_TRUE(child.Started());
    const std::vector<std::string> running = ToldUntil("STATUS=confirmed 0, current 0, returned 0, failed 0, in progress 1");
    ASSERT_FALSE(running.empty());
    ASSERT_EQ(running.back(), "STATUS=confirmed 0, current 0, returned 0, failed 0, in progress 1");
    child.Signal(SIGTERM);
    const std::vector<std::string> told = ToldUntil("STOPPING=1");
    const ProgramRun::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_FALSE(ending.signaled);
    EXPECT_EQ(ending.code, 143) << child.output;
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "STOPPING=1\nSTATUS=Stopping once the visits under way have ended");
    EXPECT_NE(child.output.find("interrupted"), std::string::npos) << child.output;
}

} // namespace
