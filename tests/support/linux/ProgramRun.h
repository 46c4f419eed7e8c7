#pragma once

// The program itself in a child process, each of its standard descriptors chosen
// by the test; its output and error read through one pipe. Every wait is bounded
// and a child that outlasts it is killed.

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace program_run {

inline constexpr int kBoundMs = 30000;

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
inline int AboveStandard(int fd)
{
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

class ProgramRun {
public:
    ProgramRun(const std::vector<std::string>& args, std::array<Stream, 3> streams)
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

    ~ProgramRun()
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

} // namespace program_run
