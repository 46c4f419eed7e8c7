// The program itself, started with its standard descriptors closed, on a full
// disk or on a pipe whose reader has gone: what a service manager or a script
// may hand it. Every wait is bounded; a run that outlasts it is killed.
#include "samplefw/FirmwareBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kBoundMs = 30000;

// What one standard descriptor of the program is.
enum class Stream {
    kCapture,    // the pipe the test reads (standard output and error alike)
    kHeld,       // input: a pipe the test writes, open and silent until then
    kNull,       // /dev/null
    kClosed,     // not open at all
    kFull,       // /dev/full: every write fails with ENOSPC
    kReaderGone, // a pipe whose read end is closed: every write fails with EPIPE
};

// A descriptor above the standard ones, close-on-exec: the test runner may itself have started with one closed.
int AboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

class Program {
public:
    Program(const std::vector<std::string>& args, std::array<Stream, 3> streams)
    {
        int capture[2];
        int input[2];
        int gone[2];
        if (::pipe2(capture, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(gone, O_CLOEXEC) != 0) {
            return;
        }
        for (int* fd : {&capture[0], &capture[1], &input[0], &input[1], &gone[0], &gone[1]}) *fd = AboveStandard(*fd);
        ::close(gone[0]);
        const int null = AboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC));
        const int full = AboveStandard(::open("/dev/full", O_WRONLY | O_CLOEXEC));
        m_pid = ::fork();
        if (m_pid == 0) {
            for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
                int from = -1;
                switch (streams[static_cast<size_t>(fd)]) {
                case Stream::kCapture: from = capture[1]; break;
                case Stream::kHeld: from = input[0]; break;
                case Stream::kNull: from = null; break;
                case Stream::kClosed: break;
                case Stream::kFull: from = full; break;
                case Stream::kReaderGone: from = gone[1]; break;
                }
                if (from < 0) {
                    ::close(fd);
                } else if (::dup2(from, fd) != fd) {
                    ::_exit(126);
                }
            }
            // The program's own handling, not the one this test was started with.
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, SIG_DFL);
            std::vector<char*> argv;
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        for (const int fd : {capture[1], input[0], gone[1], null, full}) {
            if (fd >= 0) ::close(fd);
        }
        m_out = capture[0];
        m_in = input[1];
    }

    ~Program()
    {
        if (m_out >= 0) ::close(m_out);
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0 && m_out >= 0; }

    bool WaitForText(const std::string& text)
    {
        const auto deadline = Deadline();
        while (output.find(text) == std::string::npos) {
            if (!ReadUntil(deadline)) return false;
        }
        return true;
    }

    void Type(const std::string& text) const
    {
        [[maybe_unused]] const ssize_t written = ::write(m_in, text.data(), text.size());
    }

    // What the program's descriptor `fd` is open on, as the system names it.
    std::string DescriptorTarget(int fd) const
    {
        const std::string link = "/proc/" + std::to_string(m_pid) + "/fd/" + std::to_string(fd);
        char target[256] = {};
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        return n < 0 ? "(" + std::string(std::strerror(errno)) + ")" : std::string(target, static_cast<size_t>(n));
    }

    struct Ending {
        bool ended = false; // within the bound
        bool signaled = false;
        int code = -1; // exit code, or the signal
    };

    Ending Wait()
    {
        const auto deadline = Deadline();
        while (m_out >= 0 && ReadUntil(deadline)) {
        }
        Ending ending;
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) break;
            if (done < 0 && errno != EINTR) return ending;
            if (std::chrono::steady_clock::now() >= deadline) return ending;
            const timespec tick{0, 10 * 1000 * 1000};
            ::nanosleep(&tick, nullptr);
        }
        m_reaped = true;
        ending.ended = true;
        ending.signaled = WIFSIGNALED(status);
        ending.code = ending.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
        return ending;
    }

    std::string output;

private:
    static std::chrono::steady_clock::time_point Deadline()
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    }

    bool ReadUntil(std::chrono::steady_clock::time_point deadline)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (m_out < 0 || left.count() <= 0) return false;
        pollfd watched{m_out, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0) return errno == EINTR;
        if (ready == 0) return false;
        char buffer[4096];
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got < 0) return errno == EINTR;
        if (got == 0) {
            ::close(m_out);
            m_out = -1;
            return false;
        }
        output.append(buffer, static_cast<size_t>(got));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    bool m_reaped = false;
};

// A copy of the program in a folder of the test's own, so its update log lies beside it.
class StandardStreamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(MORVANE_CLI_EXE, program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
    }

    std::vector<std::string> Command(std::vector<std::string> words) const
    {
        words.insert(words.begin(), program.string());
        for (const std::string& option : {std::string("--simulate"), "--sim-flash=" + flashFile}) {
            words.push_back(option);
        }
        return words;
    }

    bool FlashHoldsTheImages() const
    {
        const std::vector<uint8_t> flash = dir.Read("flash.bin");
        for (const size_t i : {size_t{0}, size_t{1}}) {
            const uint32_t address = sections[i].header.load_addr;
            const std::vector<uint8_t>& image = sections[i].image;
            if (address + image.size() > flash.size() ||
                !std::equal(image.begin(), image.end(), flash.begin() + address)) {
                return false;
            }
        }
        return true;
    }

    TempDir dir;
    const fs::path program = dir.Path() / "morvane-update";
    const std::vector<FirmwareSection> sections = SampleFirmwareSections();
    const std::string firmware = dir.Write("sample.dat", BuildFirmwareFile(sections));
    const std::string flashFile = (dir.Path() / "flash.bin").string();
};

// Started with standard input closed, the question finds no answer: a plain no,
// at once, and not a wait on the program's own descriptors.
TEST_F(StandardStreamsTest, ClosedInputAnswersTheQuestionNo)
{
    Program child(Command({"flash", firmware}), {Stream::kClosed, Stream::kCapture, Stream::kCapture});
    ASSERT_TRUE(child.Started());
    const Program::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << "still waiting after " << kBoundMs << " ms\n" << child.output;
    EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
    EXPECT_EQ(ending.code, 5) << child.output;
    EXPECT_NE(child.output.find("Proceed? [y/N] \nCancelled. Nothing was written.\n"), std::string::npos)
        << child.output;
    EXPECT_NE(child.output.find(" 0 pages erased."), std::string::npos) << child.output;
}

// A closed standard output or error is /dev/null while the program runs, never
// a pipe or file of its own that the words would go into.
TEST_F(StandardStreamsTest, ClosedOutputOrErrorIsNullWhileTheProgramRuns)
{
    const struct {
        const char* name;
        int closed;
        std::vector<std::string> command;
        std::array<Stream, 3> streams;
    } cases[] = {
        // With --json the question goes to standard error, and the document to /dev/null, which takes it.
        {"standard output", STDOUT_FILENO, {"flash", "--json", firmware},
         {Stream::kHeld, Stream::kClosed, Stream::kCapture}},
        {"standard error", STDERR_FILENO, {"flash", firmware}, {Stream::kHeld, Stream::kCapture, Stream::kClosed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program child(Command(c.command), c.streams);
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(child.WaitForText("Proceed? [y/N] ")) << child.output;
        EXPECT_EQ(child.DescriptorTarget(c.closed), "/dev/null");
        child.Type("n\n");
        const Program::Ending ending = child.Wait();
        ASSERT_TRUE(ending.ended) << child.output;
        EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
        EXPECT_EQ(ending.code, 5) << child.output;
        EXPECT_NE(child.output.find("Cancelled. Nothing was written."), std::string::npos) << child.output;
    }
}

// A --json document that cannot be written is an error of its own, said on
// standard error; the update it describes is done all the same.
TEST_F(StandardStreamsTest, JsonDocumentThatCannotBeWrittenIsExitTwelve)
{
    const struct {
        const char* name;
        std::vector<std::string> command;
        Stream output;
        const char* why;
    } cases[] = {
        {"list on a full disk", {"list", "--json"}, Stream::kFull, "No space left on device"},
        {"flash on a full disk", {"flash", "--json", "--yes", firmware}, Stream::kFull, "No space left on device"},
        {"list to a reader gone", {"list", "--json"}, Stream::kReaderGone, "Broken pipe"},
        {"flash to a reader gone", {"flash", "--json", "--yes", firmware}, Stream::kReaderGone, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(flashFile, ignored);
        Program child(Command(c.command), {Stream::kNull, c.output, Stream::kCapture});
        ASSERT_TRUE(child.Started());
        const Program::Ending ending = child.Wait();
        ASSERT_TRUE(ending.ended) << child.output;
        EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
        EXPECT_EQ(ending.code, 12) << child.output;
        EXPECT_NE(child.output.find(std::string("morvane-update: the JSON document could not be written to "
                                                "standard output: ") +
                                    c.why + ".\n"),
                  std::string::npos)
            << child.output;
        if (c.command[0] == "flash") {
            EXPECT_NE(child.output.find("Updated successful!"), std::string::npos) << child.output;
            EXPECT_TRUE(FlashHoldsTheImages());
        }
    }
}

} // namespace
