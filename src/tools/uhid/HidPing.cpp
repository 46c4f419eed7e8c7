// morvane-hidping: times round trips through a hidraw node, a 65-byte write
// (the version request) and the 64-byte reply, the unit every update is made
// of. Used by the VM's measurement of the uhid and USB paths; not a test.

#include "base/Numbers.h"
#include "protocol/VersionRequest.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    const std::optional<uint32_t> count = argc == 3 ? ParseUnsigned(argv[2]) : std::nullopt;
    if (!count || *count == 0) {
        std::fprintf(stderr, "usage: morvane-hidping /dev/hidrawN COUNT\n");
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "morvane-hidping: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    uint8_t request[65] = {0x00, 0x05, kVersionRequestCode};
    uint8_t reply[64];
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    const Clock::time_point start = Clock::now();
    for (uint32_t i = 0; i < *count; ++i) {
        const Clock::time_point sent = Clock::now();
        if (::write(fd, request, sizeof request) != static_cast<ssize_t>(sizeof request)) {
            std::fprintf(stderr, "morvane-hidping: write: %s\n", std::strerror(errno));
            return 1;
        }
        pollfd entry{fd, POLLIN, 0};
        // A reply that takes a second is no round trip worth timing.
        if (::poll(&entry, 1, 1000) != 1 || ::read(fd, reply, sizeof reply) <= 0) {
            std::fprintf(stderr, "morvane-hidping: no reply to round trip %u\n", i + 1);
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double total = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // The median as well: a few slow ones (a timer tick missed) weigh on the mean.
    std::sort(times.begin(), times.end());
    std::printf("%u round trips: mean %.0f us, median %.0f us (fastest %.0f, slowest %.0f)\n", *count,
                total / *count, times[times.size() / 2], times.front(), times.back());
    ::close(fd);
    return 0;
}
