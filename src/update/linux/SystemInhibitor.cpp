// logind's block inhibitor for sleep and shutdown: a descriptor held open for as
// long as the update runs. sd_bus_open_system takes DBUS_SYSTEM_BUS_ADDRESS, so a
// test can point it at a private bus.
#include "update/Inhibitor.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

// The whole exchange, from the connection to the reply. Long enough for logind on
// a loaded machine; short enough that a hung bus holds an update up no longer.
// sd-bus's own waits (authentication, Hello) are far longer, so the call is made
// asynchronously and this bound kept here.
constexpr uint64_t kBoundUs = 2'000'000;

uint64_t NowUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

std::string ErrorText(int negativeErrno)
{
    return std::strerror(-negativeErrno);
}

class LogindHold final : public Inhibitor::Hold {
public:
    explicit LogindHold(int fd) : m_fd(fd) {}
    ~LogindHold() override { ::close(m_fd); }
    LogindHold(const LogindHold&) = delete;
    LogindHold& operator=(const LogindHold&) = delete;

private:
    int m_fd;
};

struct Call {
    bool answered = false;
    int fd = -1;
    std::string whyNot;
};

int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    auto& call = *static_cast<Call*>(userdata);
    call.answered = true;
    if (sd_bus_message_is_method_error(reply, nullptr) != 0) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        call.whyNot = std::string("logind refused: ") + (error->name != nullptr ? error->name : "?") + " (" +
                      (error->message != nullptr ? error->message : "") + ")";
        return 0;
    }
    int fd = -1;
    const int r = sd_bus_message_read(reply, "h", &fd);
    if (r < 0) {
        call.whyNot = "logind's reply held no descriptor (" + ErrorText(r) + ")";
        return 0;
    }
    // The reply owns its descriptor and closes it when freed.
    call.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (call.fd < 0) call.whyNot = "the inhibitor's descriptor could not be kept (" + ErrorText(-errno) + ")";
    return 0;
}

class LogindInhibitor final : public Inhibitor {
public:
    Taken Take(const std::string& who, const std::string& why) override
    {
        const uint64_t deadline = NowUs() + kBoundUs;
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0) return {nullptr, "no system bus (" + ErrorText(r) + ")"};
        Call call;
        sd_bus_set_method_call_timeout(bus, kBoundUs);
        sd_bus_slot* slot = nullptr;
        r = sd_bus_call_method_async(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", OnReply, &call, "ssss",
                                     "sleep:shutdown", who.c_str(), why.c_str(), "block");
        if (r < 0) call.whyNot = "the call to logind could not be sent (" + ErrorText(r) + ")";
        while (r >= 0 && !call.answered) {
            r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                call.whyNot = "the system bus failed (" + ErrorText(r) + ")";
                break;
            }
            if (r > 0) continue;
            const uint64_t now = NowUs();
            if (now >= deadline) {
                call.whyNot = "logind did not answer within " + std::to_string(kBoundUs / 1'000'000) + " s";
                break;
            }
            r = sd_bus_wait(bus, deadline - now);
            if (r == -EINTR) r = 0;
            if (r < 0) call.whyNot = "the system bus failed (" + ErrorText(r) + ")";
        }
        // Before the connection goes: a reply that comes later finds no caller.
        sd_bus_slot_unref(slot);
        // No flush: it would wait for a hung bus without bound.
        sd_bus_close_unref(bus);
        if (call.fd < 0) return {nullptr, call.whyNot};
        return {std::make_unique<LogindHold>(call.fd), {}};
    }
};

} // namespace

Inhibitor& SystemInhibitor()
{
    static LogindInhibitor inhibitor;
    return inhibitor;
}
