// The program itself, in a child process flashing a simulated controller: what
// SIGINT, SIGTERM, SIGHUP and a closed output pipe do to an update under way.
// Erases are made slow so a signal lands mid-update; every wait is bounded.
#include "samplefw/FirmwareBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kStepBoundMs = 30000;

// One run of the program, its standard output and error read through one pipe.
// Its input is empty, or with `holdInput` a pipe that stays open and silent, as
// a terminal whose user has not answered yet.
class Child {
public:
    explicit Child(const std::vector<std::string>& args, bool holdInput = false)
    {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(out[1], STDERR_FILENO);
            ::dup2(holdInput ? in[0] : ::open("/dev/null", O_RDONLY), STDIN_FILENO);
            // What the program takes over must not depend on how this test was started
            // (a shell without job control ignores SIGINT in what it starts in the background).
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
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
    }

    ~Child()
    {
        if (m_out >= 0) ::close(m_out);
        if (m_in >= 0) ::close(m_in);
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0 && m_out >= 0; }

    // Reads until `text` has come, the output ends or the bound passes.
    bool WaitForText(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepBoundMs);
        while (output.find(text) == std::string::npos) {
            if (!ReadUntil(deadline)) return false;
        }
        return true;
    }

    // The reader goes away, as `head` does once it has its lines.
    void CloseOutput()
    {
        ::close(m_out);
        m_out = -1;
    }

    void Signal(int signal) const { ::kill(m_pid, signal); }

    struct Ending {
        bool ended = false; // within the bound
        bool signaled = false;
        int code = -1;      // exit code, or the signal
    };

    // Reads the rest of the output and reaps the child; kills it when it outlasts the bound.
    Ending Wait()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepBoundMs);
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
    // False at the end of the output or past the deadline.
    bool ReadUntil(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

// A copy of the program in a folder of the test's own, so its update log lies
// beside it and no other run's log is touched.
class StopSignalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(MORVANE_CLI_EXE, program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
    }

    std::vector<std::string> Flash(uint32_t eraseDelayMs) const
    {
        return {program.string(), "flash", firmware, "--simulate", "--yes",
                "--sim-fault=slow-erase=" + std::to_string(eraseDelayMs), "--sim-flash", flashFile};
    }

    // The update log's last line, from UTF-16LE; the log is plain ASCII at its end.
    std::string LastLogLine() const
    {
        const std::vector<uint8_t> bytes = dir.Read("1.txt");
        std::string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i + 1] == 0 ? char(bytes[i]) : '?');
        const size_t end = text.rfind("\r\n");
        if (end == std::string::npos) return {};
        const size_t start = text.rfind("\r\n", end - 1);
        return text.substr(start == std::string::npos ? 0 : start + 2, end - (start == std::string::npos ? 0 : start + 2));
    }

    TempDir dir;
    const fs::path program = dir.Path() / "morvane-update";
    const std::vector<FirmwareSection> sections = SampleFirmwareSections();
    const std::string firmware = dir.Write("sample.dat", BuildFirmwareFile(sections));
    const std::string flashFile = (dir.Path() / "flash.bin").string();
};

TEST_F(StopSignalTest, SignalMidUpdateEndsItAsInterruptedWithTheSignalsExitCode)
{
    struct Case {
        int signal;
        int code;
    };
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
        SCOPED_TRACE(::strsignal(c.signal));
        Child child(Flash(400));
        ASSERT_TRUE(child.Started());
        // The first page is through: the update is under way.
        ASSERT_TRUE(child.WaitForText("\nprogress ")) << child.output;
        child.Signal(c.signal);
        const Child::Ending ending = child.Wait();
        ASSERT_TRUE(ending.ended) << child.output;
        EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
        EXPECT_EQ(ending.code, c.code) << child.output;
        EXPECT_NE(child.output.find("\nUpdated failed!\nCause: the update was interrupted before it finished.\n"),
                  std::string::npos)
            << child.output;
        EXPECT_EQ(child.output.find("Updated successful!"), std::string::npos);
        EXPECT_EQ(LastLogLine(), "Updated failed: the update was interrupted before it finished.");
    }
}

TEST_F(StopSignalTest, SigintAtTheQuestionCancelsAtOnce)
{
    Child child({program.string(), "flash", firmware, "--simulate", "--sim-flash", flashFile}, true);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("Proceed? [y/N] ")) << child.output;
    child.Signal(SIGINT);
    const Child::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code << "\n" << child.output;
    EXPECT_EQ(ending.code, 130) << child.output;
    EXPECT_NE(child.output.find("Cancelled. Nothing was written."), std::string::npos) << child.output;
    EXPECT_NE(child.output.find(" 0 pages erased."), std::string::npos) << child.output;
}

TEST_F(StopSignalTest, SecondSigintEndsTheProgramAtOnce)
{
    // An erase long enough that the first stop cannot land before the second Ctrl+C.
    Child child(Flash(3000));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("\nprogress ")) << child.output;
    // The line comes just before the next page's erase begins: let it begin.
    const timespec intoTheErase{0, 500 * 1000 * 1000};
    ::nanosleep(&intoTheErase, nullptr);
    child.Signal(SIGINT);
    // Two signals sent at once could arrive as one: the second follows the first's answer.
    ASSERT_TRUE(child.WaitForText("Stopping once the command under way is done")) << child.output;
    child.Signal(SIGINT);
    const Child::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended) << child.output;
    EXPECT_TRUE(ending.signaled) << "exit code " << ending.code << "\n" << child.output;
    EXPECT_EQ(ending.code, SIGINT);
    EXPECT_EQ(child.output.find("Updated failed!"), std::string::npos) << child.output;
}

TEST_F(StopSignalTest, ClosedOutputDoesNotStopTheUpdate)
{
    Child child(Flash(50));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForText("\n")) << child.output;
    // Every later line, the progress among them, goes to a pipe nobody reads.
    child.CloseOutput();
    const Child::Ending ending = child.Wait();
    ASSERT_TRUE(ending.ended);
    EXPECT_FALSE(ending.signaled) << "ended by signal " << ending.code;
    EXPECT_EQ(ending.code, 0);
    const std::vector<uint8_t> flash = dir.Read("flash.bin");
    const auto holds = [&](uint32_t address, const std::vector<uint8_t>& image) {
        return address + image.size() <= flash.size() && std::equal(image.begin(), image.end(), flash.begin() + address);
    };
    EXPECT_TRUE(holds(0, sections[0].image));
    EXPECT_TRUE(holds(sections[1].header.load_addr, sections[1].image));
}

} // namespace
