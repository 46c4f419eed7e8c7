// Where the log goes on Linux, and what it refuses there: the cases need
// FIFOs, links, owners and a child process, which only this system offers.
#include "diag/UpdateLog.h"

#include "support/BoundedChild.h"
#include "support/FileText.h"
#include "support/LogFolderTest.h"
#include "support/LogBytes.h"
#include "support/SystemProbe.h"
#include "support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fixture whose state folder lies inside the test's own directory, so a fallback never reaches
// the real home. Tests set m_exe and m_state before they build an UpdateLog; which of the two is
// usable decides where the log goes. The base SetUp runs first because m_state is derived from
// m_dir.
class LogPlaceFileTest : public LogFolderTest {
protected:
    LogPlaceFileTest() : LogFolderTest("morvane_logplace_") {}
    void SetUp() override
    {
        LogFolderTest::SetUp();
        m_state = (m_dir / "state").string();
    }

    // Built from m_state on each call, so it follows a case that changes m_state.
    fs::path StateLogFile() const { return fs::path(m_state) / "morvane-update" / "1.txt"; }
};

// Only the test's own user can be made to own nothing of ours: root hands a
// folder to "nobody"; anyone else finds the sticky, world-writable /tmp.
std::string FolderOfAnotherUser(const fs::path& scratch)
{
    // Callers only need a folder with a different owner, so /tmp itself is returned and scratch is
    // not created.
    if (::geteuid() != 0) return "/tmp";
    fs::create_directories(scratch);
    // An empty result means that root could not give the folder away. One caller asserts against
    // it, the other skips its case.
    return ::chown(scratch.c_str(), 65534, 65534) == 0 ? scratch.string() : std::string();
}

TEST_F(LogPlaceFileTest, ProgramFolderThatIsNotAPortableCopysGoesToTheStateFolder)
{
    WriteFile(m_dir / "plain", "a regular file, not a directory");
    const std::string others = FolderOfAnotherUser(m_dir / "theirs");
    ASSERT_FALSE(others.empty());
    const struct {
        const char* name;
        std::string exe;
    } cases[] = {
        {"missing directory", (m_dir / "missing" / "flasher").string()},
        {"parent is a regular file", (m_dir / "plain" / "flasher").string()},
        {"executable path unknown", ""},
        {"installed in /usr/bin", "/usr/bin/morvane-update"},
        {"folder of another user", others + "/flasher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_exe = c.exe;
        std::error_code ignored;
        // Each case must start without a state folder. One left by the case before would keep its
        // permissions, and the checks below would then say nothing about how folders are created.
        fs::remove_all(m_state, ignored);
        {
            // The inner scope destroys the log, and so closes it, before the file is read back.
            UpdateLog log(Provider(), State());
            log.OpenUpdateLog();
            EXPECT_TRUE(log.IsOpen());
            EXPECT_TRUE(log.Created());
            EXPECT_EQ(log.Path(), StateLogFile().string());
            log.LogLine("打开文件\r\n");
        }
        EXPECT_EQ(ReadFile(StateLogFile()), kMark + kOpening);
        // With an empty exe the parent path is empty too, so this looks for a relative "1.txt".
        // For the regular file the lookup fails with "not a directory", which exists() reports as
        // false.
        EXPECT_FALSE(fs::exists(fs::path(c.exe).parent_path() / "1.txt"));
        EXPECT_FALSE(fs::exists("1.txt")); // never the current directory instead
        // Created private, as a state folder should be.
        EXPECT_EQ(fs::status(StateLogFile().parent_path()).permissions(), fs::perms::owner_all);
        // Both levels were missing, so both must come out as 0700: the state folder and the
        // morvane-update folder in it.
        EXPECT_EQ(fs::status(m_state).permissions(), fs::perms::owner_all);
    }
    EXPECT_EQ(ReadFile(m_dir / "plain"), "a regular file, not a directory");
}

TEST_F(LogPlaceFileTest, NoUsableFolderMeansNoLogAndATraceLineWhy)
{
    // With no executable path there is no program folder to choose, so each refusal below comes
    // from the state folder alone.
    m_exe.clear();
    WriteFile(m_dir / "plain", "x");
    fs::create_directories(m_dir / "elsewhere");
    fs::create_directories(m_dir / "linked");
    // The link leads to a real, writable folder. Being a link is thus the only ground for refusal,
    // and a log that followed it would show up in "elsewhere".
    fs::create_directory_symlink(m_dir / "elsewhere", m_dir / "linked" / "morvane-update");
    // Only the last folder changes hands; theirs-state stays with the test's user. The owner check
    // must therefore look at morvane-update itself, not at its parent.
    const std::string others = FolderOfAnotherUser(m_dir / "theirs-state" / "morvane-update");
    // Two ways to exceed a limit: this path grows by one-letter folders until the whole reaches
    // PATH_MAX, while the last case has a single name of NAME_MAX + 1 characters in a short path.
    // Both give the same system error.
    std::string tooDeep = (m_dir / "deep").string();
    while (tooDeep.size() < PATH_MAX) tooDeep += "/a";
    const struct {
        const char* name;
        std::string state;
        std::string why;
    } cases[] = {
        {"no state folder known", "", "neither the program's folder nor a state folder"},
        {"state folder under a regular file", (m_dir / "plain" / "state").string(), "cannot create the folder"},
        {"our folder is a link", (m_dir / "linked").string(), "morvane-update is not a folder"},
        {"our folder is another user's", (m_dir / "theirs-state").string(), "belongs to another user"},
        {"state path longer than the system takes", tooDeep, "File name too long"},
        {"a folder name longer than the system takes", (m_dir / "deep" / std::string(NAME_MAX + 1, 'n')).string(),
         "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without root, others is "/tmp", and after a failed chown it is empty. In both cases it
        // differs from the prepared path and the case is skipped.
        if (c.why == "belongs to another user" && others != (m_dir / "theirs-state" / "morvane-update").string()) {
            continue; // only root can give a folder away
        }
        m_state = c.state;
        // The capture has to be in place before the log opens, since the reason is traced during
        // the opening.
        TraceCapture trace;
        UpdateLog log(Provider(), State());
        EXPECT_NO_THROW(log.OpenUpdateLog());
        EXPECT_FALSE(log.IsOpen());
        EXPECT_FALSE(log.Created());
        EXPECT_NO_THROW(log.LogLine("打开文件\r\n"));
        // Exactly one line also shows that LogLine on a log that never opened adds no trace of its
        // own. It is an ASSERT because the next checks index the first entry.
        ASSERT_EQ(trace.Texts().size(), 1u);
        EXPECT_NE(trace.Texts()[0].find("update log not kept: "), std::string::npos) << trace.Texts()[0];
        EXPECT_NE(trace.Texts()[0].find(c.why), std::string::npos) << trace.Texts()[0];
        EXPECT_FALSE(fs::exists(m_dir / "deep")); // a name too long is refused before the first folder is made
    }
    EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
}

// A 1.txt that is not a plain file of ours is left as it is: a link is not
// followed (its target neither written nor created), a FIFO is not waited on.
TEST_F(LogPlaceFileTest, HostileLogFileIsLeftAloneWithATraceLineWhy)
{
    const fs::path victim = m_dir / "victim";
    const std::string precious = "a file the user cares about";
    struct Case {
        const char* name;
        // Puts the obstacle at LogFile(), after the loop has cleared that path and rewritten the
        // victim.
        std::function<void()> plant;
        std::string why;
        bool rootOnly = false; // only root can give a file away
    };
    // The reading end of the FIFO, or -1 when the case has none. The lambda below sets it through
    // its reference capture, and the end of the loop closes and resets it, so a later case doesn't
    // read from a closed descriptor.
    int reader = -1;
    const Case cases[] = {
        {"symbolic link to a file", [&] { fs::create_symlink(victim, LogFile()); }, "1.txt is a symbolic link"},
        {"dangling symbolic link", [&] { fs::create_symlink(m_dir / "created", LogFile()); },
         "1.txt is a symbolic link"},
        {"symbolic link to a folder", [&] { fs::create_directory_symlink(m_dir, LogFile()); },
         "1.txt is a symbolic link"},
        {"hard link to a file", [&] { fs::create_hard_link(victim, LogFile()); }, "1.txt has other hard links"},
        {"a folder", [&] { fs::create_directory(LogFile()); }, "cannot create"},
        // A reader is there, so even an open that waits would return, and the test fails rather than hangs.
        {"FIFO with a reader",
         [&] {
             // An ASSERT in here leaves only the lambda. The case still runs on to its own checks,
             // with the failure already recorded.
             ASSERT_EQ(::mkfifo(LogFile().c_str(), 0644), 0);
             // O_NONBLOCK lets this open return although nobody writes yet, and keeps the read at
             // the end of the loop from waiting.
             reader = ::open(LogFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         },
         "1.txt is not a regular file"},
        {"another user's file",
         [&] {
             WriteFile(LogFile(), precious);
             ASSERT_EQ(::chown(LogFile().c_str(), 65534, 65534), 0);
         },
         "1.txt belongs to another user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0) continue;
        std::error_code ignored;
        // remove_all deletes a link itself and never its target. That matters after the case whose
        // link points to m_dir, where following it would wipe the whole test directory.
        fs::remove_all(LogFile(), ignored);
        fs::remove(m_dir / "created", ignored);
        // Rewritten for each case, so damage from one case can't show up in the next. The earlier
        // hard link is already gone, so this write touches the victim alone.
        WriteFile(victim, precious);
        c.plant();
        TraceCapture trace;
        {
            UpdateLog log(Provider(), State());
            log.OpenUpdateLog();
            EXPECT_FALSE(log.IsOpen());
            EXPECT_FALSE(log.Created());
            // Path() names the refused file even though nothing was opened.
            EXPECT_EQ(log.Path(), LogFile().string());
            log.LogLine("打开文件\r\n");
        }
        EXPECT_EQ(ReadFile(victim), precious);
        // symlink_status looks at the entry itself, so only the hard link and the other user's
        // file are read here. A plain status would follow the links.
        if (fs::is_regular_file(fs::symlink_status(LogFile()))) {
            EXPECT_EQ(ReadFile(LogFile()), precious);
        }
        EXPECT_FALSE(fs::exists(m_dir / "created"));
        EXPECT_FALSE(fs::exists(StateLogFile())) << "a refused log is not moved elsewhere";
        const std::vector<std::string> texts = trace.Texts();
        // One line covers both calls: the refusal is traced at opening, and the LogLine after it
        // stays silent.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(c.why), std::string::npos) << texts[0];
        if (reader >= 0) {
            char byte = 0;
            // With the log destroyed there is no writer left, so an untouched FIFO gives 0 at
            // once. A result of 1 would be a byte of the log.
            EXPECT_NE(::read(reader, &byte, 1), 1) << "something was written into the FIFO";
            ::close(reader);
            reader = -1;
        }
    }
    EXPECT_TRUE(fs::is_directory(m_dir)) << "a link to the folder must not be followed";
}

// With no reader a waiting open never returns: a child process bounds it.
TEST_F(LogPlaceFileTest, FifoWithoutAReaderDoesNotHangTheSelection)
{
    ASSERT_EQ(::mkfifo(LogFile().c_str(), 0644), 0);
    // Checks made in the child would not be counted in this process, so the lambda boils them down
    // to one number: 0 only if the log stayed closed and the reason was traced.
    const int code = RunInBoundedChild(10, [this] {
        TraceCapture trace;
        UpdateLog log(Provider(), State());
        log.OpenUpdateLog();
        log.LogLine("打开文件\r\n");
        const bool saidWhy = trace.Joined().find("1.txt is not a regular file") != std::string::npos;
        return !log.IsOpen() && saidWhy ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(fs::is_fifo(LogFile()));
}

// A write the disk refuses (here the file may not pass 4 bytes, as a full disk
// would refuse) ends the log: the reason is kept and traced once, and nothing
// more is written even when room comes back, so no log has holes. A new
// opening starts afresh.
TEST_F(LogPlaceFileTest, WriteTheDiskRefusesEndsTheLogWithTheSystemsReason)
{
    const int code = RunInBoundedChild(10, [this] {
        // By default SIGXFSZ kills a process that writes past its file size limit. Ignored, it
        // lets the write fail with EFBIG, which is the error under test. Signal and limit both
        // stay confined to the child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        // A result of 2 means the limits could not be set up, 1 that the log behaved differently
        // from what is expected.
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
        // without special rights.
        const rlim_t roomy = limit.rlim_cur;
        limit.rlim_cur = 4;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        TraceCapture trace;
        UpdateLog log(Provider(), State());
        log.OpenUpdateLog();
        // The opening writes only the mark, 2 bytes, which fits under the limit of 4; the log
        // still counts as kept.
        const bool markKept = log.Kept() && log.WriteError().empty();
        log.LogLine("打开文件\r\n"); // 12 bytes: 2 go in, then EFBIG
        limit.rlim_cur = roomy;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        // There is room again, yet this text must be dropped: the size check below still expects 4
        // bytes, the mark and the 2 that went in.
        log.LogLine("打开文件成功\r\n");
        const std::string expected = "update log not kept: cannot write " + LogFile().string() + ": " +
                                     std::strerror(EFBIG) + "\n";
        const std::vector<std::string> texts = trace.Texts();
        // Created() stays true although Kept() turned false: the file exists but is incomplete.
        // Comparing the whole list of traces also rules out a second line for the dropped text.
        const bool refused = log.Created() && !log.Kept() && log.WriteError() == std::strerror(EFBIG) &&
                             texts == std::vector<std::string>{expected} && fs::file_size(LogFile()) == 4;
        // Reopening the same object clears the stored error and empties the file, so the 4 old
        // bytes are gone. The file is then read while the log is open, so its text must already
        // have reached it.
        log.OpenUpdateLog();
        log.LogLine("打开文件\r\n");
        const bool afresh = log.Kept() && log.WriteError().empty() && ReadFile(LogFile()) == kMark + kOpening;
        if (markKept && refused && afresh) return 0;
        std::fprintf(stderr, "kept at first %d, refused %d (%s; %zu trace lines), afresh %d\n", markKept, refused,
                     log.WriteError().c_str(), texts.size(), afresh);
        return 1;
    });
    EXPECT_EQ(code, 0);
}

// Each refusal has its own ground. A folder qualifies when it is found, writable, owned by the
// very user who runs the program, and neither "/" nor in a system location. Under sudo the
// installed folders pass the first three tests, so only their path can refuse them. Paths are
// compared by whole names: /usrdata/tools is not under /usr.
TEST(LogPlaceTest, BesideOnlyAPortableCopyOfTheUsersOwn)
{
    const struct {
        const char* name;
        // In order: the path, whether the folder was found, its owner's id, and whether the user
        // can write there.
        FolderFacts folder;
        uint32_t user;
        bool beside;
    } cases[] = {
        {"user's own folder", {"/home/ann/tools", true, 1000, true}, 1000, true},
        {"root's own folder", {"/root/tools", true, 0, true}, 0, true},
        {"the folder root", {"/", true, 0, true}, 1000, false},
        {"installed, as the user", {"/usr/bin", true, 0, false}, 1000, false},
        {"installed, under sudo", {"/usr/bin", true, 0, true}, 0, false},
        {"installed in /usr/local, under sudo", {"/usr/local/bin", true, 0, true}, 0, false},
        {"installed in /opt by the user", {"/opt/morvane/bin", true, 1000, true}, 1000, false},
        {"/bin itself", {"/bin", true, 0, true}, 0, false},
        {"a name that only starts like /usr", {"/usrdata/tools", true, 1000, true}, 1000, true},
        {"user's copy run under sudo", {"/home/ann/tools", true, 1000, true}, 0, false},
        {"shared writable folder", {"/srv/shared", true, 0, true}, 1000, false},
        {"own folder made read-only", {"/home/ann/tools", true, 1000, false}, 1000, false},
        {"folder not found", {"/home/ann/gone", false, 0, false}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogBelongsBeside(c.folder, c.user), c.beside);
    }
}

// The first usable source wins. An xdg value counts only if it is absolute and is then taken as it
// is; null, empty and relative ones fall through to home, then to account, both with /.local/state
// appended. With none of them the result is empty, meaning no state folder is known.
TEST(LogPlaceTest, StateFolderFollowsXdgThenHome)
{
    const struct {
        const char* xdg;
        const char* home;
        const char* account;
        std::string state;
    } cases[] = {
        {"/x/state", "/home/ann", "/home/acct", "/x/state"},
        {nullptr, "/home/ann", "/home/acct", "/home/ann/.local/state"},
        {"", "/home/ann", "/home/acct", "/home/ann/.local/state"},
        {"relative/state", "/home/ann", "/home/acct", "/home/ann/.local/state"},
        {nullptr, nullptr, "/home/acct", "/home/acct/.local/state"},
        {nullptr, "", "/root", "/root/.local/state"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(StateDirectoryFrom(c.xdg, c.home, c.account), c.state);
    }
}

// A path directly under the root keeps its slash, so "/flasher" gives "/" and not an empty string.
// A bare name gives an empty result instead of ".", so it can't be taken for the current
// directory.
TEST(LogPlaceTest, FolderOfAPath)
{
    EXPECT_EQ(FolderOf("/opt/x/flasher"), "/opt/x");
    EXPECT_EQ(FolderOf("/flasher"), "/");
    EXPECT_EQ(FolderOf("flasher"), "");
    EXPECT_EQ(FolderOf(""), "");
}

} // namespace
