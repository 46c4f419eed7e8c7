#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a child process that the system ends after `seconds`, so code
// that blocks for ever (a FIFO opened or read without a writer) fails its test
// instead of hanging the suite. The result is the body's return value, or -1
// when the child was killed or could not be started.
inline int RunInBoundedChild(unsigned seconds, const std::function<int()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ::alarm(seconds);
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "child ended by signal %d (%s)\n", WTERMSIG(status),
                     WTERMSIG(status) == SIGALRM ? "it blocked" : "it crashed");
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
