/*
 * Checks what ParseGuiArgs makes of the window program's arguments: flags, early stops, errors,
 * and the simulation settings it passes on.
 */
#include "app/args/GuiArgs.h"

#include <gtest/gtest.h>

namespace {

// Parsing goes left to right and keeps what it read before an error: --simulate --bogus still has
// simulate set. --help and --version end it, so the bogus word after them gives no error. The
// usage goes with an unknown option or a missing value, not with a value that is malformed.
TEST(GuiArgs, OptionsOfTheWindow)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool simulate;
        bool trace;
        bool help;
        bool version;
        std::string error; // "*": any message of the sim options' own
        bool showUsage;
    };
    const Case cases[] = {
        {"none", {}, false, false, false, false, "", false},
        {"simulate and trace", {"--simulate", "--trace"}, true, true, false, false, "", false},
        {"help stops at once", {"--help", "--bogus"}, false, false, true, false, "", false},
        {"short help", {"-h"}, false, false, true, false, "", false},
        {"version stops at once", {"--version", "--bogus"}, false, false, false, true, "", false},
        {"unknown option", {"--simulate", "--bogus"}, true, false, false, false, "unknown option --bogus", true},
        {"a sim option needs its value", {"--sim-fault"}, false, false, false, false, "unknown option --sim-fault", true},
        {"a bad sim value says why, without the usage", {"--sim-erase-unit=x"}, false, false, false, false, "*", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GuiArgs parsed = ParseGuiArgs(c.args);
        EXPECT_EQ(parsed.simulate, c.simulate);
        EXPECT_EQ(parsed.trace, c.trace);
        EXPECT_EQ(parsed.help, c.help);
        EXPECT_EQ(parsed.version, c.version);
        EXPECT_EQ(parsed.showUsage, c.showUsage);
        // The wording belongs to the simulation options' parser, so only its presence is checked.
        if (c.error == "*") {
            EXPECT_FALSE(parsed.error.empty());
        } else {
            EXPECT_EQ(parsed.error, c.error);
        }
    }
}

TEST(GuiArgs, SimOptionsReachTheSimulatedController)
{
    const GuiArgs parsed = ParseGuiArgs({"--simulate", "--sim-erase-unit=2048", "--sim-fault=no-stick"});
    EXPECT_TRUE(parsed.error.empty()) << parsed.error;
    EXPECT_EQ(parsed.sim.layout.eraseUnitSize, 2048u);
    // Fatal on a mismatch, because the next line indexes the first fault.
    ASSERT_EQ(parsed.sim.faults.size(), 1u);
    EXPECT_EQ(parsed.sim.faults[0].kind, SimFaultKind::kNoStick);
}

} // namespace
