// Where a controller is plugged in, on Windows: the location paths' parsing and
// the climb up the device tree with plain values, then the system's own answer.

#include "hid/windows/HidApi.h"
#include "hid/windows/WindowsHidBackend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(PortFromLocationPaths, TheFirstPathWithoutACompositeDevicesInterface)
{
    const struct {
        const char* name;
        std::wstring_view multi;
        const char* port;
    } cases[] = {
        {"two paths, as a USB device has",
         L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)\0ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)\0\0"sv,
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"},
        {"one path", L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)\0\0"sv, "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(4)"},
        {"an interface of a composite device",
         L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)#USBMI(0)\0ACPI(_SB_)#ACPI(PCI0)#USBMI(0)\0\0"sv,
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"},
        {"its second interface", L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)#USBMI(12)\0\0"sv,
         "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"},
        {"no terminator at all", L"PCIROOT(0)#PCI(0801)#USBROOT(0)#USB(1)"sv, "PCIROOT(0)#PCI(0801)#USBROOT(0)#USB(1)"},
        {"one terminator", L"PCIROOT(0)#PCI(0801)#USBROOT(0)#USB(1)\0"sv, "PCIROOT(0)#PCI(0801)#USBROOT(0)#USB(1)"},
        {"an interface step not at the end", L"PCIROOT(0)#USBMI(0)#USB(1)\0\0"sv, "PCIROOT(0)#USBMI(0)#USB(1)"},
        {"an interface step without a number", L"PCIROOT(0)#USB(1)#USBMI()\0\0"sv, "PCIROOT(0)#USB(1)#USBMI()"},
        {"an interface step with letters", L"PCIROOT(0)#USB(1)#USBMI(A)\0\0"sv, "PCIROOT(0)#USB(1)#USBMI(A)"},
        {"an interface step left open", L"PCIROOT(0)#USB(1)#USBMI(0\0\0"sv, "PCIROOT(0)#USB(1)#USBMI(0"},
        {"only the interface step", L"#USBMI(0)\0\0"sv, ""},
        {"not ASCII", L"ACPI(\u00DC)#USB(1)\0\0"sv, "ACPI(\xC3\x9C)#USB(1)"},
        {"an empty list", L"\0\0"sv, ""},
        {"nothing", L""sv, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PortFromLocationPaths(c.multi), c.port);
    }
    EXPECT_EQ(FirstOfMultiString(L"A#USBMI(0)\0B\0\0"sv), "A#USBMI(0)");
}

// A device tree: HID collection 10 under the composite device's interface 9,
// under USB device 8 on root hub 7 of controller 6 on PCI root 5.
class FakeTree {
public:
    std::map<uint32_t, uint32_t> parents{{10, 9}, {9, 8}, {8, 7}, {7, 6}, {6, 5}};
    std::map<uint32_t, std::string> locations;
    int asked = 0;

    std::string Climb(uint32_t from)
    {
        return NearestParentLocation(
            from,
            [this](uint32_t child, uint32_t& parent) {
                ++asked;
                const auto found = parents.find(child);
                if (found == parents.end()) return false;
                parent = found->second;
                return true;
            },
            [this](uint32_t node) {
                const auto found = locations.find(node);
                return found == locations.end() ? std::string() : found->second;
            });
    }
};

TEST(NearestParentLocation, TheFirstParentThatHasOne)
{
    FakeTree tree;
    tree.locations = {{10, "the collection's own"}, {8, "USB(3)"}, {7, "USBROOT(0)"}, {5, "PCIROOT(0)"}};
    // The interface's own device is not its port, nor is anything above the nearest.
    EXPECT_EQ(tree.Climb(10), "USB(3)");
    tree.locations.erase(8);
    EXPECT_EQ(tree.Climb(10), "USBROOT(0)");
    tree.locations = {{9, "USB(3)"}};
    EXPECT_EQ(tree.Climb(10), "USB(3)");
}

TEST(NearestParentLocation, NoneUpToTheRootIsEmpty)
{
    FakeTree tree; // as under Wine: no device has location paths
    tree.locations = {{10, "the collection's own"}};
    EXPECT_EQ(tree.Climb(10), "");
    EXPECT_EQ(tree.asked, 6); // up to the root, which has no parent
    tree.asked = 0;
    EXPECT_EQ(tree.Climb(42), ""); // a device the tree does not know
    EXPECT_EQ(tree.asked, 1);
}

TEST(NearestParentLocation, ATreeThatLoopsEnds)
{
    FakeTree tree;
    tree.parents = {{10, 9}, {9, 8}, {8, 9}};
    EXPECT_EQ(tree.Climb(10), "");
    EXPECT_LE(tree.asked, 64);
    tree.asked = 0;
    tree.parents = {{10, 10}}; // a device its own parent, as a stub may answer
    EXPECT_EQ(tree.Climb(10), "");
    EXPECT_EQ(tree.asked, 1);
}

// The system's own functions, from System32: under Wine the devices have no
// location paths, so no port comes back; what is checked is that the look-up
// is there and ends.
TEST(WindowsHidBackend, PortLookUpLoadsAndEndsOnEveryInterface)
{
    ASSERT_NE(SystemPortApi(), nullptr);
    WindowsHidBackend backend;
    EXPECT_EQ(backend.PortOf(R"(\\?\hid#vid_3a73&pid_710e#7&0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})"), "");
    EXPECT_EQ(backend.PortOf(""), "");
    auto set = backend.EnumerateInterfaces();
    ASSERT_NE(set, nullptr);
    for (uint32_t index = 0; index < 1000; ++index) {
        std::string path;
        if (set->ReadPath(index, set->PathSize(index), path) != PathRead::kOk) break;
        std::printf("port of %s: '%s'\n", path.c_str(), backend.PortOf(path).c_str());
    }
}

} // namespace
