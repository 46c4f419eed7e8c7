// The search on the Windows backend: which interfaces are opened, with which
// access, and which are listed. The system's calls are recorded through the
// backend's table: over a scripted set of devices, and over Wine's own.

#include "hid/Hid.h"
#include "hid/PathListSet.h"
#include "hid/windows/WindowsHidBackend.h"

#include "support/TraceCapture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// OpenedWith compares access for equality, so an open with only one of these two rights lands in
// neither expected list; ExpectOnlyIdsOrIoOpens is what reports it.
constexpr uint32_t kIoAccess = GENERIC_READ | GENERIC_WRITE;

// Joins the parts with '#' in the form of a Windows interface path: Hid("vid_3a73&pid_710e",
// "7&1a&0&0000") gives \\?\hid#vid_3a73&pid_710e#7&1a&0&0000# and then the GUID of the HID
// interface class. The raw string keeps the backslashes as written.
std::string Hid(const std::string& id, const std::string& instance)
{
    return R"(\\?\hid#)" + id + "#" + instance + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

TEST(CollectionDeviceKey, NamesTheCollectionsOfOneDeviceAlike)
{
    // The first two paths differ in letter case, in the collection number and in the last field of
    // the instance (0000 and 0001), none of which may change the key. The twin has the same ids
    // and collection as the first and differs only inside the instance, 2b3c against 9f1e, which
    // must change it.
    const std::string first = Hid("vid_3a73&pid_710e&mi_00&col01", "8&2b3c&0&0000");
    const std::string second = Hid("VID_3A73&PID_710E&MI_00&Col02", "8&2B3C&0&0001");
    const std::string twin = Hid("vid_3a73&pid_710e&mi_00&col01", "8&9f1e&0&0000");
    // Without this check, a function that returned an empty key for everything would pass the
    // equality below.
    EXPECT_FALSE(CollectionDeviceKey(first).empty());
    EXPECT_EQ(CollectionDeviceKey(first), CollectionDeviceKey(second));
    EXPECT_NE(CollectionDeviceKey(first), CollectionDeviceKey(twin)) << "the same controller on another port";
    const std::string bluetooth = "{00001812-0000-1000-8000-00805f9b34fb}_dev_vid&023a73_pid&710e";
    EXPECT_EQ(CollectionDeviceKey(Hid(bluetooth + "&col02", "a&1b2c&0&0001")),
              CollectionDeviceKey(Hid(bluetooth + "&col01", "a&1b2c&0&0000")));
    // Paths that name no collection.
    for (const std::string& path : {Hid("vid_3a73&pid_710e", "7&1a&0&0000"), Hid("vid_3a73&pid_710e&colxx", "7&1&0&0"),
                                    std::string(R"(\\?\hid#vid_3a73&pid_710e&col01)"), std::string()}) {
        // The four paths are one with no collection part, one whose "col" has no digits after it,
        // one that ends before any instance, and an empty one. Each must give the empty key, so
        // that unrelated devices are not taken for collections of one device.
        SCOPED_TRACE(path);
        EXPECT_EQ(CollectionDeviceKey(path), "");
    }
}

// A HID device as the scripted system shows it.
struct FakeDevice {
    std::string path;
    // What readIds answers for an open handle. It is set apart from the path, so a device can have
    // ids that its path does not spell in the usual way, as the Bluetooth ones below do.
    uint16_t vendorId;
    uint16_t productId;
    ReportLengths lengths;
};

struct OpenCall {
    std::string path;
    uint32_t access;
    uint32_t flags;
};

// The system's calls over scripted devices; every CreateFileW is recorded. The
// handles are real (events), so the backend closes them as it would a device's.
class FakeSystem {
public:
    explicit FakeSystem(std::vector<FakeDevice> devices) : m_devices(std::move(devices)) {}
    // The functions made by Calls hold this object's address, and m_handles points into m_devices,
    // so a copy would still refer to the original. Declaring these also leaves the class without a
    // move.
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // Builds a table whose four functions capture this object, so it must outlive every backend
    // given the table; the tests declare the system before the backend for that reason.
    WindowsHidCalls Calls()
    {
        WindowsHidCalls calls;
        calls.listInterfaces = [this] {
            std::vector<std::string> paths;
            for (const FakeDevice& device : m_devices) paths.push_back(device.path);
            return std::make_unique<PathListSet>(std::move(paths));
        };
        calls.openFile = [this](const std::string& path, uint32_t access, uint32_t flags) -> void* {
            // Recorded before the lookup, so an open that fails is counted as well.
            opens.push_back({path, access, flags});
            // The match is exact, letter case included: a path must come back just as
            // listInterfaces gave it.
            const auto device = std::find_if(m_devices.begin(), m_devices.end(),
                                             [&](const FakeDevice& d) { return d.path == path; });
            if (device == m_devices.end()) {
                ::SetLastError(ERROR_FILE_NOT_FOUND);
                // Failure is a null handle with the last error set, not INVALID_HANDLE_VALUE; the
                // Wine test below checks the system's own function against null too.
                return nullptr;
            }
            HANDLE handle = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
            // Assignment rather than insert, because Windows may reuse the value of a closed
            // handle and entries are not removed on closing: the newest open must replace the old
            // device. The pointer stays valid since m_devices is not changed after construction.
            m_handles[handle] = &*device;
            return handle;
        };
        calls.readIds = [this](void* handle, uint16_t& vendorId, uint16_t& productId) {
            // A handle that openFile did not give out makes at() throw, so a mix-up ends the test
            // instead of answering for some other device.
            const FakeDevice* device = m_handles.at(handle);
            vendorId = device->vendorId;
            productId = device->productId;
            return true;
        };
        calls.readLengths = [this](void* handle, ReportLengths& lengths) {
            lengths = m_handles.at(handle)->lengths;
            return true;
        };
        return calls;
    }

    // Paths opened with `access`, in order.
    std::vector<std::string> OpenedWith(uint32_t access) const
    {
        std::vector<std::string> paths;
        for (const OpenCall& open : opens) {
            if (open.access == access) paths.push_back(open.path);
        }
        return paths;
    }

    // Public so that a test can clear it between two steps and check the opens of each step alone.
    std::vector<OpenCall> opens;

private:
    std::vector<FakeDevice> m_devices;
    std::map<void*, const FakeDevice*> m_handles;
};

// Every open either has no access rights, or is the I/O open of an overlapped connection.
void ExpectOnlyIdsOrIoOpens(const FakeSystem& system)
{
    // An empty record passes, so the tests also compare the exact paths where an open is required.
    for (const OpenCall& open : system.opens) {
        SCOPED_TRACE(open.path);
        if (open.access == 0) {
            // An open that only asks for ids or lengths must not carry the overlapped flag, which
            // belongs to the connection.
            EXPECT_EQ(open.flags, 0u);
        } else {
            EXPECT_EQ(open.access, kIoAccess);
            EXPECT_EQ(open.flags, static_cast<uint32_t>(FILE_FLAG_OVERLAPPED));
        }
    }
}

// Both lengths have to match: the {65, 33} collection in the cases below is passed over.
const ReportLengths kController{65, 65};

// A controller's collections and others' devices, as Windows shows them.
const std::string kSingle = Hid("vid_3a73&pid_710e", "7&1a&0&0000");
// The two paths of a pair share everything but the collection number and the last instance field,
// so CollectionDeviceKey gives them one key. The strings must stay above kKeyboard, which copies
// some of them: globals of one file are initialized in the order of their definitions.
const std::string kPairFirst = Hid("vid_3a73&pid_710e&col01", "8&2b&0&0000");
const std::string kPairSecond = Hid("vid_3a73&pid_710e&col02", "8&2b&0&0001");
const std::string kOtherPairFirst = Hid("vid_3a73&pid_710c&mi_00&col01", "8&3c&0&0000");
const std::string kOtherPairSecond = Hid("vid_3a73&pid_710c&mi_00&col02", "8&3c&0&0001");
// The same product as the other pair but another instance, 8&4d against 8&3c, hence a separate
// device.
const std::string kTrioFirst = Hid("vid_3a73&pid_710c&col01", "8&4d&0&0000");
const std::string kTrioSecond = Hid("vid_3a73&pid_710c&col02", "8&4d&0&0001");
const std::string kTrioThird = Hid("vid_3a73&pid_710c&col03", "8&4d&0&0002");
const std::string kKeyboardFirst = Hid("vid_046d&pid_c52b&mi_01&col01", "8&5e&0&0000");
const std::string kKeyboardSecond = Hid("vid_046d&pid_c52b&mi_01&col02", "8&5e&0&0001");
const std::string kKeyboardThird = Hid("vid_046d&pid_c52b&mi_01&col03", "8&5e&0&0002");
const std::string kHeadset = Hid("vid_1b1c&pid_0a51&mi_03", "8&6f&0&0000");
// The controller's vendor with a different product, so a check of the vendor alone would wrongly
// accept it.
const std::string kOurApplicationFirst = Hid("vid_3a73&pid_7100&col01", "8&70&0&0000");
const std::string kOurApplicationSecond = Hid("vid_3a73&pid_7100&col02", "8&70&0&0001");
// Bluetooth paths spell the ids so that only HidD_GetAttributes tells them.
const std::string kBluetoothMouse = Hid("{00001124-0000-1000-8000-00805f9b34fb}_vid&0002046d_pid&b012", "9&81&0&0000");
const std::string kBluetoothController =
    Hid("{00001124-0000-1000-8000-00805f9b34fb}_vid&00023a73_pid&710e", "9&92&0&0000");

const FakeDevice kKeyboard[] = {
    {kKeyboardFirst, 0x046D, 0xC52B, {9, 0}},
    {kKeyboardSecond, 0x046D, 0xC52B, {65, 65}}, // another vendor's 65-byte collection is still not ours
    {kKeyboardThird, 0x046D, 0xC52B, {20, 20}},
};

// Joins the groups in the order given. That order matters, as it is the order in which the
// scripted system lists its interfaces.
std::vector<FakeDevice> With(std::initializer_list<std::vector<FakeDevice>> groups)
{
    std::vector<FakeDevice> all;
    for (const std::vector<FakeDevice>& group : groups) all.insert(all.end(), group.begin(), group.end());
    return all;
}

TEST(WindowsSearch, ListsOneCollectionPerControllerAndOpensOnlyOursForIo)
{
    const std::vector<FakeDevice> keyboard(std::begin(kKeyboard), std::end(kKeyboard));
    struct Listed {
        std::string path;
        bool openable;
    };
    struct Case {
        const char* name;
        std::vector<FakeDevice> devices;
        std::vector<Listed> listed;
        // Compared in order and with repeats, so a second open of the same path would fail the
        // case.
        std::vector<std::string> ioOpens;   // by one listing
        // Opens that read ids or lengths. It is empty when the path already tells enough: the ids
        // are spelled in it and there is no choice between collections, or the ids rule the device
        // out.
        std::vector<std::string> idsOpens;  // with no access rights, by one listing
    };
    // Collections are tried device by device until one has the controller's lengths. In the
    // interleaved case the pair is asked first, kPairFirst then kPairSecond, and then
    // kOtherPairFirst, which matches at once, so kOtherPairSecond is not opened. The list itself
    // follows the system's order of the chosen collections: kOtherPairFirst comes second there and
    // kPairSecond third. When none matches, the first collection stands for the device and is
    // still opened for I/O, which yields the reason it cannot be used.
    const Case cases[] = {
        {"one collection", {{kSingle, 0x3A73, 0x710E, kController}}, {{kSingle, true}}, {kSingle}, {}},
        {"two, the controller's first",
         {{kPairFirst, 0x3A73, 0x710E, kController}, {kPairSecond, 0x3A73, 0x710E, {9, 0}}},
         {{kPairFirst, true}},
         {kPairFirst},
         {kPairFirst}},
        {"two, the controller's second",
         {{kPairFirst, 0x3A73, 0x710E, {33, 33}}, {kPairSecond, 0x3A73, 0x710E, kController}},
         {{kPairSecond, true}},
         {kPairSecond},
         {kPairFirst, kPairSecond}},
        {"three, the controller's last",
         {{kTrioFirst, 0x3A73, 0x710C, {8, 0}},
          {kTrioSecond, 0x3A73, 0x710C, {65, 33}},
          {kTrioThird, 0x3A73, 0x710C, kController}},
         {{kTrioThird, true}},
         {kTrioThird},
         {kTrioFirst, kTrioSecond, kTrioThird}},
        {"two controllers of two collections each, interleaved",
         {{kPairFirst, 0x3A73, 0x710E, {9, 0}},
          {kOtherPairFirst, 0x3A73, 0x710C, kController},
          {kPairSecond, 0x3A73, 0x710E, kController},
          {kOtherPairSecond, 0x3A73, 0x710C, {9, 0}}},
         {{kOtherPairFirst, true}, {kPairSecond, true}},
         {kOtherPairFirst, kPairSecond},
         {kPairFirst, kPairSecond, kOtherPairFirst}},
        {"no collection of the controller's lengths: one entry, which says why",
         {{kPairFirst, 0x3A73, 0x710E, {64, 64}}, {kPairSecond, 0x3A73, 0x710E, {9, 0}}},
         {{kPairFirst, false}},
         {kPairFirst},
         {kPairFirst, kPairSecond}},
        {"another vendor's three collections", keyboard, {}, {}, {}},
        {"our vendor, a product not in the table",
         {{kOurApplicationFirst, 0x3A73, 0x7100, kController}, {kOurApplicationSecond, 0x3A73, 0x7100, {9, 0}}},
         {},
         {},
         {}},
        {"a device whose path names no ids is asked without access rights",
         {{kBluetoothMouse, 0x046D, 0xB012, {8, 8}}, {kBluetoothController, 0x3A73, 0x710E, kController}},
         {{kBluetoothController, true}},
         {kBluetoothController},
         {kBluetoothMouse, kBluetoothController}},
        {"a controller's collections among others' devices",
         With({keyboard,
               {{kHeadset, 0x1B1C, 0x0A51, {65, 65}},
                {kPairFirst, 0x3A73, 0x710E, {9, 0}},
                {kPairSecond, 0x3A73, 0x710E, kController}}}),
         {{kPairSecond, true}},
         {kPairSecond},
         {kPairFirst, kPairSecond}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system(c.devices);
        WindowsHidBackend backend(system.Calls());

        TraceCapture trace;
        const std::vector<CHid::PresentDevice> present = CHid::ListSupportedDevices(backend);
        EXPECT_EQ(present.size(), c.listed.size());
        // The size check above does not stop the test, so the loop ends at the shorter list and
        // never reads past either.
        for (size_t i = 0; i < std::min(present.size(), c.listed.size()); ++i) {
            EXPECT_EQ(present[i].path, c.listed[i].path);
            EXPECT_EQ(present[i].openable, c.listed[i].openable) << present[i].openError;
        }
        EXPECT_EQ(system.OpenedWith(kIoAccess), c.ioOpens);
        EXPECT_EQ(system.OpenedWith(0), c.idsOpens);
        ExpectOnlyIdsOrIoOpens(system);

        // The search the window runs on every device event takes the first that opens.
        system.opens.clear();
        const std::atomic<uint32_t> idle{0};
        CHid hid(backend, idle);
        // The expected device is the first listed one that opens; if none does, FindDevice must
        // return 0 and the path must stay empty.
        const auto first = std::find_if(c.listed.begin(), c.listed.end(), [](const Listed& l) { return l.openable; });
        EXPECT_EQ(hid.FindDevice(), first != c.listed.end() ? 1 : 0);
        EXPECT_EQ(hid.DevicePath(), first != c.listed.end() ? first->path : "");
        // Only membership is checked, not equality: the search stops at the first device that
        // opens, so with two controllers it may open fewer paths than the listing did.
        for (const std::string& opened : system.OpenedWith(kIoAccess)) {
            EXPECT_NE(std::find(c.ioOpens.begin(), c.ioOpens.end(), opened), c.ioOpens.end()) << opened;
        }
        ExpectOnlyIdsOrIoOpens(system);
    }
}

// What an arrival sets off, the search of kDeviceArrival and then of
// kDevNodesChanged, with a controller among many others' devices.
TEST(WindowsSearch, AnArrivalAmongForeignDevicesOpensNoneOfThem)
{
    std::vector<FakeDevice> devices(std::begin(kKeyboard), std::end(kKeyboard));
    for (int mouse = 0; mouse < 6; ++mouse) {
        // The last digit is added per collection: mouse 0 gets 8&a0&0&0000 and 8&a0&0&0001, so its
        // two paths form one device and each mouse is a device of its own.
        const std::string instance = "8&a" + std::to_string(mouse) + "&0&000";
        devices.push_back({Hid("vid_046d&pid_c077&col01", instance + "0"), 0x046D, 0xC077, {8, 0}});
        // The controller's own lengths on another vendor's device, so only the ids can keep it
        // from being opened.
        devices.push_back({Hid("vid_046d&pid_c077&col02", instance + "1"), 0x046D, 0xC077, {65, 65}});
    }
    devices.push_back({kHeadset, 0x1B1C, 0x0A51, {65, 65}});
    devices.push_back({kOurApplicationFirst, 0x3A73, 0x7100, kController});
    devices.push_back({kOurApplicationSecond, 0x3A73, 0x7100, kController});
    // Taken before the controller is added: 3 keyboard, 12 mouse, 1 headset and 2 application
    // entries make 18, so indexes 0 to 17 are the foreign ones. Add further foreign devices above
    // this line.
    const size_t foreign = devices.size();
    devices.push_back({kPairFirst, 0x3A73, 0x710E, {9, 0}});
    devices.push_back({kPairSecond, 0x3A73, 0x710E, kController});
    FakeSystem system(devices);
    WindowsHidBackend backend(system.Calls());
    const std::atomic<uint32_t> idle{0};
    CHid hid(backend, idle);
    TraceCapture trace;

    // The event only labels a failure; FindDevice is not told which one set it off. The second
    // search runs with the controller already found and must arrive at the same path.
    for (uint32_t event : {kDeviceArrival, kDevNodesChanged}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(hid.FindDevice(), 1);
        EXPECT_EQ(hid.DevicePath(), kPairSecond);
    }
    for (size_t i = 0; i < foreign; ++i) {
        const std::string& path = devices[i].path;
        const auto opensOf = [&](const OpenCall& o) { return o.path == path; };
        // Counts opens of any access, so even a request for ids alone fails here: these paths all
        // spell their ids.
        EXPECT_EQ(std::count_if(system.opens.begin(), system.opens.end(), opensOf), 0) << path;
    }
    // One I/O open for each of the two searches. The extra parentheses keep the macro from
    // splitting its arguments at the comma inside the braces.
    EXPECT_EQ(system.OpenedWith(kIoAccess), (std::vector<std::string>{kPairSecond, kPairSecond}));
    ExpectOnlyIdsOrIoOpens(system);
}

// Wine's own HID devices (none a controller), through the system's calls with each
// CreateFileW recorded: a list, a search and the station's listing open none for I/O.
TEST(WindowsSearch, WinesDevicesAreNeverOpenedForIo)
{
    std::vector<OpenCall> opens;
    WindowsHidCalls calls = SystemHidCalls();
    // A copy made before the entry is replaced; calling calls.openFile from inside the new
    // function would call itself without end.
    const auto systemOpen = calls.openFile;
    calls.openFile = [&](const std::string& path, uint32_t access, uint32_t flags) {
        opens.push_back({path, access, flags});
        return systemOpen(path, access, flags);
    };
    WindowsHidBackend backend(calls);
    TraceCapture trace;

    const std::vector<CHid::Interface> interfaces = CHid::ListInterfaces(backend);
    // With no interface at all, the checks below would pass without having tested anything, so the
    // test is reported as skipped.
    if (interfaces.empty()) GTEST_SKIP() << "this system shows no HID interface";
    EXPECT_TRUE(CHid::ListSupportedDevices(backend).empty());
    const std::atomic<uint32_t> idle{0};
    CHid hid(backend, idle);
    EXPECT_EQ(hid.FindDevice(), 0);
    // Covers the list, the listing of supported devices and the search together, since the record
    // is not cleared between them.
    for (const OpenCall& open : opens) {
        EXPECT_EQ(open.access, 0u) << open.path;
    }
    std::printf("%zu interfaces; %zu opens, all without access rights\n", interfaces.size(), opens.size());

    // Where a path names no ids, a handle with no access rights tells them and the
    // collection's lengths, as on Windows.
    for (const CHid::Interface& found : interfaces) {
        SCOPED_TRACE(found.path);
        // Goes through the saved function, not the recording one, so these opens do not add to the
        // record checked and counted above.
        void* device = systemOpen(found.path, 0, 0);
        // Stops the whole test on failure, because the reads below need a real handle.
        ASSERT_NE(device, nullptr) << ::GetLastError();
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        EXPECT_TRUE(calls.readIds(device, vendorId, productId));
        uint16_t fromPath[2] = {};
        // Where the path does spell the ids, the two sources must agree; where it does not, only
        // the success of the reads is checked.
        if (IdsFromInterfacePath(found.path, fromPath[0], fromPath[1])) {
            EXPECT_EQ(vendorId, fromPath[0]);
            EXPECT_EQ(productId, fromPath[1]);
        }
        ReportLengths lengths;
        EXPECT_TRUE(calls.readLengths(device, lengths));
        EXPECT_GT(lengths.input, 0u);
        ::CloseHandle(device);
    }
}

} // namespace
