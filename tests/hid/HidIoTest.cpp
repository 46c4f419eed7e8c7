#include "hid/Hid.h"

#include "support/SimRig.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>

namespace {

std::vector<uint8_t> Filled(size_t size, uint8_t value)
{
    return std::vector<uint8_t>(size, value);
}

TEST(HidIo, BeforeOpenNothingTouchesTheDevice)
{
    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController("/dev/hidraw0", 0x710E);
    std::atomic<uint32_t> updating{0};
    CHid hid(backend, updating);

    uint8_t buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), 0xAB);
    EXPECT_EQ(hid.ReadHid(buffer, 64), kReadNotOpen);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(clock.NowMs(), 0u);

    const auto frame = Filled(6, 0x33);
    EXPECT_EQ(hid.WriteHid(frame.data(), 6), 0);
    EXPECT_EQ(hid.WriteHidReport(frame.data(), 0, 6), 0);
    // The staging buffer is filled all the same.
    EXPECT_EQ(hid.hidOutBuffer[1], 0x33);
    EXPECT_TRUE(controller.Frames().empty());

    // No search has named a device yet.
    EXPECT_EQ(hid.OpenDevice(), 0);
    EXPECT_EQ(hid.ReadTimeout(), 10u);
    EXPECT_EQ(backend.OpenCount("/dev/hidraw0"), 0);
}

TEST(HidIo, OpenSetsTheReadTimeout)
{
    SimRig rig;
    EXPECT_TRUE(rig.hid.IsOpen());
    EXPECT_EQ(rig.hid.ReadTimeout(), 200u);
}

TEST(HidIo, SilentDeviceTimesOutAfter200msAndLeavesBufferAlone)
{
    SimRig rig;
    uint8_t buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), 0xAB);
    EXPECT_EQ(rig.hid.ReadHid(buffer, 64), kReadTimeout);
    EXPECT_EQ(rig.clock.NowMs(), 200u);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0xAB; }));
}

TEST(HidIo, ReportIdIsDroppedOnInput)
{
    SimRig rig;
    sim::Report report{};
    report[0] = 0xAA;
    report[1] = 0xBB;
    report[63] = 0xCC;
    rig.controller.QueueRawReport(report);

    EXPECT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
    EXPECT_EQ(rig.hid.readbuffer[0], 0xAA);
    EXPECT_EQ(rig.hid.readbuffer[1], 0xBB);
    EXPECT_EQ(rig.hid.readbuffer[63], 0xCC);
}

// A short input report fills what it carries; the rest reads as zeros, never as
// the report before it (a checksum cut off would otherwise be the last page's).
TEST(HidIo, AShortReportKeepsNothingOfTheOneBefore)
{
    SimRig rig;
    sim::Report full;
    full.fill(0xAB);
    rig.controller.QueueRawReport(full);
    ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
    ASSERT_EQ(rig.hid.LastReadLength(), 64u);

    bool cut = false;
    rig.controller.SetReadTamper([&cut] {
        sim::SimController::ReadTamper tamper;
        if (!cut) {
            cut = true;
            tamper.kind = sim::SimController::ReadTamper::Kind::kReplace;
            tamper.bytes.fill(0x5C);
            tamper.length = 18;
        }
        return tamper;
    });
    ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
    EXPECT_EQ(rig.hid.LastReadLength(), 18u);
    std::vector<uint8_t> expected(64, 0x00);
    std::fill_n(expected.begin(), 18, uint8_t{0x5C});
    EXPECT_EQ(std::vector<uint8_t>(std::begin(rig.hid.readbuffer), std::end(rig.hid.readbuffer)), expected);
}

TEST(HidIo, ShortFrameCarriesWhatLongerFramesLeft)
{
    SimRig rig;
    const auto f64 = Filled(64, 0x11);
    const auto f63 = Filled(63, 0x22);
    const auto f6 = Filled(6, 0x33);
    ASSERT_NE(rig.hid.WriteHid(f64.data(), 64), 0);
    ASSERT_NE(rig.hid.WriteHid(f63.data(), 63), 0);
    ASSERT_NE(rig.hid.WriteHid(f6.data(), 6), 0);

    const auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 3u);
    const std::vector<uint8_t>& wire = frames[2];
    ASSERT_EQ(wire.size(), 65u);
    EXPECT_EQ(wire[0], 0x00);
    for (size_t i = 1; i <= 6; ++i) EXPECT_EQ(wire[i], 0x33) << i;
    for (size_t i = 7; i <= 63; ++i) EXPECT_EQ(wire[i], 0x22) << i;
    EXPECT_EQ(wire[64], 0x11);
}

TEST(HidIo, WriteHidReportSendsIdAndDataOnly)
{
    SimRig rig;
    std::array<uint8_t, 64> data{};
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
    ASSERT_NE(rig.hid.WriteHidReport(data.data(), 0, 64), 0);
    ASSERT_NE(rig.hid.WriteHidReport(data.data(), 0, 3), 0);

    const auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 2u);
    std::vector<uint8_t> expected{0x00};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(frames[0], expected);
    EXPECT_EQ(frames[1], (std::vector<uint8_t>{0x00, 1, 2, 3}));
}

TEST(HidIo, UnpluggedDeviceFailsUntilReopened)
{
    SimRig rig;
    rig.backend.Unplug(SimRig::kPath);
    const auto frame = Filled(6, 0x33);
    EXPECT_EQ(rig.hid.WriteHid(frame.data(), 6), 0);
    EXPECT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadFailed);
    EXPECT_EQ(rig.hid.OpenDevice(), 0);
    EXPECT_FALSE(rig.hid.IsOpen());
    EXPECT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadNotOpen);

    rig.backend.Plug(SimRig::kPath);
    EXPECT_EQ(rig.hid.OpenDevice(), 1);
    EXPECT_NE(rig.hid.WriteHid(frame.data(), 6), 0);
    EXPECT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadTimeout);
}

TEST(HidIo, AFailureKeepsTheSystemsReason)
{
    struct Case {
        const char* name;
        std::function<void(SimRig&)> fail;
        std::string reason;
    };
    const auto frame = Filled(6, 0x33);
    const Case cases[] = {
        {"write after an unplug",
         [&](SimRig& r) {
             r.backend.Unplug(SimRig::kPath);
             r.hid.WriteHid(frame.data(), 6);
         },
         "write: No such device"},
        {"read after an unplug",
         [](SimRig& r) {
             r.backend.Unplug(SimRig::kPath);
             r.hid.ReadHid(r.hid.readbuffer, 64);
         },
         "read: No such device"},
        {"open refused by the system",
         [](SimRig& r) {
             r.backend.DenyOpen(SimRig::kPath, true);
             r.hid.OpenDevice();
         },
         "open /dev/hidraw-sim0: Permission denied"},
        {"open of a failing node",
         [](SimRig& r) {
             r.backend.FailOpen(SimRig::kPath, true);
             r.hid.OpenDevice();
         },
         "open /dev/hidraw-sim0: Input/output error"},
        {"a time-out is no failure", [](SimRig& r) { r.hid.ReadHid(r.hid.readbuffer, 64); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        EXPECT_EQ(rig.hid.LastError(), "");
        c.fail(rig);
        EXPECT_EQ(rig.hid.LastError(), c.reason);
    }
}

TEST(HidIo, ReopenReplacesTheHandle)
{
    SimRig rig;
    EXPECT_EQ(rig.hid.OpenDevice(), 1);
    EXPECT_EQ(rig.hid.OpenDevice(), 1);
    EXPECT_EQ(rig.backend.OpenCount(SimRig::kPath), 3); // the search's, taken by the rig's open, and two here
    EXPECT_EQ(rig.backend.OpenConnections(), 1u);
}

// The window thread re-opens while the worker is mid-transfer; under the
// sanitizers a handle freed under a transfer would show here.
TEST(HidIo, ReopenDuringTransfersIsSerialised)
{
    SimRig rig;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        uint8_t frame[64] = {0x05};
        uint8_t in[64];
        while (!stop) {
            rig.hid.WriteHid(frame, 64);
            const uint32_t status = rig.hid.ReadHid(in, 64);
            EXPECT_TRUE(status == kReadTimeout || status == kReadOk) << status;
        }
    });
    for (int i = 0; i < 200; ++i) EXPECT_EQ(rig.hid.OpenDevice(), 1);
    stop = true;
    worker.join();
    EXPECT_EQ(rig.backend.OpenConnections(), 1u);
}

} // namespace
