/*
 * Checks that control bytes in names and arguments reach the terminal spelled out, as \x1B or \n,
 * instead of acting on it. The first two tests call ForTerminal directly, by default, with kKeep
 * and with kKeepTrailing. The last one runs whole commands and searches the captured out and err,
 * so a message that prints a name unescaped fails there.
 */
#include "CliFixture.h"

#include "cli/TerminalText.h"

namespace {

TEST(TerminalTextTest, EscapesWhatCouldDriveTheTerminal)
{
    // `out` is the default result and `kept` the one under kKeep; they differ only in the line-end
    // row, where \n and \r pass but the tab is still escaped. Malformed UTF-8 is escaped byte by
    // byte. Valid characters beyond ASCII pass whole, except U+0080 to U+009F: C2 9F is escaped,
    // C2 A0 is not. Some literals are split after a hex escape because \x07b would be read as one
    // escape.
    const struct {
        const char* name;
        std::string in;
        std::string out;
        std::string kept; // with line ends kept
    } cases[] = {
        {"plain path", "/tmp/fw-1.dat", "/tmp/fw-1.dat", "/tmp/fw-1.dat"},
        {"Chinese and accents", "固件/é.dat", "固件/é.dat", "固件/é.dat"},
        {"title escape", "a\x1B]0;pwned\x07" "b", "a\\x1B]0;pwned\\x07b", "a\\x1B]0;pwned\\x07b"},
        {"clear screen", "\x1B[2J", "\\x1B[2J", "\\x1B[2J"},
        {"line ends and tab", "a\nb\r\tc", "a\\nb\\r\\tc", "a\nb\r\\tc"},
        {"NUL and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F", "a\\x00b\\x7F"},
        {"C1 control CSI", "a\xC2\x9B" "2J", "a\\xC2\\x9B2J", "a\\xC2\\x9B2J"},
        {"C1 edges", "\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0", "\\xC2\\x80\\xC2\\x9F\xC2\xA0"},
        {"raw 8-bit CSI", "a\x9B" "b", "a\\x9Bb", "a\\x9Bb"},
        {"Latin-1 name", "caf\xE9.dat", "caf\\xE9.dat", "caf\\xE9.dat"},
        {"cut-short sequence at the end", "x\xE6\x89", "x\\xE6\\x89", "x\\xE6\\x89"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ForTerminal(c.in), c.out);
        EXPECT_EQ(ForTerminal(c.in, LineEnds::kKeep), c.kept);
    }
}

// Only a line end that closes the text survives: the final \r\n is kept while the \n after "a" is
// escaped. Text without one gets none added.
TEST(TerminalTextTest, TraceReportKeepsOnlyItsOwnLineEnd)
{
    EXPECT_EQ(ForTerminal("log: a\nb\x1B.txt\r\n", LineEnds::kKeepTrailing), "log: a\\nb\\x1B.txt\r\n");
    EXPECT_EQ(ForTerminal("0A ", LineEnds::kKeepTrailing), "0A ");
    EXPECT_EQ(ForTerminal("\n", LineEnds::kKeepTrailing), "\n");
    EXPECT_EQ(ForTerminal("", LineEnds::kKeepTrailing), "");
}

#ifndef _WIN32 // Windows allows no control characters in file names
// Every place the command line echoes a name: what it prints holds no control
// character but its own line ends, and shows the name escaped.
class CliEchoTest : public CliFixture {
protected:
    static bool OnlyLineEnds(const std::string& text)
    {
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // count as below 0x20.
        return std::none_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\n') || byte == 0x7F;
        });
    }
};

TEST_F(CliEchoTest, NamesAreEscapedWhereverTheyAreShown)
{
    // Holds no slash, so it can serve as a single path component as well as a command or an
    // option.
    const std::string hostile = "fw\x1B]0;owned\x07\nsecond line\x1B[2J.dat";
    const std::string shown = "fw\\x1B]0;owned\\x07\\nsecond line\\x1B[2J.dat";
    const std::string stored = WriteFile(hostile, BuildFirmwareFile(sections));
    const std::string missing = (dir.Path() / hostile).string() + ".gone";
    bus->AddController(kPath0, 0x710C);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {"info of the file", {"info", stored}, 0, "File: " + (dir.Path() / shown).string() + " ("},
        {"info of a missing file", {"info", missing}, 7,
         "Cannot read the firmware file " + (dir.Path() / shown).string()},
        {"flash of a missing file", {"flash", "--yes", missing}, 7, (dir.Path() / shown).string() + ".gone"},
        {"unknown command", {hostile}, 2, "unknown command '" + shown + "'"},
        {"extra argument", {"list", hostile}, 2, "unexpected argument '" + shown + "'"},
        {"unknown option", {"list", "--" + hostile}, 2, "unknown option --" + shown},
        {"device filter", {"list", "--device", hostile}, 1, "No controller found at " + shown + "."},
        {"simulator fault", {"list", "--simulate", "--sim-fault=" + hostile}, 2, "unknown fault '" + shown + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.args), c.code) << out << err;
        EXPECT_TRUE(OnlyLineEnds(out)) << out;
        EXPECT_TRUE(OnlyLineEnds(err)) << err;
        // Both streams are searched together, since the table does not say which one carries the
        // message.
        EXPECT_NE((out + err).find(c.says), std::string::npos) << out << err;
    }

    // A trace line names the log refused in the program's folder.
    const std::filesystem::path folder = dir.Path() / (hostile + "-bin");
    std::filesystem::create_directory(folder);
    // The link sits where the log would go, beside exePath as set below. The log is refused, yet
    // the flash still ends with 0.
    std::filesystem::create_symlink("elsewhere", folder / "1.txt");
    exePath = (folder / "morvane-update").string();
    EXPECT_EQ(Run({"flash", "--yes", "--trace", sample}), 0) << out << err;
    EXPECT_TRUE(OnlyLineEnds(err)) << err;
    EXPECT_NE(err.find("update log not kept: " + (dir.Path() / shown).string() + "-bin/1.txt is a symbolic link\n"),
              std::string::npos)
        << err;
}

#endif

} // namespace
