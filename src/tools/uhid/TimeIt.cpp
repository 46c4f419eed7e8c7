// morvane-timeit: runs a program and tells, on CLOCK_MONOTONIC, when it was
// started and when it had ended, and the CPU it took, for the VM's measurement
// of whole updates phase by phase (beside the virtual controller's timeline).
// Not a test and never installed.
//
// usage: morvane-timeit PROGRAM [ARGUMENT...]

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

unsigned long long MonotonicUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000 + static_cast<unsigned long long>(now.tv_nsec) / 1000;
}

long long Us(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: morvane-timeit PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const unsigned long long start = MonotonicUs();
    const pid_t child = ::fork();
    if (child < 0) {
        std::fprintf(stderr, "morvane-timeit: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (child == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "morvane-timeit: %s: %s\n", argv[1], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 2;
    }
    const unsigned long long end = MonotonicUs();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr, "timeit: start %llu us, end %llu us, user %lld us, system %lld us, status %d\n", start, end,
                 Us(usage.ru_utime), Us(usage.ru_stime), code);
    return code;
}
