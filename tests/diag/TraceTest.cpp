/*
 * Checks what the trace functions hand to the process-wide sink, and where reports go when no sink
 * is set. The fixture installs a sink that collects reports in a vector and removes it afterwards,
 * so most checks compare whole strings. Reports on standard error are captured through gtest
 * instead, including those of two threads writing at once.
 */
#include "diag/Trace.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds the start of a report the way Trace does, for example "<this file>(12) : atlTraceGeneral
// - ". It works because __FILE__ here and at the Trace calls is the same file.
std::string Prefix(int line)
{
    return std::string(__FILE__) + "(" + std::to_string(line) + ") : atlTraceGeneral - ";
}

// The sink is process-wide, so every test leaves it as it found it.
class TraceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The report is a view, so it is copied into a string before the call returns. The sink
        // captures this and must be gone before the fixture is destroyed.
        SetTraceSink([this](std::string_view report) { m_reports.emplace_back(report); });
    }
    void TearDown() override { SetTraceSink({}); }

    std::vector<std::string> m_reports;
};

TEST_F(TraceTest, ReportCarriesCallersFileLineAndTextAsGiven)
{
    // __LINE__ and the call must share one source line; splitting them would make the expected
    // number wrong.
    const int line = __LINE__; Trace("读取版本\n");
    const int bareLine = __LINE__; Trace("no line end");

    ASSERT_EQ(m_reports.size(), 2u);
    EXPECT_EQ(m_reports[0], Prefix(line) + "读取版本\n");
    EXPECT_EQ(m_reports[1], Prefix(bareLine) + "no line end");
}

TEST_F(TraceTest, TextIsPrintfFormatted)
{
    const std::string longText(5000, 'x');
    const int line = __LINE__; Trace("%s=%d 0x%02X %5.1f %% %s|", "ver", -7, 0xAu, 2.5, longText.c_str());

    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0], Prefix(line) + "ver=-7 0x0A   2.5 % " + longText + "|");
}

TEST_F(TraceTest, DebugLinesCarryTheTextAlone)
{
    DebugLine("plain\n");
    DebugLineF("%s %d\n", "count", 3);
    // An empty text still produces a report of its own.
    DebugLineF("%s", "");

    ASSERT_EQ(m_reports.size(), 3u);
    EXPECT_EQ(m_reports[0], "plain\n");
    EXPECT_EQ(m_reports[1], "count 3\n");
    EXPECT_EQ(m_reports[2], "");
}

TEST_F(TraceTest, EmptySinkRestoresStandardErrorAndDiscardSilences)
{
    SetTraceSink({});
    testing::internal::CaptureStderr();
    const int line = __LINE__; Trace("to stderr %d\n", 1);
    DebugLine("debug\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Prefix(line) + "to stderr 1\n" + "debug\n");

    DiscardTrace();
    testing::internal::CaptureStderr();
    Trace("dropped\n");
    DebugLineF("dropped %d\n", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The fixture's collecting sink was replaced at the start, so nothing may have arrived there.
    EXPECT_TRUE(m_reports.empty());
}

// Long reports give a write split into pieces a real chance to interleave.
TEST(TraceThreadsTest, ReportsFromTwoThreadsNeverMix)
{
    constexpr int kPerThread = 300;
    const std::string bodyA(400, 'a');
    const std::string bodyB(400, 'b');
    // Each variable is written by one thread only and read after both joins, so neither needs a
    // lock.
    int lineA = 0;
    int lineB = 0;

    SetTraceSink({});
    testing::internal::CaptureStderr();
    std::thread first([&] {
        for (int i = 0; i < kPerThread; ++i) {
            lineA = __LINE__; Trace("%s %d\n", bodyA.c_str(), i);
        }
    });
    std::thread second([&] {
        for (int i = 0; i < kPerThread; ++i) {
            lineB = __LINE__; Trace("%s %d\n", bodyB.c_str(), i);
        }
    });
    first.join();
    second.join();
    const std::string captured = testing::internal::GetCapturedStderr();

    std::set<std::string> expected;
    for (int i = 0; i < kPerThread; ++i) {
        // Stored without the line end, because getline strips it below.
        expected.insert(Prefix(lineA) + bodyA + " " + std::to_string(i));
        expected.insert(Prefix(lineB) + bodyB + " " + std::to_string(i));
    }
    std::istringstream lines(captured);
    std::set<std::string> seen;
    for (std::string report; std::getline(lines, report);) {
        // A report broken up by the other thread matches none of the 600 expected lines.
        ASSERT_EQ(expected.count(report), 1u) << "mixed or unknown report: " << report.substr(0, 120);
        seen.insert(report);
    }
    // Equality also catches reports that were lost.
    EXPECT_EQ(seen, expected);
}

} // namespace
