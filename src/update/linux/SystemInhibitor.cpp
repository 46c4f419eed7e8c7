// logind's block inhibitor for sleep and shutdown: a descriptor held open for as
// long as the update runs. sd_bus_open_system takes DBUS_SYSTEM_BUS_ADDRESS, so a
// test can point it at a private bus.
#include "update/Inhibitor.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <time.h>
#include <unistd.h>

namespace {

// libsystemd and the six libraries it needs are loaded at the first inhibitor, not
// with the program: loading them was a third of its start, and most commands
// never ask logind anything.
struct SdBus {
    decltype(&sd_bus_open_system) openSystem = nullptr;
    decltype(&sd_bus_set_method_call_timeout) setMethodCallTimeout = nullptr;
    decltype(&sd_bus_call_method_async) callMethodAsync = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_wait) wait = nullptr;
    decltype(&sd_bus_slot_unref) slotUnref = nullptr;
    decltype(&sd_bus_close_unref) closeUnref = nullptr;
    decltype(&sd_bus_message_is_method_error) isMethodError = nullptr;
    decltype(&sd_bus_message_get_error) getError = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    std::string whyNot; // empty once every call is there
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

const SdBus& LoadSdBus()
{
    static SdBus bus;
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept loaded: a station takes one per visit.
        void* library = ::dlopen(MORVANE_SYSTEMD_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* error = ::dlerror();
            bus.whyNot = std::string("the system bus's library could not be loaded (") +
                         (error != nullptr ? error : MORVANE_SYSTEMD_SONAME) + ")";
            return;
        }
        if (!Bind(library, "sd_bus_open_system", bus.openSystem) ||
            !Bind(library, "sd_bus_set_method_call_timeout", bus.setMethodCallTimeout) ||
            !Bind(library, "sd_bus_call_method_async", bus.callMethodAsync) ||
            !Bind(library, "sd_bus_process", bus.process) || !Bind(library, "sd_bus_wait", bus.wait) ||
            !Bind(library, "sd_bus_slot_unref", bus.slotUnref) ||
            !Bind(library, "sd_bus_close_unref", bus.closeUnref) ||
            !Bind(library, "sd_bus_message_is_method_error", bus.isMethodError) ||
            !Bind(library, "sd_bus_message_get_error", bus.getError) ||
            !Bind(library, "sd_bus_message_read", bus.read)) {
            bus.whyNot = std::string("the system bus's library lacks a call (") + MORVANE_SYSTEMD_SONAME + ")";
        }
    });
    return bus;
}

// A system bus that plainly is not there (a container, a system without D-Bus)
// needs no library to say so: sd-bus's own address, and its own errno when the
// socket is missing. Any other address is sd-bus's to judge.
bool NoSystemBusSocket()
{
    const char* address = ::secure_getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string text = address != nullptr ? address : "unix:path=/run/dbus/system_bus_socket";
    constexpr std::string_view kPath = "unix:path=";
    if (text.rfind(kPath, 0) != 0 || text.find_first_of(";,%") != std::string::npos) return false;
    const std::string path = text.substr(kPath.size());
    return !path.empty() && ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
}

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
    const SdBus& sd = LoadSdBus();
    auto& call = *static_cast<Call*>(userdata);
    call.answered = true;
    if (sd.isMethodError(reply, nullptr) != 0) {
        const sd_bus_error* error = sd.getError(reply);
        call.whyNot = std::string("logind refused: ") + (error->name != nullptr ? error->name : "?") + " (" +
                      (error->message != nullptr ? error->message : "") + ")";
        return 0;
    }
    int fd = -1;
    const int r = sd.read(reply, "h", &fd);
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
        if (NoSystemBusSocket()) return {nullptr, "no system bus (" + ErrorText(-ENOENT) + ")"};
        const SdBus& sd = LoadSdBus();
        if (!sd.whyNot.empty()) return {nullptr, sd.whyNot};
        sd_bus* bus = nullptr;
        int r = sd.openSystem(&bus);
        if (r < 0) return {nullptr, "no system bus (" + ErrorText(r) + ")"};
        Call call;
        sd.setMethodCallTimeout(bus, kBoundUs);
        sd_bus_slot* slot = nullptr;
        r = sd.callMethodAsync(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit", OnReply, &call, "ssss",
                                     "sleep:shutdown", who.c_str(), why.c_str(), "block");
        if (r < 0) call.whyNot = "the call to logind could not be sent (" + ErrorText(r) + ")";
        while (r >= 0 && !call.answered) {
            r = sd.process(bus, nullptr);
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
            r = sd.wait(bus, deadline - now);
            if (r == -EINTR) r = 0;
            if (r < 0) call.whyNot = "the system bus failed (" + ErrorText(r) + ")";
        }
        // Before the connection goes: a reply that comes later finds no caller.
        sd.slotUnref(slot);
        // No flush: it would wait for a hung bus without bound.
        sd.closeUnref(bus);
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
