// The Windows backend against what Wine (or Windows) really has: its own HID
// interfaces, none of them a controller. Report I/O runs against a named pipe,
// which takes overlapped reads, time-outs and cancellation as a device does.

#include "hid/Hid.h"
#include "hid/windows/WindowsHidBackend.h"

#include "support/TraceCapture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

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
    PipeDevice device;
    ASSERT_TRUE(device.Ok());
    WindowsHidBackend backend;
    auto connection = backend.Open(device.Path());
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(device.Accept());

    uint8_t data[64] = {};
    // Silent: the wait ends, the request is cancelled and nothing is written.
    EXPECT_EQ(connection->Read(data, sizeof data, 1), 0);
    EXPECT_EQ(data[0], 0);

    device.Send(Report(0xAA, 0xBB));
    ASSERT_EQ(connection->Read(data, sizeof data, 5000), 64);
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_EQ(data[1], 0xBB);
    EXPECT_EQ(data[63], 0x5C);

    // A shorter destination takes the first bytes only.
    device.Send(Report(0x11, 0x22));
    uint8_t two[2] = {};
    ASSERT_EQ(connection->Read(two, sizeof two, 5000), 2);
    EXPECT_EQ(two[0], 0x11);
    EXPECT_EQ(two[1], 0x22);
}

TEST(WindowsConnection, WritesTheWholeReportAndFailsOnceTheDeviceIsGone)
{
    PipeDevice device;
    ASSERT_TRUE(device.Ok());
    WindowsHidBackend backend;
    auto connection = backend.Open(device.Path());
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(device.Accept());

    const std::vector<uint8_t> report = Report(0xC1, 0x02);
    EXPECT_EQ(connection->Write(report.data(), report.size()), 65);
    EXPECT_EQ(device.Receive(), report);

    device.Close(); // the controller unplugged
    uint8_t data[64] = {};
    EXPECT_EQ(connection->Read(data, sizeof data, 5000), -1);
    EXPECT_EQ(connection->Write(report.data(), report.size()), -1);
}

TEST(WindowsHidBackend, OpenOfAMissingPathFails)
{
    WindowsHidBackend backend;
    EXPECT_EQ(backend.Open(R"(\\?\hid#vid_3a73&pid_710e#missing)"), nullptr);
    EXPECT_EQ(backend.Open(""), nullptr);
}

} // namespace
