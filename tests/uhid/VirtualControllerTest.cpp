#include "tools/uhid/VirtualController.h"

#include "protocol/BootFrame.h"

#include <gtest/gtest.h>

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
// has nothing more to send (or the device is off the bus).
class ScriptedPort : public VirtualPort {
public:
    explicit ScriptedPort(std::vector<Report> script) : m_script(std::move(script)) {}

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
    bool Poll(int, const std::function<void(const uint8_t*, size_t)>& onOutput) override
    {
        if (!m_plugged || m_next == m_script.size()) {
            std::raise(SIGTERM);
            return true;
        }
        const Report& report = m_script[m_next++];
        onOutput(report.data(), report.size());
        return true;
    }
    bool SendInput(const uint8_t*, size_t length) override
    {
        m_events.push_back(length == 64 ? "reply" : "short reply");
        return true;
    }
    bool Restart(std::string&) override
    {
        m_events.push_back("restart");
        return true;
    }

    std::vector<std::string> m_events;

private:
    std::vector<Report> m_script;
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
        {{"--expect-restart=maybe"}, "--expect-restart: yes or no"},
        {{"--max-seconds=0"}, "--max-seconds: a positive number"},
        {{"--udc=dummy_udc.0"}, "unknown option --udc=dummy_udc.0"},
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
