#include "cli/Console.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The flow repeats a position and puts the bar back to 0 after the restart;
// neither should show, and other output must start on a line of its own.
void Drive(Console& console)
{
    console.Progress(0);
    console.Progress(5);
    console.Progress(5);
    console.Progress(50);
    console.Line("box");
    console.Progress(100);
    console.Progress(0);
    console.Line("done");
}

TEST(CliConsoleTest, PlainLinesOnlyOnChange)
{
    std::ostringstream out;
    std::ostringstream err;
    Console console(out, err, false);
    Drive(console);
    EXPECT_EQ(out.str(), "progress 5%\nprogress 50%\nbox\nprogress 100%\ndone\n");
}

TEST(CliConsoleTest, BarRedrawnInPlaceOnATerminal)
{
    std::ostringstream out;
    std::ostringstream err;
    Console console(out, err, true);
    Drive(console);
    EXPECT_EQ(out.str(), "\r[##" + std::string(38, '-') + "]   5%" +
                             "\r[" + std::string(20, '#') + std::string(20, '-') + "]  50%\nbox\n" +
                             "\r[" + std::string(40, '#') + "] 100%\ndone\n");
}

} // namespace
