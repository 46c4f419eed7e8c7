#include "hid/linux/UsbPort.h"
#include "hid/linux/Uevent.h"

#include "support/linux/SysfsTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(UsbPortFromSysfsPath, NamesTheNearestUsbDeviceOfAUsbHidDevice)
{
    // A port name is digits, a dash, then digit groups joined by single dots, returned exactly as
    // the path spells it. In the hub row both 1-2 and 1-2.3 fit, and the deeper one is expected;
    // 1-2.3:1.0 is the interface below it and does not fit because of the colon.
    const struct {
        const char* path;
        const char* port;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:3A73:710E.0005", "1-2"},
        // Behind a hub: the controller's own port, not the hub's.
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:3A73:710E.0005", "1-2.3"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4.2/3-1.4.2:1.1/0003:3A73:710C.000A", "3-1.4.2"},
        {"/sys/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/0003:3A73:710E.0001", "1-1"},
        {"/sys/devices/platform/dummy_hcd.1/usb2/2-1/2-1:1.0/0003:3A73:710C.0002", "2-1"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb12/12-10/12-10:1.0/0003:3A73:710E.0005/", "12-10"},
        // No USB device above: uhid, and a device on a root hub's name alone.
        {"/sys/devices/virtual/misc/uhid/0003:3A73:710E.0001", ""},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/0003:3A73:710E.0001", ""},
        // A Bluetooth controller under its USB dongle is not on that port.
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/bluetooth/hci0/hci0:256/0005:054C:09CC.0007", ""},
        {"/sys/devices/platform/AMDI0010:01/i2c-1/i2c-ELAN0001:00/0018:04F3:3140.0002", ""},
        // Names that only look like a USB device's.
        {"/sys/devices/x/1-/0003:3A73:710E.0001", ""},
        {"/sys/devices/x/-1/0003:3A73:710E.0001", ""},
        {"/sys/devices/x/1-2./0003:3A73:710E.0001", ""},
        {"/sys/devices/x/1-2..3/0003:3A73:710E.0001", ""},
        {"/sys/devices/x/a-2/0003:3A73:710E.0001", ""},
        {"/sys/devices/x/1-2b/0003:3A73:710E.0001", ""},
        {"0003:3A73:710E.0001", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // All rows share one expectation, so the path in the trace is what tells which row failed.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UsbPortFromSysfsPath(c.path), c.port);
    }
}

TEST(PortFromHidPhys, DropsOnlyTheInterfaceSuffix)
{
    // The suffix goes only when /input is followed by digits alone up to the end of the string.
    // Anything else comes back unchanged, so an input0x or a further path part keeps the whole
    // text.
    const struct {
        const char* phys;
        const char* port;
    } cases[] = {
        {"usb-0000:00:14.0-2/input0", "usb-0000:00:14.0-2"},
        {"usb-0000:00:14.0-2.3/input1", "usb-0000:00:14.0-2.3"},
        {"usb-dummy_hcd.0-1/input0", "usb-dummy_hcd.0-1"},
        {"usb-dummy_hcd.1-1/input12", "usb-dummy_hcd.1-1"},
        {"vm-port-2", "vm-port-2"},
        {"00:1a:7d:da:71:13", "00:1a:7d:da:71:13"},
        {"usb-0000:00:14.0-2/input", "usb-0000:00:14.0-2/input"},
        {"usb-0000:00:14.0-2/input0x", "usb-0000:00:14.0-2/input0x"},
        {"usb-0000:00:14.0-2/output0", "usb-0000:00:14.0-2/output0"},
        {"usb-0000:00:14.0-2/input0/extra", "usb-0000:00:14.0-2/input0/extra"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phys);
        EXPECT_EQ(PortFromHidPhys(c.phys), c.port);
    }
}

TEST(HidPort, TheUsbDeviceFirstThenThePhys)
{
    const std::string usbPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:3A73:710E.0005";
    const std::string uhidPath = "/sys/devices/virtual/misc/uhid/0003:3A73:710E.0001";
    // The second argument is a whole uevent text, not a bare phys. The two sources spell the same
    // port differently, so each result shows which one was used.
    const std::string phys = "DRIVER=hid-generic\nHID_ID=0003:00003A73:0000710E\nHID_PHYS=usb-0000:00:14.0-2.3/input0\n";
    EXPECT_EQ(HidPort(usbPath, phys), "1-2.3");
    EXPECT_EQ(HidPort(uhidPath, phys), "usb-0000:00:14.0-2.3");
    EXPECT_EQ(HidPort(uhidPath, "HID_PHYS=vm-port-1"), "vm-port-1");
    // An empty value ends at its own line and must not run on into HID_UNIQ.
    EXPECT_EQ(HidPort(uhidPath, "HID_NAME=x\nHID_PHYS=\nHID_UNIQ=\n"), "");
    // The key counts only at the start of a line, not inside another key's value.
    EXPECT_EQ(HidPort(uhidPath, "HID_NAME=HID_PHYS=vm-port-1\n"), "");
    EXPECT_EQ(HidPort(uhidPath, ""), "");
}

// The listing the search walks: by the device's sysfs path, as udev lists them,
// whatever order the class folder gives; only the buses a HID library serves, and
// never a node whose ids cannot be read.
TEST(ListHidrawNodes, TheNodesOfHidDevicesInUdevsOrder)
{
    SysfsTree sysfs;
    sysfs.Add("hidraw0", "devices/platform/dummy_hcd.1/usb2/2-1/2-1:1.0/0003:3A73:710E.0009",
              "HID_ID=0003:00003A73:0000710E\n");
    sysfs.Add("hidraw1", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C52B.0002",
              "HID_NAME=Mouse\nHID_ID=0003:0000046D:0000C52B\n");
    sysfs.Add("hidraw2", "devices/virtual/misc/uhid/0005:3A73:710C.0004", "HID_ID=0005:00003A73:0000710C\n");
    sysfs.Add("hidraw3", "devices/virtual/misc/uhid/0006:3A73:710C.0005", "HID_ID=0006:00003A73:0000710C\n");
    sysfs.Add("hidraw4", "devices/virtual/misc/uhid/0003:3A73:710C.0006", "HID_ID=0003:00003A73:XYZ\n");
    sysfs.AddUnreadable("hidraw5", "devices/virtual/misc/uhid/0003:3A73:710C.0007");
    sysfs.Add("hidraw6", "devices/pci0000:00/0000:00:15.0/i2c-1/0018:04F3:3147.0003", "HID_ID=0018:000004F3:00003147\n");

    const std::vector<HidrawNode> nodes = ListHidrawNodes(sysfs.Root());
    std::vector<std::string> paths;
    for (const HidrawNode& node : nodes) paths.push_back(node.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw6", "/dev/hidraw0", "/dev/hidraw2"}));
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[2].vendorId, 0x3A73);
    EXPECT_EQ(nodes[2].productId, 0x710E);
    EXPECT_EQ(nodes[3].productId, 0x710C);

    EXPECT_TRUE(ListHidrawNodes(sysfs.Root() + "/nothing").empty());
}

TEST(ReadHidrawPort, FollowsTheNodesLinksInSysfs)
{
    SysfsTree sysfs;
    sysfs.Add("hidraw0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:3A73:710E.0005",
              "HID_ID=0003:00003A73:0000710E\nHID_PHYS=usb-0000:00:14.0-2.3/input0\n");
    sysfs.Add("hidraw1", "devices/virtual/misc/uhid/0003:3A73:710C.0006",
              "HID_ID=0003:00003A73:0000710C\nHID_PHYS=vm-port-2/input0\n");
    // With neither a USB device above it nor a HID_PHYS line, this node has no port.
    sysfs.Add("hidraw2", "devices/virtual/misc/uhid/0003:3A73:710C.0007", "HID_ID=0003:00003A73:0000710C\n");

    EXPECT_EQ(ReadHidrawPort("/dev/hidraw0", sysfs.Root()), "1-2.3");
    EXPECT_EQ(ReadHidrawPort("/dev/hidraw1", sysfs.Root()), "vm-port-2");
    EXPECT_EQ(ReadHidrawPort("/dev/hidraw2", sysfs.Root()), "");
    // This node was never added; a missing link gives an empty port rather than an error.
    EXPECT_EQ(ReadHidrawPort("/dev/hidraw3", sysfs.Root()), "");
    EXPECT_EQ(ReadHidrawPort("/dev/input/event3", sysfs.Root()), "");
}

// The hid device's own name tells one arrival on a node from the next.
TEST(ReadHidrawInstance, NamesTheHidDeviceBehindTheNode)
{
    SysfsTree before;
    before.Add("hidraw0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:3A73:710E.0005", "");
    SysfsTree after; // unplugged and plugged in again: the same node, a new hid device
    after.Add("hidraw0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:3A73:710E.0006", "");

    EXPECT_EQ(ReadHidrawInstance("/dev/hidraw0", before.Root()), "0003:3A73:710E.0005");
    EXPECT_EQ(ReadHidrawInstance("/dev/hidraw0", after.Root()), "0003:3A73:710E.0006");
    EXPECT_EQ(ReadHidrawInstance("/dev/hidraw1", before.Root()), "");
    EXPECT_EQ(ReadHidrawInstance("/dev/input/event3", before.Root()), "");
}

// A device being taken away fails its reads ("No such device"): no port and no
// ids then, and nothing thrown. A folder in the uevent's place fails its reads too.
TEST(ReadHidrawPort, AUeventThatCannotBeReadIsNoPortAndNoIds)
{
    SysfsTree sysfs;
    sysfs.AddUnreadable("hidraw0", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:3A73:710E.0005");
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    EXPECT_EQ(ReadHidrawPort("/dev/hidraw0", sysfs.Root()), "1-2");
    EXPECT_FALSE(ReadHidrawIds("/dev/hidraw0", sysfs.Root(), vendorId, productId));
}

// Only what lies below the root is the device's: a root in a folder named like
// a USB device does not make a uhid controller a USB one.
TEST(ReadHidrawPort, TheRootsOwnPathIsNoPort)
{
    SysfsTree sysfs("1-4");
    // The uevent has no HID_PHYS, so a result of 1-4 could come only from the root's own folder.
    sysfs.Add("hidraw0", "devices/virtual/misc/uhid/0003:3A73:710C.0006", "HID_ID=0003:00003A73:0000710C\n");
    EXPECT_EQ(ReadHidrawPort("/dev/hidraw0", sysfs.Root()), "");
}

} // namespace
