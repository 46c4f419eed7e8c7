/*
 * Covers the life of one log file, from opening through writing to closing, and the UTF-8 to
 * UTF-16 conversion on its own. The log tests steer the log's place through m_exe, drive an
 * UpdateLog, and then compare the file's raw bytes or probe its lock from outside. Opening empties
 * the file, writes the mark and takes a lock that lasts until the log is closed, reopened or
 * destroyed. The conversion tests compare little-endian bytes for valid text and count on
 * replacement characters for malformed text.
 */
#include "diag/UpdateLog.h"
#include "diag/Utf16.h"

#include "support/LogBytes.h"
#include "support/FileText.h"
#include "support/LogFolderTest.h"
#include "support/SystemProbe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sets no state folder of its own. The cases below with an unusable program folder expect no log
// at all, so they rely on there being nothing to fall back to.
class UpdateLogTest : public LogFolderTest {
protected:
    UpdateLogTest() : LogFolderTest("morvane_updatelog_") {}
};

TEST_F(UpdateLogTest, LogIsNamedOneTxtInTheExecutablesDirectory)
{
    // A folder below m_dir, so that a log put at the fixture's usual place would be noticed by the
    // last check.
    const fs::path binDir = m_dir / "opt" / "tools";
    fs::create_directories(binDir);
    m_exe = (binDir / "flasher").string();

    UpdateLog log(Provider(), State());
    log.OpenUpdateLog();

    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(log.Path(), (binDir / "1.txt").string());
    EXPECT_TRUE(fs::exists(binDir / "1.txt"));
    EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(UpdateLogTest, EachOutcomeLeavesExactlyItsBytes)
{
    const struct {
        const char* name;
        std::vector<const char*> texts;
        std::string bytes;
    } cases[] = {
        {"opening only", {"打开文件\r\n"}, kMark + kOpening},
        {"mismatch", {"打开文件\r\n", "打开文件成功\r\n", "文件不匹配"}, kMark + kOpening + kOpened + kMismatch},
        {"reading crc", {"打开文件\r\n", "打开文件成功\r\n", "读取crc\r\n"}, kMark + kOpening + kOpened + kReadCrc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Leaving this scope closes the log before its bytes are compared.
            UpdateLog log(Provider(), State());
            log.OpenUpdateLog();
            ASSERT_TRUE(log.IsOpen());
            for (const char* text : c.texts) log.LogLine(text);
        }
        EXPECT_EQ(ReadFile(LogFile()), c.bytes);
    }
}

TEST_F(UpdateLogTest, OpeningReplacesAnExistingLog)
{
    // The old content is longer than anything written here, so an opening that overwrote without
    // emptying would leave a tail of z's.
    WriteFile(LogFile(), std::string(100, 'z'));

    UpdateLog log(Provider(), State());
    log.OpenUpdateLog();
    log.Close();
    EXPECT_EQ(ReadFile(LogFile()), kMark);

    WriteFile(LogFile(), std::string(100, 'z'));
    log.OpenUpdateLog();
    log.LogLine("打开文件\r\n");
    log.Close();
    EXPECT_EQ(ReadFile(LogFile()), kMark + kOpening);
}

TEST_F(UpdateLogTest, SecondSelectionClosesTheFirstAndKeepsOnlyItsOwnTexts)
{
    UpdateLog log(Provider(), State());
    log.OpenUpdateLog();
    log.LogLine("打开文件\r\n");
    log.LogLine("打开文件成功\r\n");
    log.LogLine("文件不匹配");

    // There is no Close() before this on purpose: opening again has to close the first file and
    // release its lock by itself. Otherwise the log's own lock could refuse the second opening.
    log.OpenUpdateLog();
    ASSERT_TRUE(log.IsOpen());
    log.LogLine("打开文件\r\n");
    log.Close();

    EXPECT_EQ(ReadFile(LogFile()), kMark + kOpening);
    EXPECT_TRUE(CanLock(LogFile())) << "the first selection's descriptor still holds the lock";
}

TEST_F(UpdateLogTest, LockIsHeldWhileOpenAndReleasedByCloseOrDestruction)
{
    {
        UpdateLog log(Provider(), State());
        log.OpenUpdateLog();
        ASSERT_TRUE(log.IsOpen());
        EXPECT_FALSE(CanLock(LogFile()));

        log.Close();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_TRUE(CanLock(LogFile()));

        // Left open, so that the release checked after the scope can only come from the
        // destructor.
        log.OpenUpdateLog();
        EXPECT_FALSE(CanLock(LogFile()));
    }
    EXPECT_TRUE(CanLock(LogFile()));
}

TEST_F(UpdateLogTest, LogLockedByAnotherOpenerIsLeftIntact)
{
    const std::string theirs = "another instance's log";
    WriteFile(LogFile(), theirs);
    UpdateLog log(Provider(), State());
    {
        // The other opener's lock is taken before the log opens. For its text to survive, the lock
        // has to be tried before the file is emptied; emptying it on open would destroy a log
        // still in use.
        HeldLock other(LogFile());
        ASSERT_TRUE(other.Locked());

        log.OpenUpdateLog();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_NO_THROW(log.LogLine("打开文件\r\n"));
        log.Close();
        EXPECT_EQ(ReadFile(LogFile()), theirs);
    }
    // The lock ended with the scope, and the same object can now open: an earlier refusal doesn't
    // stick.
    log.OpenUpdateLog();
    EXPECT_TRUE(log.IsOpen());
}

TEST_F(UpdateLogTest, UncreatableLogRecordsNothing)
{
    WriteFile(m_dir / "plain", "a regular file, not a directory");
    const struct {
        const char* name;
        fs::path exe;
    } cases[] = {
        {"missing directory", m_dir / "missing" / "flasher"},
        {"parent is a regular file", m_dir / "plain" / "flasher"},
        {"executable path unknown", fs::path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_exe = c.exe.string();
        UpdateLog log(Provider(), State());
        EXPECT_NO_THROW(log.OpenUpdateLog());
        EXPECT_FALSE(log.IsOpen());
        EXPECT_NO_THROW(log.LogLine("打开文件\r\n"));
        EXPECT_NO_THROW(log.Close());
        // For the empty path this checks a relative "1.txt", the same file as the next line.
        EXPECT_FALSE(fs::exists(c.exe.parent_path() / "1.txt"));
        EXPECT_FALSE(fs::exists("1.txt")); // never the current directory instead
    }
    EXPECT_EQ(ReadFile(m_dir / "plain"), "a regular file, not a directory");
}

TEST_F(UpdateLogTest, FailedReopeningStillClosesTheEarlierLog)
{
    UpdateLog log(Provider(), State());
    log.OpenUpdateLog();
    log.LogLine("打开文件\r\n");

    // Changed after the log was built. The second opening fails only because the executable's path
    // is asked for anew each time.
    m_exe = (m_dir / "missing" / "flasher").string();
    log.OpenUpdateLog();
    EXPECT_FALSE(log.IsOpen());
    log.LogLine("打开文件成功\r\n");

    // The log object is still alive here, so the free lock shows that the failed opening closed
    // the earlier file. The text logged after it went nowhere.
    EXPECT_EQ(ReadFile(LogFile()), kMark + kOpening);
    EXPECT_TRUE(CanLock(LogFile()));
}

TEST(RunningExecutablePathTest, NamesThisVeryExecutable)
{
    const std::string exe = RunningExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::path(exe).is_absolute());
    EXPECT_TRUE(fs::is_regular_file(exe));
    // stem() drops an extension, so the name matches with or without ".exe".
    EXPECT_EQ(fs::path(exe).stem(), "diag_tests");
}

// Joins byte pairs, low byte first: 0x53 0x62 becomes 0x6253. An odd last byte is dropped.
std::vector<uint16_t> Units(const std::string& le)
{
    std::vector<uint16_t> units;
    for (size_t i = 0; i + 1 < le.size(); i += 2) {
        // The casts to uint8_t keep a negative char from spreading sign bits into the upper half
        // of the unit.
        units.push_back(static_cast<uint16_t>(static_cast<uint8_t>(le[i]) | static_cast<uint8_t>(le[i + 1]) << 8));
    }
    return units;
}

// Characters beyond U+FFFF become two units. For U+1F600, subtracting 0x10000 leaves 0xF600; its
// upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00, stored as 3D D8 00 DE.
// The embedded NUL case shows that the length counts, not a terminator.
TEST(Utf8ToUtf16LeTest, ConvertsEachPlaneToItsCodeUnits)
{
    const struct {
        std::string utf8;
        std::string utf16le;
    } cases[] = {
        {"", ""},
        {"crc", Bytes({0x63, 0x00, 0x72, 0x00, 0x63, 0x00})},
        {std::string("a\0b", 3), Bytes({0x61, 0x00, 0x00, 0x00, 0x62, 0x00})},
        {"\xC3\xA9", Bytes({0xE9, 0x00})},                          // U+00E9
        {"\xE6\x89\x93", Bytes({0x53, 0x62})},                      // U+6253
        {"\xEF\xBF\xBD", Bytes({0xFD, 0xFF})},                      // U+FFFD itself
        {"\xF0\x90\x80\x80", Bytes({0x00, 0xD8, 0x00, 0xDC})},      // U+10000
        {"\xF0\x9F\x98\x80", Bytes({0x3D, 0xD8, 0x00, 0xDE})},      // U+1F600
        {"\xF4\x8F\xBF\xBF", Bytes({0xFF, 0xDB, 0xFF, 0xDF})},      // U+10FFFF
        {"x\xF0\x9F\x98\x80y", Bytes({0x78, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x79, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        EXPECT_EQ(Utf8ToUtf16Le(c.utf8), c.utf16le);
    }
}

// Whatever the number of replacement characters, the text around a fault survives,
// including a character whose lead byte follows a cut-short sequence.
TEST(Utf8ToUtf16LeTest, MalformedInputBecomesReplacementCharacters)
{
    const struct {
        const char* name;
        std::string bad;
    } cases[] = {
        {"lone continuation", "\x80"},
        {"two lone continuations", "\xBF\x80"},
        {"two-byte sequence cut short", "\xC3"},
        {"three-byte sequence cut short", "\xE6\x89"},
        {"four-byte sequence cut short", "\xF0\x9F\x98"},
        {"overlong two-byte NUL", "\xC0\x80"},
        {"overlong two-byte", "\xC1\xBF"},
        {"overlong three-byte", "\xE0\x80\xAF"},
        {"overlong four-byte", "\xF0\x80\x80\xAF"},
        {"high surrogate", "\xED\xA0\x80"},
        {"low surrogate", "\xED\xBF\xBF"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
        {"invalid lead byte", "\xFF"},
        {"five-byte form", "\xF8\x88\x80\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault sits between an ASCII letter and a three-byte character, so a decoder that
        // skips too far would swallow the lead byte 0xE6 and lose U+6253.
        const std::vector<uint16_t> units = Units(Utf8ToUtf16Le("a" + c.bad + "\xE6\x89\x93z"));
        // Four units are the least possible: the a, one replacement, U+6253 and the z. The checks
        // below index from both ends and need them.
        ASSERT_GE(units.size(), 4u);
        EXPECT_EQ(units.front(), u'a');
        EXPECT_EQ(units[units.size() - 2], 0x6253);
        EXPECT_EQ(units.back(), u'z');
        // Runs over the units between the a and the last two. With four units that is index 1
        // alone.
        for (size_t i = 1; i + 2 < units.size(); ++i) EXPECT_EQ(units[i], 0xFFFD) << "unit " << i;

        // Exactly sized, so a read past the end is caught by the address sanitizer.
        const std::vector<char> exact(c.bad.begin(), c.bad.end());
        // The same fault with nothing after it, so a cut-short sequence meets the end of the input
        // instead of a wrong byte.
        const std::vector<uint16_t> atEnd = Units(Utf8ToUtf16Le(std::string_view(exact.data(), exact.size())));
        // Without this an empty result would pass the loop below unnoticed.
        ASSERT_FALSE(atEnd.empty());
        for (const uint16_t unit : atEnd) EXPECT_EQ(unit, 0xFFFD);
    }
}

} // namespace
