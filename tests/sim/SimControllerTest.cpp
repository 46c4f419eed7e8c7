#include "protocol/Checksum.h"

#include "support/SimRig.h"

#include <gtest/gtest.h>

// The simulated controller must be strict where a real one is, or tests
// against it would pass host code that fails on hardware.

namespace {

TEST(SimController, FlashIsNorLike)
{
    SimRig rig;
    const std::vector<uint8_t> ones(47, 0xF0);
    const std::vector<uint8_t> other(47, 0x0F);
    ASSERT_EQ(rig.boot.BootWritePacket(ones.data(), 0, 47, 4096), 1);
    ASSERT_EQ(rig.boot.BootWritePacket(other.data(), 0, 47, 4096), 1);
    EXPECT_EQ(rig.controller.Flash()[0], 0x00); // no erase in between: bits only clear

    ASSERT_EQ(rig.boot.BootEraseFlash(0, 4096), 1);
    ASSERT_EQ(rig.boot.BootWritePacket(other.data(), 0, 47, 4096), 1);
    EXPECT_EQ(rig.controller.Flash()[0], 0x0F);
}

TEST(SimController, StreamPiecesLandByIndexAfterThePagesFirstPacket)
{
    SimRig rig;
    const std::vector<uint8_t> head(47, 0x11);
    std::vector<uint8_t> piece(60, 0x22);
    ASSERT_EQ(rig.boot.BootWritePacket(head.data(), 0x2000, 47, 0x4000), 1);
    ASSERT_EQ(rig.boot.BootWriteStream(piece.data(), 2, Sum8(piece.data(), 60)), 1);
    const auto flash = rig.controller.Flash();
    EXPECT_EQ(flash[0x2000 + 46], 0x11);
    EXPECT_EQ(flash[0x2000 + 47 + 119], 0xFF);
    EXPECT_EQ(flash[0x2000 + 47 + 120], 0x22);
    EXPECT_EQ(flash[0x2000 + 47 + 179], 0x22);
    EXPECT_EQ(flash[0x2000 + 47 + 180], 0xFF);
}

TEST(SimController, RefusesWhatARealBootLoaderWould)
{
    struct Case {
        const char* name;
        int (*send)(BootSession&);
    };
    static const std::vector<uint8_t> data(60, 0x33);
    const Case cases[] = {
        {"erase past the end of flash",
         [](BootSession& b) { return b.BootEraseFlash(256 * 1024, 4096); }},
        {"stream piece with a wrong sum",
         [](BootSession& b) { return b.BootWriteStream(data.data(), 0, Sum8(data.data(), 60) + 1u); }},
        {"packet past the end of flash",
         [](BootSession& b) { return b.BootWritePacket(data.data(), 256 * 1024 - 10, 47, 4096); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        EXPECT_EQ(c.send(rig.boot), 0);
        EXPECT_EQ(rig.controller.Flash(), std::vector<uint8_t>(256 * 1024, 0xFF));
    }
}

TEST(SimController, UnplugInTheMiddle)
{
    SimRig rig;
    std::vector<uint32_t> events;
    rig.hid.m_hNotifyWnd = [&](uint32_t event) { events.push_back(event); };
    rig.backend.UnplugAfterFrames(SimRig::kPath, 2);
    const std::vector<uint8_t> data(47, 0x44);
    EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 1);
    EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 1);
    EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 0);
    EXPECT_EQ(rig.boot.BootEraseFlash(0, 4096), 0);
    rig.hid.DispatchDeviceEvents();
    EXPECT_EQ(events, (std::vector<uint32_t>{0x8004, 0x0007}));
    EXPECT_EQ(rig.hid.FindDevice(), 0);
}

TEST(SimController, AnswersVersionRequestAndRetry)
{
    SimRig rig;
    sim::Report version{};
    version[6] = 0x12;
    version[7] = 0x81;
    rig.controller.SetVersionReply(version);

    uint8_t request[64] = {0x05, 0x21};
    rig.hid.WriteHidReport(request, 0, 64);
    ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
    EXPECT_EQ(rig.hid.readbuffer[7], 0x81);

    const uint8_t retry[6] = {0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
    rig.hid.WriteHid(retry, 6);
    ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
    EXPECT_EQ(rig.hid.readbuffer[6], 0x12);
}

} // namespace

// The fuzzer's hold on the link: each read asks what to do with the reply it would take.
TEST(SimController, ReadTamperActsOnTheReplyEachReadWouldTake)
{
    using Tamper = sim::SimController::ReadTamper;
    Tamper replace;
    replace.kind = Tamper::Kind::kReplace;
    replace.bytes.fill(0xAB);
    Tamper delay;
    delay.kind = Tamper::Kind::kDelay;
    delay.delayMs = 300;
    Tamper drop;
    drop.kind = Tamper::Kind::kDrop;
    const Tamper deliver;

    struct Read {
        Tamper tamper;
        int length;     // what Deliver returns, 0 on time-out
        uint8_t byte4;  // of the report delivered: 100 the true version reply, 0xAB the replacement
        uint64_t nowMs; // virtual time once the read returns
    };
    struct Case {
        const char* name;
        bool request; // a version request goes out first
        std::vector<Read> reads;
    };
    const Case cases[] = {
        {"deliver", true, {{deliver, 64, 100, 0}, {deliver, 0, 0, 200}}},
        {"drop", true, {{drop, 0, 0, 200}, {deliver, 0, 0, 400}}},
        {"delay past the read's time-out", true, {{delay, 0, 0, 200}, {deliver, 64, 100, 300}}},
        {"replace", true, {{replace, 64, 0xAB, 0}, {deliver, 0, 0, 200}}},
        {"replace with nothing waiting: sent unasked", false, {{replace, 64, 0xAB, 0}, {deliver, 0, 0, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        sim::SimController controller(clock);
        size_t next = 0;
        controller.SetReadTamper([&] { return c.reads[next].tamper; });
        if (c.request) {
            const uint8_t request[65] = {0x00, 0x05, 0x21};
            controller.Receive(request, sizeof request);
        }
        for (next = 0; next < c.reads.size(); ++next) {
            uint8_t out[64] = {};
            EXPECT_EQ(controller.Deliver(out, sizeof out, 200), c.reads[next].length) << "read " << next;
            EXPECT_EQ(out[4], c.reads[next].byte4) << "read " << next;
            EXPECT_EQ(clock.NowMs(), c.reads[next].nowMs) << "read " << next;
        }
    }
}
