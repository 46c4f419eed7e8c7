#include "hid/HidBackend.h"
#include "hid/linux/Uevent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kControllerUevent =
    "DRIVER=hid-generic\n"
    "HID_ID=0003:00003A73:0000710E\n"
    "HID_NAME=Morvane Pad\n"
    "HID_PHYS=usb-0000:00:14.0-2/input0\n"
    "HID_UNIQ=\n"
    "MODALIAS=hid:b0003g0001v00003A73p0000710E\n";

struct UeventCase {
    const char* name;
    const char* uevent;
    bool ok;
    uint16_t vendorId;
    uint16_t productId;
};

const UeventCase kUeventCases[] = {
    {"full file", kControllerUevent, true, 0x3A73, 0x710E},
    {"only line, no line end", "HID_ID=0005:0000054C:000009CC", true, 0x054C, 0x09CC},
    {"lower-case hex, short fields", "HID_ID=3:3a73:710c\n", true, 0x3A73, 0x710C},
    {"largest ids", "HID_ID=0003:0000FFFF:0000FFFF\n", true, 0xFFFF, 0xFFFF},
    {"no HID_ID line", "DRIVER=hid-generic\nHID_NAME=x\n", false, 0, 0},
    {"empty text", "", false, 0, 0},
    {"key not at line start", "XHID_ID=0003:00003A73:0000710E\n", false, 0, 0},
    {"key only inside a value", "HID_NAME=HID_ID=0003:00003A73:0000710E\n", false, 0, 0},
    {"vendor above 16 bits", "HID_ID=0003:00013A73:0000710E\n", false, 0, 0},
    {"product above 16 bits", "HID_ID=0003:00003A73:0001710E\n", false, 0, 0},
    {"field beyond 32 bits", "HID_ID=0003:100003A73:0000710E\n", false, 0, 0},
    {"non-hex vendor", "HID_ID=0003:00003G73:0000710E\n", false, 0, 0},
    {"0x prefix", "HID_ID=0003:0x3A73:0000710E\n", false, 0, 0},
    {"sign", "HID_ID=0003:-3A73:0000710E\n", false, 0, 0},
    {"trailing junk", "HID_ID=0003:00003A73:0000710E junk\n", false, 0, 0},
    {"fourth field", "HID_ID=0003:00003A73:0000710E:0001\n", false, 0, 0},
    {"product missing", "HID_ID=0003:00003A73\n", false, 0, 0},
    {"empty product", "HID_ID=0003:00003A73:\n", false, 0, 0},
    {"empty bus", "HID_ID=:00003A73:0000710E\n", false, 0, 0},
    {"bad bus", "HID_ID=zz:00003A73:0000710E\n", false, 0, 0},
};

TEST(ParseHidIdFromUevent, ReadsWellFormedIdsAndRejectsTheRest)
{
    for (const UeventCase& c : kUeventCases) {
        SCOPED_TRACE(c.name);
        uint16_t vendorId = 0xAAAA;
        uint16_t productId = 0xBBBB;
        ASSERT_EQ(ParseHidIdFromUevent(c.uevent, vendorId, productId), c.ok);
        if (c.ok) {
            EXPECT_EQ(vendorId, c.vendorId);
            EXPECT_EQ(productId, c.productId);
        } else {
            // A rejected line leaves the caller's values alone.
            EXPECT_EQ(vendorId, 0xAAAA);
            EXPECT_EQ(productId, 0xBBBB);
        }
    }
}

TEST(HidrawUeventPath, AcceptsOnlyHidrawNodes)
{
    const struct {
        const char* devPath;
        const char* expected;
    } cases[] = {
        {"/dev/hidraw0", "/sys/class/hidraw/hidraw0/device/uevent"},
        {"/dev/hidraw12", "/sys/class/hidraw/hidraw12/device/uevent"},
        {"/dev/hidraw", ""},
        {"/dev/hidraw1a", ""},
        {"/dev/usb/hiddev0", ""},
        {"/dev/hidraw0/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.devPath);
        EXPECT_EQ(HidrawUeventPath(c.devPath, "/sys"), c.expected);
    }
}

// A fake sysfs tree: the ids must come from the node's own uevent file.
TEST(ReadHidrawIds, ReadsTheNodesUeventFromSysfs)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-sysfs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path root = pattern;
    const auto writeUevent = [&root](const char* node, const char* text) {
        const std::filesystem::path dir = root / "class" / "hidraw" / node / "device";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "uevent") << text;
    };
    writeUevent("hidraw3", kControllerUevent);
    writeUevent("hidraw4", "HID_ID=0003:00003A73:XYZ\n");

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    EXPECT_TRUE(ReadHidrawIds("/dev/hidraw3", root.string(), vendorId, productId));
    EXPECT_EQ(vendorId, 0x3A73);
    EXPECT_EQ(productId, 0x710E);
    EXPECT_FALSE(ReadHidrawIds("/dev/hidraw4", root.string(), vendorId, productId));
    EXPECT_FALSE(ReadHidrawIds("/dev/hidraw5", root.string(), vendorId, productId));

    std::filesystem::remove_all(root);
}

TEST(DeviceEventsForAction, MapsAddAndRemoveOnly)
{
    const struct {
        const char* action;
        std::vector<uint32_t> events;
    } cases[] = {
        {"add", {kDeviceArrival, kDevNodesChanged}},
        {"remove", {kDeviceRemoveComplete, kDevNodesChanged}},
        {"change", {}},
        {"bind", {}},
        {"unbind", {}},
        {"move", {}},
        {"offline", {}},
        {"", {}},
        {"ADD", {}},
        {"added", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        EXPECT_EQ(DeviceEventsForAction(c.action), c.events);
    }
}

// A read that fails after part of the file came is no answer: nothing of it is kept,
// since a uevent cut short can still parse (its ids without the lines after them).
// An interrupted read is asked again.
TEST(ReadWhole, AReadThatFailsPartWayKeepsNothing)
{
    const struct {
        const char* name;
        std::vector<long> script; // per read: bytes of the uevent given, 0 for its end, -errno
        bool whole;
    } cases[] = {
        {"whole in two reads", {20, 200, 0}, true},
        {"interrupted, then whole", {-EINTR, 20, -EINTR, 200, 0}, true},
        {"failed after a part", {30, -EIO, 0}, false},
        {"gone after a part", {30, -ENODEV, 0}, false},
    };
    const std::string uevent = kControllerUevent;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t step = 0;
        size_t given = 0;
        const auto read = [&](char* buffer, size_t capacity) -> long {
            const long next = c.script.at(step++);
            if (next < 0) {
                errno = static_cast<int>(-next);
                return -1;
            }
            const size_t count = std::min({static_cast<size_t>(next), capacity, uevent.size() - given});
            std::copy_n(uevent.data() + given, count, buffer);
            given += count;
            return static_cast<long>(count);
        };
        std::string text = "left over";
        EXPECT_EQ(ReadWhole(read, text), c.whole);
        EXPECT_EQ(text, c.whole ? uevent : "");
    }
}

} // namespace
