#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "hid/Hid.h"
#include "hid/linux/HidapiBackend.h"

#include <gtest/gtest.h>

#include <hidapi.h>

#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Routes trace reports into a list for the life of one test.
class TraceCapture {
public:
    TraceCapture()
    {
        SetTraceSink([this](std::string_view report) { m_reports.emplace_back(report); });
    }
    ~TraceCapture() { SetTraceSink({}); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::vector<std::string>& Reports() const { return m_reports; }

private:
    std::vector<std::string> m_reports;
};

std::vector<std::string> PathsOf(const std::vector<HidInterfaceEntry>& entries)
{
    std::vector<std::string> paths;
    for (const HidInterfaceEntry& entry : entries) paths.push_back(entry.path);
    return paths;
}

TEST(SnapshotInterfaceSet, KeepsFirstListingOfEachPathInOrder)
{
    SnapshotInterfaceSet set({
        {"/dev/hidraw2", 0x3A73, 0x710E},
        {"/dev/hidraw0", 0x046D, 0xC52B},
        {"/dev/hidraw2", 0x1111, 0x2222},
        {"/dev/hidraw1", 0x046D, 0xC52B},
        {"/dev/hidraw0", 0x046D, 0xC52B},
    });
    const std::vector<std::string> expected = {"/dev/hidraw2", "/dev/hidraw0", "/dev/hidraw1"};
    EXPECT_EQ(PathsOf(set.Entries()), expected);
    EXPECT_EQ(set.Entries()[0].vendorId, 0x3A73);
    EXPECT_EQ(set.Entries()[0].productId, 0x710E);
}

TEST(SnapshotInterfaceSet, PathReadsHonourCapacityAndTheEnd)
{
    // "/dev/hidraw0" needs 13 bytes with its terminator, "/dev/hidraw11" 14.
    SnapshotInterfaceSet set({{"/dev/hidraw0", 1, 2}, {"/dev/hidraw11", 3, 4}});
    EXPECT_EQ(set.PathSize(0), 13u);
    EXPECT_EQ(set.PathSize(1), 14u);
    EXPECT_EQ(set.PathSize(2), 0u);

    const struct {
        uint32_t index;
        size_t capacity;
        PathRead result;
        const char* path;
    } cases[] = {
        {0, 13, PathRead::kOk, "/dev/hidraw0"},
        {0, 64, PathRead::kOk, "/dev/hidraw0"},
        {0, 12, PathRead::kFailed, "untouched"},
        {0, 0, PathRead::kFailed, "untouched"},
        {1, 13, PathRead::kFailed, "untouched"},
        {1, 14, PathRead::kOk, "/dev/hidraw11"},
        // Past the end PathSize says 0; a kFailed here would never end a search.
        {2, 0, PathRead::kNoMoreItems, "untouched"},
        {2, 64, PathRead::kNoMoreItems, "untouched"},
        {UINT32_MAX, 64, PathRead::kNoMoreItems, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", capacity " << c.capacity);
        std::string path = "untouched";
        EXPECT_EQ(set.ReadPath(c.index, c.capacity, path), c.result);
        EXPECT_EQ(path, c.path);
    }

    SnapshotInterfaceSet empty({});
    std::string path;
    EXPECT_EQ(empty.PathSize(0), 0u);
    EXPECT_EQ(empty.ReadPath(0, empty.PathSize(0), path), PathRead::kNoMoreItems);
}

// Serves a fixed listing and records every open, which it refuses.
class ListingBackend final : public HidBackend {
public:
    explicit ListingBackend(std::vector<HidInterfaceEntry> listing) : m_listing(std::move(listing)) {}

    std::unique_ptr<HidInterfaceSet> EnumerateInterfaces() override
    {
        return std::make_unique<SnapshotInterfaceSet>(m_listing);
    }
    std::unique_ptr<HidConnection> Open(const std::string& path) override
    {
        m_opened.push_back(path);
        return nullptr;
    }
    std::unique_ptr<DeviceMonitor> CreateMonitor() override { return nullptr; }

    const std::vector<std::string>& Opened() const { return m_opened; }

private:
    std::vector<HidInterfaceEntry> m_listing;
    std::vector<std::string> m_opened;
};

// The set as CHid walks it: a longer path after a short first one goes through
// CHid's re-sizing retry, and a device listed once per usage is opened once.
TEST(SnapshotInterfaceSet, SearchOpensEachListedPathOnce)
{
    ListingBackend backend({
        {"/dev/hidraw0", 0x046D, 0xC52B},
        {"/dev/hidraw0", 0x046D, 0xC52B},
        {"/dev/hidraw1-with-a-longer-name", 0x3A73, 0x710E},
        {"/dev/hidraw0", 0x046D, 0xC52B},
        {"/dev/hidraw2", 0x3A73, 0x710C},
    });
    const std::atomic<uint32_t> updating{0};
    CHid hid(backend, updating);
    TraceCapture trace;

    EXPECT_EQ(hid.FindDevice(), 0);
    const std::vector<std::string> expected = {"/dev/hidraw0", "/dev/hidraw1-with-a-longer-name", "/dev/hidraw2"};
    EXPECT_EQ(backend.Opened(), expected);
}

// Whether this machine has a supported controller the search can open.
bool ControllerReachable()
{
    hid_device_info* list = hid_enumerate(kVendorId, 0);
    bool reachable = false;
    for (const hid_device_info* info = list; info != nullptr && !reachable; info = info->next) {
        if (info->path == nullptr || !FindDeviceTableEntry(info->vendor_id, info->product_id)) continue;
        if (hid_device* device = hid_open_path(info->path)) {
            hid_close(device);
            reachable = true;
        }
    }
    hid_free_enumeration(list);
    return reachable;
}

TEST(HidapiBackend, FindDeviceReportsWhatThisMachineHas)
{
    HidapiBackend backend;
    ASSERT_NE(backend.EnumerateInterfaces(), nullptr);
    const bool present = ControllerReachable();

    const std::atomic<uint32_t> updating{0};
    CHid hid(backend, updating);
    TraceCapture trace;
    const int found = hid.FindDevice();

    const std::regex notDetected(R"(.*HidSearch\.cpp\(\d+\) : atlTraceGeneral - My Device not detected\.\n)");
    const std::regex detected(R"(.*HidSearch\.cpp\(\d+\) : atlTraceGeneral - My Device detected\.\n)");
    ASSERT_FALSE(trace.Reports().empty());
    if (present) {
        EXPECT_EQ(found, 1);
        EXPECT_TRUE(std::regex_match(trace.Reports().back(), detected)) << trace.Reports().back();
    } else {
        EXPECT_EQ(found, 0);
        ASSERT_EQ(trace.Reports().size(), 1u);
        EXPECT_TRUE(std::regex_match(trace.Reports()[0], notDetected)) << trace.Reports()[0];
        EXPECT_EQ(hid.DevicePath(), "");
    }
}

TEST(HidapiBackend, OpenOfAMissingNodeFails)
{
    HidapiBackend backend;
    EXPECT_EQ(backend.Open("/dev/morvane-no-such-node"), nullptr);
}

// hidapi keeps one error text for the calls made without a device, and frees the old
// one on each: a station's loop lists while its workers open, so the backend must
// never let two such calls meet. Under the sanitizers a meeting is a double free.
TEST(HidapiBackend, ListingsAndOpensFromManyThreadsAtOnce)
{
    HidapiBackend backend;
    std::atomic<int> opened{0};
    std::atomic<int> listed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if ((i + t) % 2 == 0) {
                    if (backend.Open("/dev/morvane-no-such-node") == nullptr && !backend.LastOpenError().empty()) {
                        ++opened;
                    }
                } else if (backend.EnumerateInterfaces() != nullptr) {
                    ++listed;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(opened.load(), 600);
    EXPECT_EQ(listed.load(), 600);
}

TEST(HidapiBackend, MonitorDescriptorNeverBlocks)
{
    HidapiBackend backend;
    std::unique_ptr<DeviceMonitor> monitor = backend.CreateMonitor();
    if (!monitor) GTEST_SKIP() << "udev events cannot be watched here";
    const int flags = fcntl(monitor->Fd(), F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    // Drains whatever is waiting and returns; a blocking receive would hang here.
    monitor->TakeEvents();
}

TEST(HidapiBackend, MonitorsWatcherEndsWithItsWaker)
{
    HidapiBackend backend;
    std::unique_ptr<DeviceMonitor> monitor = backend.CreateMonitor();
    if (!monitor) GTEST_SKIP() << "udev events cannot be watched here";
    ASSERT_TRUE(monitor->Waitable());
    std::atomic<int> wakes{0};
    // Set, replaced and cleared: each watcher is ended and joined, none left blocked in poll.
    ASSERT_TRUE(monitor->SetWaker([&wakes] { ++wakes; }));
    ASSERT_TRUE(monitor->SetWaker([&wakes] { ++wakes; }));
    EXPECT_FALSE(monitor->SetWaker(nullptr));
    // A watcher left running is ended by the monitor's own end.
    ASSERT_TRUE(monitor->SetWaker([&wakes] { ++wakes; }));
    monitor->TakeEvents();
    monitor.reset();
}

} // namespace
