#include "tools/uhid/VirtualController.h"

#include "protocol/BootFrame.h"
#include "tools/uhid/ReplyDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

namespace {

using Report = std::vector<uint8_t>;

Report VersionRequest()
{
    Report report(1 + kFrameSize, 0);
    report[1] = 0x05;
    report[2] = 0x21;
    return report;
}
Report VersionRetry()
{
    return {0x00, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
}
Report Restart()
{
    BootFrame frame;
    frame.cmd = kCmdResetGamepad;
    Report report(1 + kFrameSize, 0);
    frame.Encode(report.data() + 1);
    return report;
}

// Hands the loop its host's reports one per poll, records what the loop does
// with the port, and stops the loop as a scenario's kill would once the host
// has nothing more to send (or the device is off the bus). Given a clock, each
// poll waits out its time on it, and the host listens a while for late replies.
class ScriptedPort : public VirtualPort {
public:
    explicit ScriptedPort(std::vector<Report> script, ManualClock* clock = nullptr)
        : m_script(std::move(script)), m_clock(clock)
    {
    }

    bool Plug(std::string&) override
    {
        m_events.push_back("plug");
        m_plugged = true;
        return true;
    }
    void Unplug() override
    {
        if (m_plugged) m_events.push_back("unplug");
        m_plugged = false;
    }
    bool Plugged() const override { return m_plugged; }
    bool Poll(int timeoutMs, const std::function<void(const uint8_t*, size_t)>& onOutput) override
    {
        if (m_clock) m_clock->SleepMs(static_cast<uint32_t>(timeoutMs));
        const bool listening = m_clock && m_clock->NowMs() < m_lastSentMs + kListenMs;
        if (!m_plugged || (m_next == m_script.size() && !listening)) {
            std::raise(SIGTERM);
            return true;
        }
        if (m_next == m_script.size()) return true;
        // The next report only once the last one is answered, as the program does.
        if (m_clock && m_replies.size() < m_next) return true;
        if (m_clock) m_lastSentMs = m_clock->NowMs();
        m_sentAt.push_back(m_clock ? m_clock->NowMs() : 0);
        const Report& report = m_script[m_next++];
        onOutput(report.data(), report.size());
        return true;
    }
    bool SendInput(const uint8_t*, size_t length) override
    {
        m_events.push_back(length == 64 ? "reply" : "short reply");
        m_replies.push_back(m_clock ? m_clock->NowMs() : 0);
        return true;
    }
    bool Restart(std::string&) override
    {
        m_events.push_back("restart");
        return true;
    }

    std::vector<std::string> m_events;
    std::vector<uint64_t> m_sentAt;  // when each report of the script went out
    std::vector<uint64_t> m_replies; // when each reply came

private:
    static constexpr uint64_t kListenMs = 5000;
    std::vector<Report> m_script;
    ManualClock* m_clock;
    uint64_t m_lastSentMs = 0;
    size_t m_next = 0;
    bool m_plugged = false;
};

VirtualOptions Options(std::vector<std::string> args)
{
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    VirtualOptions options;
    EXPECT_EQ(ParseVirtualOptions(static_cast<int>(argv.size()), argv.data(), options), "");
    return options;
}

struct LoopCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<Report> script;
    std::vector<std::string> events;
    int status;
};

void PrintTo(const LoopCase& c, std::ostream* os)
{
    *os << c.name;
}

class VirtualControllerLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(VirtualControllerLoop, DrivesThePort)
{
    const LoopCase& c = GetParam();
    ScriptedPort port(c.script);
    EXPECT_EQ(RunVirtualController(port, Options(c.args), "test"), c.status);
    EXPECT_EQ(port.m_events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualControllerLoop,
    ::testing::Values(
        LoopCase{"AnswersEveryReport",
                 {"--sim-pid=710E"},
                 {VersionRequest(), VersionRequest()},
                 {"plug", "reply", "reply", "unplug"},
                 0},
        // Identification asks until two replies agree, with retries between: each is answered.
        LoopCase{"AnswersEveryVersionRequestAndRetry",
                 {"--sim-pid=710C", "--sim-version=whole:5"},
                 {VersionRequest(), VersionRetry(), VersionRequest(), VersionRequest(), VersionRequest()},
                 {"plug", "reply", "reply", "reply", "reply", "reply", "unplug"},
                 0},
        // The unplug fault takes the device off its bus on the controller's own count.
        LoopCase{"UnplugsAfterTheCountedReport",
                 {"--sim-pid=710E", "--sim-fault=unplug=2"},
                 {VersionRequest(), VersionRequest(), VersionRequest()},
                 {"plug", "reply", "unplug"},
                 0},
        // The acknowledgement goes out before the controller leaves.
        LoopCase{"RestartsOnceTheAcknowledgementIsOut",
                 {"--sim-pid=710E", "--expect-restart=yes"},
                 {Restart()},
                 {"plug", "reply", "restart", "unplug"},
                 0},
        LoopCase{"AnUnsoundWireFailsTheRun",
                 {"--sim-pid=710E", "--expect-restart=no"},
                 {Restart()},
                 {"plug", "reply", "restart", "unplug"},
                 1}),
    [](const ::testing::TestParamInfo<LoopCase>& p) { return p.param.name; });

// Held-back replies reach the host late, within the bound, in order, and the
// restart still follows its own acknowledgement.
TEST(VirtualControllerLoop, HoldsRepliesBackWithinTheBound)
{
    std::vector<Report> script(20, VersionRequest());
    script.push_back(Restart());
    for (const uint32_t maxMs : {0u, 600u}) {
        ManualClock clock;
        ScriptedPort port(script, &clock);
        const VirtualOptions options = Options({"--sim-pid=710E", "--expect-restart=yes",
                                                "--reply-delay=" + std::to_string(maxMs), "--reply-delay-seed=7"});
        EXPECT_EQ(RunVirtualController(port, options, "test", clock), 0);
        std::vector<std::string> events{"plug"};
        events.insert(events.end(), script.size(), "reply");
        events.insert(events.end(), {"restart", "unplug"});
        EXPECT_EQ(port.m_events, events) << maxMs;
        ASSERT_EQ(port.m_replies.size(), port.m_sentAt.size());
        uint64_t longest = 0;
        for (size_t i = 0; i < port.m_replies.size(); ++i) {
            ASSERT_GE(port.m_replies[i], port.m_sentAt[i]);
            longest = std::max(longest, port.m_replies[i] - port.m_sentAt[i]);
        }
        // A poll's 10 ms may pass before a due reply goes out.
        EXPECT_LE(longest, maxMs + 10);
        if (maxMs > 0) {
            EXPECT_GT(longest, 200u) << "no reply later than one read's time-out";
        }
    }
}

TEST(ReplyDelay, DrawsOverTheWholeRangeAndKeepsTheOrder)
{
    ReplyDelay delay(600, 1);
    const uint8_t report[64] = {0x5A};
    std::vector<uint64_t> draws;
    for (uint64_t now = 0; now < 1000 * 1000; now += 1000) {
        delay.Hold(now, report, sizeof report, false);
        const std::optional<ReplyDelay::Held> held = delay.TakeDue(now + 1000);
        ASSERT_TRUE(held);
        draws.push_back(held->dueMs - now);
    }
    EXPECT_LE(*std::max_element(draws.begin(), draws.end()), 600u);
    EXPECT_GE(*std::max_element(draws.begin(), draws.end()), 550u);
    EXPECT_LE(*std::min_element(draws.begin(), draws.end()), 50u);
    const auto late = std::count_if(draws.begin(), draws.end(), [](uint64_t d) { return d > 200; });
    EXPECT_GT(late, 550);
    EXPECT_LT(late, 780);

    // Two replies held at once leave in order, the second never before the first,
    // and nothing leaves before its time.
    ReplyDelay ordered(600, 3);
    const uint8_t first[2] = {1, 0}, second[2] = {2, 1};
    ordered.Hold(0, first, sizeof first, false);
    ordered.Hold(0, second, sizeof second, true);
    const uint64_t firstDue = *ordered.DueInMs(0);
    if (firstDue > 0) {
        EXPECT_FALSE(ordered.TakeDue(firstDue - 1));
    }
    const std::optional<ReplyDelay::Held> a = ordered.TakeDue(firstDue);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->report, std::vector<uint8_t>(first, first + 2));
    EXPECT_FALSE(a->restartAfter);
    const std::optional<ReplyDelay::Held> b = ordered.TakeDue(1000);
    ASSERT_TRUE(b);
    EXPECT_GE(b->dueMs, a->dueMs);
    EXPECT_EQ(b->report, std::vector<uint8_t>(second, second + 2));
    EXPECT_TRUE(b->restartAfter);
    EXPECT_TRUE(ordered.Empty());
    EXPECT_FALSE(ordered.DueInMs(1000));
}

// With a share, about that share of the replies is held back; the rest leave at once.
TEST(ReplyDelay, HoldsBackOnlyTheShareAsked)
{
    const uint8_t report[64] = {};
    for (const uint32_t share : {0u, 25u, 100u}) {
        ReplyDelay delay(600, 5, share);
        int held = 0;
        for (uint64_t now = 0; now < 1000 * 1000; now += 1000) {
            delay.Hold(now, report, sizeof report, false);
            if (delay.TakeDue(now)) continue;
            ++held;
            ASSERT_TRUE(delay.TakeDue(now + 1000));
        }
        // A held reply's draw of 0 ms leaves at once too: a few in a thousand.
        EXPECT_GE(held, static_cast<int>(share * 10) * 9 / 10 - 5) << share;
        EXPECT_LE(held, static_cast<int>(share * 10) * 11 / 10) << share;
    }
}

struct ParseCase {
    std::vector<std::string> args;
    std::string error; // a prefix; "" when the line is accepted
};

TEST(VirtualOptions, ParsesOrExplains)
{
    const ParseCase cases[] = {
        {{"--sim-pid=710C", "--dump=/tmp/f.bin", "--expect-erases=0x3000", "--expect-restart=no",
          "--max-seconds=5"},
         ""},
        {{"--sim-pid=7100"}, "--sim-pid: expected 710C or 710E"},
        {{"--dump"}, "--dump needs =VALUE"},
        {{"dump=x"}, "unexpected argument dump=x"},
        {{"--expect-erases=page"}, "--expect-erases: expected none"},
        {{"--expect-restart=maybe"}, "--expect-restart: yes, no or confirmed"},
        {{"--expect-restart=confirmed"}, ""},
        {{"--max-seconds=0"}, "--max-seconds: a positive number"},
        {{"--udc=dummy_udc.0"}, "unknown option --udc=dummy_udc.0"},
        {{"--reply-delay=600", "--reply-delay-seed=12", "--reply-delay-share=20"}, ""},
        {{"--reply-delay-share=101"}, "--reply-delay-share: a percentage"},
        {{"--reply-delay=60001"}, "--reply-delay: the longest delay in ms"},
        {{"--reply-delay-seed=x"}, "--reply-delay-seed: a number"},
    };
    for (const ParseCase& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tool");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        VirtualOptions options;
        const std::string error = ParseVirtualOptions(static_cast<int>(argv.size()), argv.data(), options);
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.args[0];
        } else {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        }
    }
    // A transport's own option: taken, refused with its reason, or left unknown.
    const ExtraOption udc = [](std::string_view name, std::string_view value) -> std::optional<std::string> {
        if (name != "udc") return std::nullopt;
        return value.empty() ? "--udc: a name" : "";
    };
    for (const auto& [arg, error] : std::vector<std::pair<std::string, std::string>>{
             {"--udc=dummy_udc.1", ""}, {"--udc=", "--udc: a name"}, {"--port=1", "unknown option --port=1"}}) {
        std::string copy = arg;
        char tool[] = "tool";
        char* argv[] = {tool, copy.data()};
        VirtualOptions options;
        EXPECT_EQ(ParseVirtualOptions(2, argv, options, udc), error) << arg;
    }
    const VirtualOptions parsed = Options({"--sim-pid=710C", "--expect-erases=0x3000,0x4000", "--max-seconds=7"});
    EXPECT_EQ(parsed.sim.productId, 0x710C);
    EXPECT_EQ(parsed.expected.erases, (std::vector<uint32_t>{0x3000, 0x4000}));
    EXPECT_EQ(parsed.maxSeconds, 7u);
}

} // namespace
