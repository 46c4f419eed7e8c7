// The Windows backend against what Wine (or Windows) really has: its own HID
// interfaces, none of them a controller. Report I/O runs against a named pipe,
// which takes overlapped reads, time-outs and cancellation as a device does.

#include "cli/DeviceWait.h"
#include "hid/Hid.h"
#include "hid/windows/WindowsHidBackend.h"

#include "support/TraceCapture.h"

#include <windows.h>

#include <dbt.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a controller's collection tells: the report id and 64 bytes each way.
bool ControllerLengths(void*, ReportLengths& lengths)
{
    lengths = {65, 65};
    return true;
}

// The system's calls, but for the report lengths, which a pipe cannot tell.
WindowsHidCalls TellingLengths(ReportLengthQuery query)
{
    WindowsHidCalls calls = SystemHidCalls();
    calls.readLengths = std::move(query);
    return calls;
}

// Runs `body` on a thread of its own, to its end, and hands back its result.
template <typename Body>
auto OnOtherThread(Body body)
{
    decltype(body()) result{};
    std::thread([&] { result = body(); }).join();
    return result;
}

TEST(IdsFromInterfacePath, ReadsVendorAndProduct)
{
    struct Case {
        const char* path;
        bool ok;
        uint16_t vendor;
        uint16_t product;
    };
    const Case cases[] = {
        {R"(\\?\hid#vid_3a73&pid_710e#7&2a1b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})", true, 0x3A73,
         0x710E},
        {R"(\\?\HID#VID_3A73&PID_710C&MI_00#8&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030})", true, 0x3A73, 0x710C},
        {R"(\\?\hid#vid_3a73#nopid)", false, 0, 0},
        {R"(\\?\hid#vid_3g73&pid_710e#x)", false, 0, 0},
        {R"(\\?\hid#vid_3a73&pid_71)", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint16_t vendor = 1;
        uint16_t product = 1;
        EXPECT_EQ(IdsFromInterfacePath(c.path, vendor, product), c.ok);
        if (c.ok) {
            EXPECT_EQ(vendor, c.vendor);
            EXPECT_EQ(product, c.product);
        } else {
            EXPECT_EQ(vendor, 1); // untouched on failure
            EXPECT_EQ(product, 1);
        }
    }
}

TEST(WindowsHidBackend, EnumerationEndsAndEveryPathReads)
{
    WindowsHidBackend backend;
    auto set = backend.EnumerateInterfaces();
    ASSERT_NE(set, nullptr);
    uint32_t index = 0;
    for (; index < 1000; ++index) {
        std::string path;
        const PathRead read = set->ReadPath(index, set->PathSize(index), path);
        if (read == PathRead::kNoMoreItems) break;
        ASSERT_EQ(read, PathRead::kOk) << "member " << index;
        EXPECT_FALSE(path.empty());
    }
    EXPECT_LT(index, 1000u) << "the set never ended";

    // A buffer too small fails and leaves the member to a re-sized retry.
    if (index > 0) {
        std::string path;
        EXPECT_EQ(set->ReadPath(0, 4, path), PathRead::kFailed);
    }
}

TEST(WindowsHidBackend, SearchRunsAndFindsNoController)
{
    WindowsHidBackend backend;
    std::atomic<uint32_t> updating{0};
    TraceCapture trace;
    CHid hid(backend, updating);
    EXPECT_EQ(hid.FindDevice(), 0);
    EXPECT_TRUE(hid.NotifyRegistered());
    EXPECT_EQ(trace.Count("My Device not detected.\n"), 1u);
    EXPECT_EQ(hid.g_found710E, 0u);
    EXPECT_EQ(hid.g_lastPid, 0u);
    EXPECT_TRUE(CHid::ListSupportedDevices(backend).empty());
    EXPECT_EQ(hid.OpenDevice(), 0);
}

TEST(WindowsHidBackend, MonitorWithoutWindowHasItsOwnAndStartsQuiet)
{
    WindowsHidBackend backend;
    auto monitor = backend.CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->Fd(), -1);
    EXPECT_TRUE(monitor->TakeEvents().empty());
    // A second monitor on the same thread registers the window class again.
    auto second = backend.CreateMonitor();
    EXPECT_NE(second, nullptr);
}

// The terminal's monitor window, as the system finds it to send it notifications.
HWND MonitorWindow()
{
    return ::FindWindowExW(HWND_MESSAGE, nullptr, L"MorvaneUpdateDeviceEvents", nullptr);
}

// Sends a notification from another thread, as the system does; the sender waits
// until the monitor's thread has handled it, so join only after waiting.
std::thread SendNotification(HWND window, WPARAM event)
{
    return std::thread([window, event] {
        DEV_BROADCAST_DEVICEINTERFACE_W broadcast{};
        broadcast.dbcc_size = sizeof broadcast;
        broadcast.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        // Bounded, so a monitor that never pumps fails the test instead of hanging it.
        ::SendMessageTimeoutW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&broadcast), SMTO_NORMAL,
                              10000, nullptr);
    });
}

TEST(WindowsHidBackend, MonitorWindowWakesOnNotificationsAndTakesThemInOrder)
{
    WindowsHidBackend backend;
    auto monitor = backend.CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(monitor->Waitable());
    HWND window = MonitorWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(monitor->WaitForEvents(0));

    std::thread arrival = SendNotification(window, DBT_DEVICEARRIVAL);
    EXPECT_TRUE(monitor->WaitForEvents(5000));
    arrival.join();
    EXPECT_EQ(monitor->TakeEvents(), (std::vector<uint32_t>{kDeviceArrival, kDevNodesChanged}));
    std::thread removal = SendNotification(window, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_TRUE(monitor->WaitForEvents(5000));
    removal.join();
    EXPECT_EQ(monitor->TakeEvents(), (std::vector<uint32_t>{kDeviceRemoveComplete, kDevNodesChanged}));
    EXPECT_FALSE(monitor->WaitForEvents(0));
}

// A loop blocked on something else than the window's messages (the station, on its
// workers) is woken by the watcher's own window, and the watcher ends with its waker.
TEST(WindowsHidBackend, MonitorsWatcherWakesAWaiterBlockedElsewhere)
{
    WindowsHidBackend backend;
    auto monitor = backend.CreateMonitor();
    ASSERT_NE(monitor, nullptr);
    std::promise<void> woken;
    std::future<void> wake = woken.get_future();
    std::atomic<int> wakes{0};
    ASSERT_TRUE(monitor->SetWaker([&] {
        if (wakes++ == 0) woken.set_value();
    }));
    const HWND watcher = ::FindWindowExW(HWND_MESSAGE, nullptr, L"MorvaneUpdateDeviceWatcher", nullptr);
    ASSERT_NE(watcher, nullptr);

    // This thread never pumps meanwhile: only the watcher's thread can answer.
    std::thread changed = SendNotification(watcher, DBT_DEVNODES_CHANGED);
    changed.join();
    EXPECT_EQ(wakes.load(), 0) << "a set-changed alone carries no arrival or removal";
    std::thread arrival = SendNotification(watcher, DBT_DEVICEARRIVAL);
    EXPECT_EQ(wake.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    arrival.join();
    EXPECT_EQ(wakes.load(), 1);

    EXPECT_FALSE(monitor->SetWaker(nullptr));
    EXPECT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, L"MorvaneUpdateDeviceWatcher", nullptr), nullptr);
    // Set again, and left for the monitor's own end to stop.
    ASSERT_TRUE(monitor->SetWaker([] {}));
    monitor.reset();
    EXPECT_EQ(::FindWindowExW(HWND_MESSAGE, nullptr, L"MorvaneUpdateDeviceWatcher", nullptr), nullptr);
}

// The terminal's wait for a controller hands the window's notifications on.
TEST(WindowsHidBackend, ControllerWaitDispatchesTheMonitorWindowsNotifications)
{
    WindowsHidBackend backend;
    const std::atomic<uint32_t> idle{0};
    CHid hid(backend, idle);
    ASSERT_EQ(hid.RegisterDeviceNotify(), 1);
    ASSERT_TRUE(hid.DeviceEventsWaitable());
    std::vector<uint32_t> received;
    hid.m_hNotifyWnd = [&](uint32_t event) { received.push_back(event); };

    ControllerWait wait;
    wait.eventFd = hid.DeviceEventFd();
    wait.waitEvents = [&](uint32_t ms) { return hid.WaitForDeviceEvents(ms); };
    wait.onEvents = [&] { hid.DispatchDeviceEvents(); };
    wait.ready = [&] { return !received.empty(); };
    std::thread arrival = SendNotification(MonitorWindow(), DBT_DEVICEARRIVAL);
    // Real time, spent only if the notification were lost.
    const bool arrived = WaitForController(SystemClock::Instance(), 5000, wait);
    arrival.join();
    EXPECT_TRUE(arrived);
    EXPECT_EQ(received, (std::vector<uint32_t>{kDeviceArrival, kDevNodesChanged}));
}

// The far end of a connection: a message-mode pipe, one report per message.
class PipeDevice {
public:
    PipeDevice()
    {
        m_name = R"(\\.\pipe\morvane-hid-test-)" + std::to_string(::GetCurrentProcessId());
        m_pipe = ::CreateNamedPipeA(m_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                    1, 4096, 4096, 0, nullptr);
    }
    ~PipeDevice() { Close(); }
    PipeDevice(const PipeDevice&) = delete;
    PipeDevice& operator=(const PipeDevice&) = delete;

    bool Ok() const { return m_pipe != INVALID_HANDLE_VALUE; }
    // After the connection has opened: the client is there already, so this never waits.
    bool Accept() { return ::ConnectNamedPipe(m_pipe, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED; }
    const std::string& Path() const { return m_name; }

    void Send(const std::vector<uint8_t>& report)
    {
        DWORD written = 0;
        ASSERT_TRUE(::WriteFile(m_pipe, report.data(), static_cast<DWORD>(report.size()), &written, nullptr));
    }
    std::vector<uint8_t> Receive()
    {
        std::vector<uint8_t> bytes(256);
        DWORD got = 0;
        if (!::ReadFile(m_pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
        bytes.resize(got);
        return bytes;
    }
    void Close()
    {
        if (m_pipe != INVALID_HANDLE_VALUE) ::CloseHandle(m_pipe);
        m_pipe = INVALID_HANDLE_VALUE;
    }

private:
    std::string m_name;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
};

// A pipe standing in for a controller, opened through the backend as a controller of the right lengths.
struct ConnectedPipe {
    bool Connect()
    {
        if (!device.Ok()) return false;
        connection = backend.Open(device.Path());
        return connection != nullptr && device.Accept();
    }

    PipeDevice device;
    WindowsHidBackend backend{TellingLengths(ControllerLengths)};
    std::unique_ptr<HidConnection> connection;
};

std::vector<uint8_t> Report(uint8_t first, uint8_t second)
{
    std::vector<uint8_t> report(65, 0);
    report[1] = first;
    report[2] = second;
    report[64] = 0x5C;
    return report;
}

TEST(WindowsConnection, ReadsDropTheReportIdAndTimeOutWithoutLosingTheNext)
{
    ConnectedPipe pipe;
    ASSERT_TRUE(pipe.Connect());
    PipeDevice& device = pipe.device;
    HidConnection& connection = *pipe.connection;

    uint8_t data[64] = {};
    // Silent: the wait ends, the request is cancelled and nothing is written.
    EXPECT_EQ(connection.Read(data, sizeof data, 1), 0);
    EXPECT_EQ(data[0], 0);

    device.Send(Report(0xAA, 0xBB));
    ASSERT_EQ(connection.Read(data, sizeof data, 5000), 64);
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_EQ(data[1], 0xBB);
    EXPECT_EQ(data[63], 0x5C);

    // A shorter destination takes the first bytes only.
    device.Send(Report(0x11, 0x22));
    uint8_t two[2] = {};
    ASSERT_EQ(connection.Read(two, sizeof two, 5000), 2);
    EXPECT_EQ(two[0], 0x11);
    EXPECT_EQ(two[1], 0x22);
}

TEST(WindowsConnection, WritesTheWholeReportAndFailsOnceTheDeviceIsGone)
{
    ConnectedPipe pipe;
    ASSERT_TRUE(pipe.Connect());
    PipeDevice& device = pipe.device;
    HidConnection& connection = *pipe.connection;

    const std::vector<uint8_t> report = Report(0xC1, 0x02);
    EXPECT_EQ(connection.Write(report.data(), report.size()), 65);
    EXPECT_EQ(device.Receive(), report);

    device.Close(); // the controller unplugged
    uint8_t data[64] = {};
    EXPECT_EQ(connection.Read(data, sizeof data, 5000), -1);
    EXPECT_EQ(connection.Write(report.data(), report.size()), -1);
}

TEST(WindowsConnection, ReadsOneReportAtATimeAndWritesWholeReports)
{
    ConnectedPipe pipe;
    ASSERT_TRUE(pipe.Connect());
    PipeDevice& device = pipe.device;
    HidConnection& connection = *pipe.connection;

    // Two reports waiting at once: each read takes one whole report, no more.
    std::vector<uint8_t> both = Report(0xA1, 0xA2);
    const std::vector<uint8_t> second = Report(0xB1, 0xB2);
    both.insert(both.end(), second.begin(), second.end());
    device.Send(both);
    uint8_t data[64] = {};
    ASSERT_EQ(connection.Read(data, sizeof data, 5000), 64);
    EXPECT_EQ(data[0], 0xA1);
    EXPECT_EQ(data[63], 0x5C);
    ASSERT_EQ(connection.Read(data, sizeof data, 5000), 64);
    EXPECT_EQ(data[0], 0xB1);
    EXPECT_EQ(data[1], 0xB2);

    // A short report goes out as a whole one, padded with zeros.
    const uint8_t shortReport[] = {0x00, 0xC3, 0x07};
    EXPECT_EQ(connection.Write(shortReport, sizeof shortReport), 3);
    std::vector<uint8_t> padded(65, 0);
    padded[1] = 0xC3;
    padded[2] = 0x07;
    EXPECT_EQ(device.Receive(), padded);
    const std::vector<uint8_t> tooLong(66, 0x11);
    EXPECT_EQ(connection.Write(tooLong.data(), tooLong.size()), -1);
    EXPECT_FALSE(connection.LastError().empty());
}

TEST(WindowsHidBackend, OpensOnlyACollectionWithTheControllersReportLengths)
{
    struct Case {
        const char* name;
        bool told;
        ReportLengths lengths;
        const char* cause; // empty when the open succeeds
    };
    const Case cases[] = {
        {"a controller", true, {65, 65}, ""},
        {"longer input", true, {129, 65}, "its reports are 129 bytes in and 65 out, where a controller's are 65"},
        {"shorter output", true, {65, 33}, "its reports are 65 bytes in and 33 out, where a controller's are 65"},
        {"no report id", true, {64, 64}, "its reports are 64 bytes in and 64 out, where a controller's are 65"},
        {"lengths untold", false, {}, "its report lengths cannot be read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipeDevice device;
        ASSERT_TRUE(device.Ok());
        WindowsHidBackend backend(TellingLengths([&](void* handle, ReportLengths& lengths) {
            EXPECT_NE(handle, nullptr);
            lengths = c.lengths;
            if (!c.told) ::SetLastError(ERROR_INVALID_FUNCTION);
            return c.told;
        }));
        TraceCapture trace;
        auto connection = backend.Open(device.Path());
        EXPECT_EQ(connection != nullptr, c.cause[0] == '\0');
        if (c.cause[0] != '\0') {
            EXPECT_EQ(backend.LastOpenError().rfind(c.cause, 0), 0u) << backend.LastOpenError();
        }
        if (c.told) {
            EXPECT_EQ(trace.Count("InputReportByteLength:" + std::to_string(c.lengths.input) +
                                  " OutputReportByteLength:" + std::to_string(c.lengths.output) + "\n"),
                      1u);
        }
    }

    // The system's own query: a pipe is no HID collection, and the open says so.
    PipeDevice device;
    ASSERT_TRUE(device.Ok());
    WindowsHidBackend backend;
    EXPECT_EQ(backend.Open(device.Path()), nullptr);
    EXPECT_EQ(backend.LastOpenError().rfind("its report lengths cannot be read: ", 0), 0u) << backend.LastOpenError();
}

TEST(WindowsConnection, OnlyTheCancelOfATimedOutReadIsATimeOut)
{
    const std::pair<DWORD, bool> cases[] = {
        {ERROR_OPERATION_ABORTED, true},
        {ERROR_BROKEN_PIPE, false},          // the pipe double's unplug
        {ERROR_DEVICE_NOT_CONNECTED, false}, // the class driver's
        {ERROR_GEN_FAILURE, false},
    };
    for (const auto& [error, timedOut] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(CancelledReadTimedOut(error), timedOut);
    }
}

TEST(WindowsHidBackend, OneUpdatePerControllerAndTheHolderIsNamed)
{
    const std::string path = R"(\\?\HID#VID_3A73&PID_710E#7&2A1B3C4D&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const std::string lower = R"(\\?\hid#vid_3a73&pid_710e#7&2a1b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const std::string other = R"(\\?\hid#vid_3a73&pid_710e#7&2a1b3c4d&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const std::string self = "windows_hid_tests, process " + std::to_string(::GetCurrentProcessId());
    WindowsHidBackend backend;

    // The holder keeps the lock on its own thread until told to let go.
    std::promise<void> taken;
    std::promise<void> letGo;
    std::thread holder([&] {
        std::string unused;
        auto lock = backend.LockExclusive(path, unused);
        EXPECT_NE(lock, nullptr);
        taken.set_value();
        letGo.get_future().wait();
    });
    taken.get_future().wait();

    std::string who;
    EXPECT_EQ(backend.LockExclusive(lower, who), nullptr) << "the lower-cased spelling names the same controller";
    EXPECT_EQ(who, self);
    who.clear();
    EXPECT_TRUE(backend.HeldElsewhere(path, who));
    EXPECT_EQ(who, self);
    who.clear();
    EXPECT_FALSE(backend.HeldElsewhere(other, who));
    EXPECT_NE(backend.LockExclusive(other, who), nullptr);
    EXPECT_EQ(who, "");

    letGo.set_value();
    holder.join();
    EXPECT_FALSE(backend.HeldElsewhere(lower, who));
    auto mine = backend.LockExclusive(lower, who);
    EXPECT_NE(mine, nullptr);
    // This thread's own hold is no hold elsewhere; another thread's probe sees it.
    EXPECT_FALSE(backend.HeldElsewhere(path, who));
    EXPECT_TRUE(OnOtherThread([&] {
        std::string probe;
        return backend.HeldElsewhere(path, probe);
    }));
}

TEST(WindowsHidBackend, AHolderThatEndsWithoutLettingGoLeavesTheControllerFree)
{
    const std::string path = R"(\\?\hid#vid_3a73&pid_710c#8&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const std::string probed = R"(\\?\hid#vid_3a73&pid_710c#8&1&1#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    WindowsHidBackend backend;
    // Taken on threads that end still holding them, as a crashed update would.
    const auto abandoned = [&](const std::string& of) {
        return OnOtherThread([&] {
            std::string unused;
            return backend.LockExclusive(of, unused);
        });
    };
    std::unique_ptr<DeviceLock> stale = abandoned(path);
    std::unique_ptr<DeviceLock> staleProbed = abandoned(probed);
    ASSERT_NE(stale, nullptr);
    ASSERT_NE(staleProbed, nullptr);

    std::string who;
    EXPECT_FALSE(backend.HeldElsewhere(probed, who));
    who.clear();
    auto mine = backend.LockExclusive(path, who);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(who, "");
    const auto heldForOthers = [&] {
        return OnOtherThread([&] {
            std::string probe;
            return backend.HeldElsewhere(path, probe);
        });
    };
    EXPECT_TRUE(heldForOthers());
    // The stale lock's end is not this thread's to release.
    stale.reset();
    EXPECT_TRUE(heldForOthers());
    mine.reset();
    EXPECT_FALSE(heldForOthers());
}

TEST(WindowsHidBackend, OpenOfAMissingPathFails)
{
    WindowsHidBackend backend;
    EXPECT_EQ(backend.Open(R"(\\?\hid#vid_3a73&pid_710e#missing)"), nullptr);
    EXPECT_EQ(backend.Open(""), nullptr);
}

} // namespace
