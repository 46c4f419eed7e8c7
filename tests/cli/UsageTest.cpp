#include "CliFixture.h"

#include "base/ProgramVersion.h"
#include "cli/BuiltWith.h"

namespace {

class CliUsageTest : public CliFixture {};

TEST_F(CliUsageTest, HelpListsEveryExitCode)
{
    ASSERT_EQ(Run({"--help"}), 0);
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 129, 130, 143}) {
        EXPECT_TRUE(OutHas("\n  " + std::to_string(code) + " ")) << "exit code " << code << " undocumented";
    }
    EXPECT_TRUE(err.empty());
}

// Each system's help tells its own places for the log, and none of the other's.
TEST_F(CliUsageTest, HelpSaysWhereThisSystemKeepsTheLog)
{
    ASSERT_EQ(Run({"--help"}), 0);
    const std::vector<std::string> onLinux = {"$XDG_STATE_HOME/morvane-update/1.txt",
                                            "~/.local/state/morvane-update/1.txt", "/usr/bin"};
    const std::vector<std::string> onWindows = {"%LOCALAPPDATA%\\morvane-update\\1.txt", "Program Files",
                                              "ProgramData"};
#ifdef _WIN32
    const auto& ours = onWindows;
    const auto& theirs = onLinux;
#else
    const auto& ours = onLinux;
    const auto& theirs = onWindows;
#endif
    EXPECT_TRUE(OutHas("beside this program"));
    for (const std::string& text : ours) EXPECT_TRUE(OutHas(text)) << text << " missing:\n" << out;
    for (const std::string& text : theirs) EXPECT_FALSE(OutHas(text)) << text << " is the other system's";
}

TEST_F(CliUsageTest, VersionNeedsNoCommand)
{
    ASSERT_EQ(Run({"--version"}), 0);
    EXPECT_EQ(out.rfind(std::string("morvane-update ") + ProgramVersion() + "\n", 0), 0u) << out;
    for (const std::string& library : BuiltWith()) EXPECT_TRUE(OutHas("\nbuilt with " + library + "\n")) << out;
    EXPECT_TRUE(err.empty());
}

struct BadLine {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

// The name alone, so the test's name is the same in every build.
void PrintTo(const BadLine& c, std::ostream* os)
{
    *os << c.name;
}

class BadLineTest : public CliFixture, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadLineTest, IsAUsageError)
{
    bus->AddController(kPath0, 0x710C);
    EXPECT_EQ(Run(GetParam().args), 2);
    EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
    EXPECT_NE(err.find("--help"), std::string::npos);
    EXPECT_TRUE(out.empty()) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BadLineTest,
    ::testing::Values(BadLine{"NoCommand", {}, "no command"},
                      BadLine{"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
                      BadLine{"UnknownOption", {"list", "--bogus"}, "unknown option --bogus"},
                      BadLine{"UnknownShortOption", {"-x", "list"}, "unknown option -x"},
                      BadLine{"FileMissing", {"flash", "--yes"}, "flash needs a firmware FILE"},
                      BadLine{"ExtraArgument", {"info", "a.dat", "b.dat"}, "unexpected argument 'b.dat'"},
                      BadLine{"ListTakesNoFile", {"list", "a.dat"}, "unexpected argument 'a.dat'"},
                      BadLine{"DeviceWithoutPath", {"list", "--device"}, "--device needs a value"},
                      BadLine{"FlagWithValue", {"list", "--trace=1"}, "--trace takes no value"},
                      BadLine{"WaitNotANumber", {"list", "--wait=soon"}, "--wait=SECONDS"},
                      BadLine{"SimOptionAlone", {"list", "--sim-pid=710C"}, "need --simulate"},
                      BadLine{"SimPidUnknown", {"list", "--simulate", "--sim-pid=7110"}, "expected 710C or 710E"},
                      BadLine{"SimFaultUnknown", {"list", "--simulate", "--sim-fault=explode"}, "unknown fault"},
                      BadLine{"SimFaultWithoutAmount", {"list", "--simulate", "--sim-fault=stall"}, "needs =N"},
                      BadLine{"SimFaultExtraAmount", {"list", "--simulate", "--sim-fault=no-stick=2"},
                              "takes no value"},
                      BadLine{"SimBetaEven", {"list", "--simulate", "--sim-version=whole:5,beta=2"}, "odd"},
                      BadLine{"SimVersionTooBig", {"list", "--simulate", "--sim-version=256"}, "0 to 255"},
                      BadLine{"SimCountZero", {"list", "--simulate", "--sim-count=0"}, "from 1 to 16"},
                      BadLine{"SimFaultBeyondTheBus", {"list", "--simulate", "--sim-fault=stall=5@16"}, "below 16"},
                      BadLine{"AllForList", {"list", "--all"}, "--all is for flash and compare"},
                      BadLine{"AllForInfo", {"info", "--all", "a.dat"}, "--all is for flash and compare"},
                      BadLine{"AllWithDevice", {"flash", "--all", "--device=/dev/hidraw0", "a.dat"},
                              "--all and --device exclude each other"}),
    [](const ::testing::TestParamInfo<BadLine>& p) { return p.param.name; });

} // namespace
