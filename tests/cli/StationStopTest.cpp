// A stop from outside ends a station with the code of what asked it, and a stop
// that comes once a controller is written and verified still restarts it.
#include "StationFixture.h"

#include "protocol/BootFrame.h"
#include "support/FileText.h"

#include <nlohmann/json.hpp>

#include <fstream>

namespace {

class StationStopTest : public StationFixture {
protected:
    std::vector<nlohmann::json> Lines() const
    {
        std::vector<nlohmann::json> lines;
        for (const std::string& line : JournalLines()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
        return lines;
    }
};

// Mid-write: the visit is interrupted, and the exit code names the request.
TEST_F(StationStopTest, AStopMidWriteGivesTheRequestsExitCode)
{
    const struct {
        StopRequest request;
        int code;
    } cases[] = {
        {StopRequest::kInterrupt, 130},
        {StopRequest::kTerminate, 143},
        {StopRequest::kHangUp, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        stop = StopRequest::kNone;
        std::filesystem::remove(journal);
        bus = std::make_shared<sim::SimBackend>(clock);
        sim::SimController& a = Plug("/dev/hidraw-a", "p1");
        a.BeforeFrameOf(kCmdEraseFlash, [this, &a, &c] { a.AtReport(20, [this, &c] { stop = c.request; }); });
        EXPECT_EQ(Run({"station", "--yes", "--journal", journal, sample}), c.code) << out << err;
        const std::vector<nlohmann::json> lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["verdict"], "interrupted");
        EXPECT_EQ(a.RestartCount(), 0);
    }
}

// In the wait before the restart every page is written and verified: the
// restart still goes out, so the controller is not left in its boot loader; its
// return is not waited for, and the visit is interrupted with that cause.
TEST_F(StationStopTest, AStopInTheWaitBeforeTheRestartStillRestarts)
{
    sim::SimController& a = Plug("/dev/hidraw-a", "p1");
    uint64_t stoppedAt = 0;
    a.BeforeFrameOf(kCmdSetImageInfo, [this, &stoppedAt] {
        clock.At(clock.NowMs() + 1000, [this, &stoppedAt] {
            stoppedAt = clock.NowMs();
            stop = StopRequest::kTerminate;
        });
    });
    EXPECT_EQ(Run({"station", "--yes", "--journal", journal, sample}), 143) << out << err;
    ASSERT_GT(stoppedAt, 0u);
    const auto frames = a.Frames();
    const auto times = a.FrameTimesMs();
    ASSERT_FALSE(frames.empty());
    ASSERT_EQ(DecodeFrame(frames.back()).code, kCmdResetGamepad);
    EXPECT_LE(stoppedAt, times.back()) << "the stop came after the restart";
    EXPECT_EQ(a.RestartCount(), 1);
    const std::vector<nlohmann::json> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["verdict"], "interrupted");
    EXPECT_EQ(lines[0]["cause"], "stopped as it restarted");
    EXPECT_EQ(lines[0]["pagesVerified"], lines[0]["pagesWritten"]);
    EXPECT_NE(err.find("one already verified still restarts its controller"), std::string::npos) << err;
}

} // namespace
