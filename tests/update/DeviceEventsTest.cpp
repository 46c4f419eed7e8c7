#include "update/updateDlg.h"

#include "sim/SimBackend.h"
#include "update/VersionExchange.h"

#include "support/FakeToolkit.h"
#include "support/TraceCapture.h"
#include "support/DlgProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = sim::kDevicePath;
constexpr const char* kTitle = "Morvane Update v2.16";
constexpr const char* kDeviceCaption = "Morvane Update v2.16 (Device: v12 beta1)\n";

std::vector<uint8_t> RequestOnWire()
{
    std::vector<uint8_t> wire(65, 0x00);
    wire[1] = 0x05;
    wire[2] = 0x21;
    return wire;
}

sim::Report WholeNumberReply()
{
    sim::Report reply{};
    reply[6] = 0x12;
    reply[7] = 0x81;
    return reply;
}

struct DialogRig {
    // Adds a controller of `productId` that answers the version request.
    sim::SimController& AddController(uint16_t productId)
    {
        sim::SimController& controller = backend.AddController(kPath, productId);
        controller.SetVersionReply(WholeNumberReply());
        return controller;
    }

    bool Event(uint32_t code)
    {
        const bool result = dlg.OnDeviceChange(code);
        dlg.WaitForThreads();
        return result;
    }

    // What the toolkit saw after the first `buttons` button changes and `captions` captions.
    std::vector<bool> ButtonsSince(size_t buttons) const
    {
        const auto all = toolkit.ButtonChanges();
        return std::vector<bool>(all.begin() + static_cast<std::ptrdiff_t>(buttons), all.end());
    }
    std::vector<std::string> CaptionsSince(size_t captions, bool fromWindowThread) const
    {
        std::vector<std::string> texts;
        const auto all = toolkit.Captions();
        for (size_t i = captions; i < all.size(); ++i) {
            if (all[i].fromWindowThread == fromWindowThread) texts.push_back(all[i].text);
        }
        return texts;
    }

    ManualClock clock;
    sim::SimBackend backend{clock};
    FakeToolkit toolkit;
    TraceCapture trace;
    CUpdateDlg dlg{backend, toolkit, CUpdateDlg::Options{&clock, [] { return std::string(); }, [] {
                                                            return uint16_t{0x0409};
                                                        }}};
};

TEST(StartUp, ButtonAndCaptionFollowTheSearch)
{
    struct Case {
        const char* name;
        std::function<void(DialogRig&)> setup;
        std::vector<bool> buttons;
        std::vector<std::string> offWindowCaptions;
        uint32_t version;
    };
    const Case cases[] = {
        {"nothing plugged in", [](DialogRig&) {}, {false}, {}, kVersionNotRead},
        {"only a foreign device", [](DialogRig& r) { r.backend.AddForeignDevice("/dev/hidraw9", 0x046D, 0xC52B); },
         {false}, {}, kVersionNotRead},
        // The template's enabled state stands when no version is read.
        {"0x710E controller", [](DialogRig& r) { r.AddController(0x710E); }, {}, {}, kVersionNotRead},
        // Without a version the sections would be a guess: the button goes off.
        {"0x710C controller that never answers",
         [](DialogRig& r) { r.AddController(0x710C).StallAfterFrames(0); }, {false},
         {"Morvane Update v2.16 (Device: no version reply)\n"}, kVersionNotRead},
        {"0x710C controller that answers", [](DialogRig& r) { r.AddController(0x710C); }, {true}, {kDeviceCaption},
         0x12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig;
        c.setup(rig);
        EXPECT_TRUE(rig.dlg.OnInitDialog());
        rig.dlg.WaitForThreads();

        const auto buttons = rig.toolkit.ButtonChanges();
        if (c.buttons.empty()) {
            EXPECT_TRUE(buttons.empty());
        } else {
            // Identification and the rule after it may both enable; what counts is that nothing else happens.
            ASSERT_FALSE(buttons.empty());
            EXPECT_EQ(buttons, std::vector<bool>(buttons.size(), c.buttons[0]));
        }
        EXPECT_EQ(rig.CaptionsSince(0, true), std::vector<std::string>{kTitle});
        EXPECT_EQ(rig.CaptionsSince(0, false), c.offWindowCaptions);
        EXPECT_EQ(Inside(rig.dlg).cur_devVersion, c.version);
        EXPECT_EQ(rig.toolkit.Progress(), std::vector<uint32_t>{0});
        EXPECT_FALSE(rig.toolkit.SuccessShown());
        EXPECT_TRUE(Inside(rig.dlg).m_hid.NotifyRegistered());
    }
}

TEST(DeviceChange, EventTable)
{
    struct Case {
        const char* name;
        uint16_t productId; // 0x710C answers the version request, 0x710E is never asked
        bool present;       // still plugged in when the event comes
        uint32_t code;
        bool searches;
        std::vector<bool> buttons;
        bool titleCaption;
        bool identifies;
    };
    const Case cases[] = {
        {"unplugged: removal", 0x710C, false, 0x8004, true, {false}, true, false},
        {"unplugged: set changed", 0x710C, false, 0x0007, true, {false}, true, false},
        {"unplugged: arrival finds nothing", 0x710C, false, 0x8000, true, {}, false, false},
        {"unplugged: removal, high bits set", 0x710C, false, 0x12348004, true, {false}, true, false},
        {"unplugged: set changed, high bits set", 0x710C, false, 0xFFFF0007, true, {false}, true, false},
        {"present: removal of something else", 0x710C, true, 0x8004, true, {}, false, false},
        {"present, version read: set changed", 0x710C, true, 0x0007, true, {true}, false, false},
        {"present, no version read: set changed", 0x710E, true, 0x0007, true, {}, false, false},
        {"present: arrival", 0x710C, true, 0x8000, true, {true}, false, true},
        {"present: arrival, high bits set", 0x710C, true, 0x00018000, true, {true}, false, true},
        {"other code 0x8001", 0x710C, false, 0x8001, false, {}, false, false},
        {"other code 0x0018", 0x710C, true, 0x0018, false, {}, false, false},
        {"low bits zero", 0x710C, false, 0x00010000, false, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig;
        sim::SimController& controller = rig.AddController(c.productId);
        rig.dlg.OnInitDialog();
        rig.dlg.WaitForThreads();
        if (!c.present) rig.backend.Unplug(kPath);
        const size_t buttonsBefore = rig.toolkit.ButtonChanges().size();
        const size_t captionsBefore = rig.toolkit.Captions().size();
        controller.ClearFrames();
        rig.trace.Clear();

        EXPECT_TRUE(rig.Event(c.code));

        EXPECT_EQ(rig.ButtonsSince(buttonsBefore), c.buttons);
        EXPECT_EQ(rig.CaptionsSince(captionsBefore, true),
                  c.titleCaption ? std::vector<std::string>{kTitle} : std::vector<std::string>{});
        EXPECT_EQ(rig.CaptionsSince(captionsBefore, false),
                  c.identifies ? std::vector<std::string>{kDeviceCaption} : std::vector<std::string>{});
        // Identification asks twice: the second reply confirms the first.
        const std::vector<std::vector<uint8_t>> asked(VersionExchange::kRequestsPerRun, RequestOnWire());
        EXPECT_EQ(controller.Frames(), c.identifies ? asked : std::vector<std::vector<uint8_t>>{});
        const auto texts = rig.trace.Texts();
        if (!c.searches) {
            EXPECT_TRUE(texts.empty());
        } else {
            const char* searchLine = c.present ? "My Device detected.\n" : "My Device not detected.\n";
            EXPECT_EQ(std::count(texts.begin(), texts.end(), searchLine), 1);
        }
    }
}

TEST(DeviceChange, StartUpWiresTheSystemsEventsToTheDialog)
{
    DialogRig rig;
    rig.AddController(0x710C);
    rig.dlg.OnInitDialog();
    rig.dlg.WaitForThreads();
    ASSERT_TRUE(rig.toolkit.ButtonEnabled());

    rig.backend.Unplug(kPath);
    EXPECT_EQ(rig.dlg.DispatchDeviceEvents(), 2u);
    EXPECT_FALSE(rig.toolkit.ButtonEnabled());

    rig.backend.Plug(kPath);
    EXPECT_EQ(rig.dlg.DispatchDeviceEvents(), 2u);
    rig.dlg.WaitForThreads();
    EXPECT_TRUE(rig.toolkit.ButtonEnabled());
    EXPECT_EQ(rig.CaptionsSince(0, false), (std::vector<std::string>{kDeviceCaption, kDeviceCaption}));
}

TEST(DeviceChange, RemovalWithNothingLeftSendsTheTitleAsAPlainLine)
{
    DialogRig rig;
    rig.AddController(0x710C);
    rig.dlg.OnInitDialog();
    rig.dlg.WaitForThreads();
    rig.backend.Unplug(kPath);
    rig.trace.Clear();

    rig.Event(kDeviceRemoveComplete);
    const auto reports = rig.trace.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(rig.trace.Texts()[0], "My Device not detected.\n");
    EXPECT_NE(reports[0], rig.trace.Texts()[0]); // the search's line is tagged
    EXPECT_EQ(reports[1], kTitle);               // the title is not

    // The set-changed event that follows resets the same things but says nothing more.
    rig.trace.Clear();
    rig.Event(kDevNodesChanged);
    EXPECT_EQ(rig.trace.Texts(), std::vector<std::string>{"My Device not detected.\n"});
    EXPECT_FALSE(rig.toolkit.ButtonEnabled());
}

TEST(DeviceChange, PlugWhileIdleInEitherOrder)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> events;
        std::vector<bool> buttons; // after start-up's disable
    };
    // The set-changed event enables only once a version has been read.
    const Case cases[] = {
        {"arrival first", {kDeviceArrival, kDevNodesChanged}, {true, true}},
        {"set changed first", {kDevNodesChanged, kDeviceArrival}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig;
        rig.AddController(0x710C);
        rig.backend.Unplug(kPath);
        rig.dlg.OnInitDialog();
        ASSERT_EQ(rig.toolkit.ButtonChanges(), std::vector<bool>{false});

        rig.backend.Plug(kPath);
        for (uint32_t event : c.events) EXPECT_TRUE(rig.Event(event));
        EXPECT_EQ(rig.ButtonsSince(1), c.buttons);
        EXPECT_EQ(Inside(rig.dlg).cur_devVersion, 0x12u);
        EXPECT_EQ(rig.CaptionsSince(0, false), std::vector<std::string>{kDeviceCaption});
    }
}

TEST(DeviceChange, ControllerComingBackDuringAnUpdate)
{
    struct Case {
        const char* name;
        uint32_t latch; // g_lastPid when it comes back
        bool present;   // as the search reports it
    };
    const Case cases[] = {
        {"same kind as the latch: absent", 0x7109, false},
        {"other kind than the latch: present", 0x710E, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogRig rig;
        sim::SimController& controller = rig.AddController(0x710C);
        rig.dlg.OnInitDialog();
        rig.dlg.WaitForThreads();
        Inside(rig.dlg).g_updating = 1;
        Inside(rig.dlg).m_hid.g_lastPid = c.latch;
        controller.ClearFrames();
        const size_t captionsBefore = rig.toolkit.Captions().size();

        rig.Event(kDeviceArrival);
        // An arrival that finds the controller clears the flag and identifies it again.
        EXPECT_EQ(Inside(rig.dlg).g_updating, c.present ? 0u : 1u);
        // The version asked for in one run of requests.
        EXPECT_EQ(controller.Frames().size(), c.present ? size_t{VersionExchange::kRequestsPerRun} : 0u);

        Inside(rig.dlg).g_updating = 1;
        Inside(rig.dlg).m_hid.g_lastPid = c.latch;
        const size_t buttonsMid = rig.toolkit.ButtonChanges().size();
        rig.Event(kDevNodesChanged);
        // Found during an update, the button is left alone; reported absent, it is disabled.
        EXPECT_EQ(rig.ButtonsSince(buttonsMid), c.present ? std::vector<bool>{} : std::vector<bool>{false});
        EXPECT_EQ(rig.CaptionsSince(captionsBefore, true),
                  c.present ? std::vector<std::string>{} : std::vector<std::string>{kTitle});
    }
}

} // namespace
