#include "cli/linux/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <pthread.h>
#include <sys/eventfd.h>
#include <streambuf>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<StopRequest> g_stopRequest{StopRequest::kNone};
static_assert(std::atomic<StopRequest>::is_always_lock_free, "set from a signal handler");
// Made readable by the first stop and never drained, so a reader polling it
// beside standard input wakes up however late it starts to wait.
int g_stopPipe[2] = {-1, -1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

StopRequest RequestOf(int signal)
{
    switch (signal) {
    case SIGINT:
        return StopRequest::kInterrupt;
    case SIGTERM:
        return StopRequest::kTerminate;
    default:
        return StopRequest::kHangUp;
    }
}

// Only async-signal-safe calls: a lock-free atomic, write, sigaction, raise.
extern "C" void OnStopSignal(int signal)
{
    const int savedErrno = errno;
    StopRequest none = StopRequest::kNone;
    if (g_stopRequest.compare_exchange_strong(none, RequestOf(signal))) {
        if (g_stopPipe[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
        }
    } else if (signal == SIGINT) {
        // Asked again: the user will not wait for the command under way. Ending by
        // the signal itself tells a calling shell what it always has.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(SIGINT, &fallback, nullptr);
        ::raise(SIGINT); // held until this handler returns
    }
    errno = savedErrno;
}

sigset_t StopSignalSet()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kStopSignals) ::sigaddset(&set, signal);
    return set;
}

class StopAwareInput final : public std::streambuf {
protected:
    int_type underflow() override
    {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        // Our own pipe is no answer: its byte is a stop, and before one it never ends.
        if (STDIN_FILENO == g_stopPipe[0] || STDIN_FILENO == g_stopPipe[1]) return traits_type::eof();
        while (g_stopRequest.load() == StopRequest::kNone) {
            pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (watched[0].revents == 0) continue; // the stop: the loop's condition ends it
            const ssize_t got = ::read(STDIN_FILENO, m_buffer, sizeof m_buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            setg(m_buffer, m_buffer, m_buffer + got);
            return traits_type::to_int_type(*gptr());
        }
        return traits_type::eof();
    }

private:
    char m_buffer[4096];
};

} // namespace

namespace stop_signals {

void Install()
{
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stopPipe[0] = g_stopPipe[1] = -1;

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    // One stop handled at a time, so a second SIGINT always finds the first recorded.
    stop.sa_mask = StopSignalSet();
    stop.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) {
        struct sigaction before {};
        ::sigaction(signal, nullptr, &before);
        // Ignored when we started (nohup's SIGHUP): the caller meant it to be.
        if (before.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &stop, nullptr);
    }
}

const std::atomic<StopRequest>& Request()
{
    return g_stopRequest;
}

std::istream& Input()
{
    static StopAwareInput buffer;
    static std::istream in(&buffer);
    return in;
}

void WatchStop(std::function<void()> wake)
{
    // One watcher at a time: a command has one loop that sleeps on a stop (the
    // station's, or the wait for its updates).
    static std::mutex mutex;
    static std::thread watcher;
    static int endFd = -1;
    std::lock_guard lock(mutex);
    if (watcher.joinable()) {
        const uint64_t one = 1;
        (void)!::write(endFd, &one, sizeof one);
        watcher.join();
        ::close(endFd);
        endFd = -1;
    }
    if (!wake || g_stopPipe[0] < 0) return;
    endFd = ::eventfd(0, EFD_CLOEXEC);
    if (endFd < 0) return;
    try {
        watcher = std::thread([wake = std::move(wake), end = endFd] {
            pollfd watched[2] = {{g_stopPipe[0], POLLIN, 0}, {end, POLLIN, 0}};
            // The pipe is never drained: readable from the first stop on.
            while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
            }
            if ((watched[0].revents & POLLIN) != 0) wake();
            // Then only the end: the stop was told once.
            pollfd ending{end, POLLIN, 0};
            while (::poll(&ending, 1, -1) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error&) {
        ::close(endFd);
        endFd = -1;
    }
}

int RunShielded(const std::function<int()>& body)
{
    const sigset_t stops = StopSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    int result = 0;
    std::thread runner([&] { result = body(); });
    // Anything that came meanwhile is pending, and lands here.
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    runner.join();
    return result;
}

} // namespace stop_signals
