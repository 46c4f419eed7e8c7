/*
 * Holds the simulated controller to its own rules, so that the host tests built on it mean
 * something. The first tests go through the host's session and HID layers on a full rig. Later
 * ones hand raw 65-byte reports straight to a controller and read the status from its reply, which
 * lets them send frames with one field wrong. The last ones cover reply tampering and virtual
 * time, where a read that finds nothing moves a manual clock forward by its time-out instead of
 * really waiting.
 */
#include "sim/SimChecksum.h"

#include "support/SimRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

// The simulated controller must be strict where a real one is, or tests
// against it would pass host code that fails on hardware.

namespace {

TEST(SimController, FlashIsNorLike)
{
    SimRig rig;
    const std::vector<uint8_t> ones(47, 0xF0);
    const std::vector<uint8_t> other(47, 0x0F);
    ASSERT_EQ(rig.boot.BootWritePacket(ones.data(), 0, 47, 4096), 1);
    // The second write is acknowledged although it cannot store its data: programming only turns
    // ones into zeros, so 0xF0 followed by 0x0F leaves 0xF0 & 0x0F = 0x00. Host code that forgets
    // to erase therefore gets good replies and a wrong flash.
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
    // A stream piece carries an index but no address, so the packet before it has to set the page.
    // Piece 2 belongs at 47 + 2 * 60 = 167 bytes into the page and ends at 226; the checks below
    // look at both edges and at the untouched neighbours, though pieces 0 and 1 were never sent.
    ASSERT_EQ(rig.boot.BootWriteStream(piece.data(), 2, sim::ByteSum(piece.data(), 60)), 1);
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
    // Static storage lets the lambdas below use the data without capturing it, and only a lambda
    // that captures nothing converts to the plain function pointer in Case.
    static const std::vector<uint8_t> data(60, 0x33);
    const Case cases[] = {
        {"erase past the end of flash",
         [](BootSession& b) { return b.BootEraseFlash(256 * 1024, 4096); }},
        {"stream piece with a wrong sum",
         [](BootSession& b) { return b.BootWriteStream(data.data(), 0, sim::ByteSum(data.data(), 60) + 1u); }},
        {"packet past the end of flash",
         [](BootSession& b) { return b.BootWritePacket(data.data(), 256 * 1024 - 10, 47, 4096); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        EXPECT_EQ(c.send(rig.boot), 0);
        // A refusal must leave no trace. The packet starts 10 bytes before the end, and even the
        // part that would have fitted is not written.
        EXPECT_EQ(rig.controller.Flash(), std::vector<uint8_t>(256 * 1024, 0xFF));
    }
}

TEST(SimController, UnplugInTheMiddle)
{
    SimRig rig;
    std::vector<uint32_t> events;
    rig.hid.m_hNotifyWnd = [&](uint32_t event) { events.push_back(event); };
    // The device goes after the second frame has been taken in, so two writes are still answered
    // and the third is the first to fail.
    rig.backend.UnplugAfterFrames(SimRig::kPath, 2);
    const std::vector<uint8_t> data(47, 0x44);
    EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 1);
    EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 1);
    EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 0);
    EXPECT_EQ(rig.boot.BootEraseFlash(0, 4096), 0);
    // The removal is reported through the callback as two events, and their order is part of what
    // is checked.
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

    // The retry is a different, six-byte request, yet it has to bring the same version report as
    // the full-size request above.
    const uint8_t retry[6] = {0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
    rig.hid.WriteHid(retry, 6);
    ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
    EXPECT_EQ(rig.hid.readbuffer[6], 0x12);
}

// Stray reports come ahead of the reply to the report named, once, and each
// could pass for a version reply of the other layout than the controller's.
TEST(SimController, SendsAStrayAheadOfTheReplyNamed)
{
    using Stray = sim::SimController::Stray;
    const Stray kinds[] = {Stray::kUnknown, Stray::kUnknownCode, Stray::kGarbledAck, Stray::kOtherLayout};
    for (const bool whole : {true, false}) {
        for (const Stray kind : kinds) {
            SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + (whole ? ", whole number" : ", hundredths"));
            SimRig rig;
            sim::Report version{};
            // The two layouts keep the number in different places. The whole-number one has it in
            // byte 6 and marks itself with 0x80 in the high half of byte 7; the hundredths one has
            // it in byte 4 and leaves byte 7 at zero.
            version[whole ? 6 : 4] = 0x42;
            version[7] = whole ? 0x80 : 0x00;
            rig.controller.SetVersionReply(version);
            // Reports are counted from 0, so 1 names the second request below. The first must be
            // answered as usual.
            rig.controller.SendStrayBefore(1, kind);
            const uint8_t request[64] = {0x05, 0x21};

            rig.hid.WriteHidReport(request, 0, 64);
            ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
            EXPECT_TRUE(std::equal(version.begin(), version.end(), rig.hid.readbuffer));
            rig.hid.WriteHidReport(request, 0, 64);
            ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
            sim::Report stray{};
            // The stray has to be copied out because the next read overwrites readbuffer.
            std::copy_n(rig.hid.readbuffer, stray.size(), stray.begin());
            EXPECT_FALSE(IsBootLoaderReply(stray.data()));
            ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
            EXPECT_TRUE(std::equal(version.begin(), version.end(), rig.hid.readbuffer));
            rig.hid.WriteHidReport(request, 0, 64);
            ASSERT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadOk);
            EXPECT_TRUE(std::equal(version.begin(), version.end(), rig.hid.readbuffer)) << "once only";
            // Three requests were answered by four reads, one of them the stray, and nothing may
            // be left over to be mistaken for the answer to a later request.
            EXPECT_EQ(rig.controller.PendingReplies(), 0u);

            switch (kind) {
            case Stray::kUnknown:
            case Stray::kOtherLayout:
                // The stray wears the mark of the layout the controller does not use: with a
                // whole-number version the high half of byte 7 is not 8, with hundredths it is.
                EXPECT_EQ((stray[7] & 0xF0) == 0x80, !whole);
                if (kind == Stray::kOtherLayout) {
                    // The same 0x42 turns up where the other layout keeps its number, so a reader
                    // that trusts the stray's layout would take it for a real version.
                    EXPECT_EQ(stray[whole ? 4 : 6], 0x42);
                }
                break;
            case Stray::kUnknownCode:
                EXPECT_EQ(stray[1], 0x05);
                EXPECT_EQ(stray[4], 0x33);
                break;
            case Stray::kGarbledAck:
                EXPECT_NE(stray[1], 0x05);
                EXPECT_EQ(stray[4], kCmdWriteFlash);
                break;
            }
        }
    }
}

// A standard frame as the wire carries it, report id first; the offsets are the protocol's.
struct RawFrame {
    // Fields are independent of each other and nothing is recomputed, so a case can give a length
    // or checksum that does not fit the payload. Their order matters: the builders below fill them
    // by position.
    uint16_t cmd = 0;
    uint16_t params = 0;
    uint16_t dataLen = 0;
    uint16_t dataCrc = 0;
    uint32_t total = 0;
    uint32_t address = 0;
    std::vector<uint8_t> payload;
    size_t dirtyByte = 0; // when nonzero, this byte of the frame is set to 1 (padding)

    std::vector<uint8_t> Wire() const
    {
        std::vector<uint8_t> wire(65, 0);
        const auto put = [&](size_t at, uint32_t value, int bytes) {
            // at is a frame offset; the extra 1 skips the report id. Values go out low byte first.
            for (int i = 0; i < bytes; ++i) wire[1 + at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        };
        wire[1] = 0x05;
        put(1, cmd, 2);
        put(3, params, 2);
        put(5, dataLen, 2);
        put(7, dataCrc, 2);
        put(9, total, 4);
        put(13, address, 4);
        // A frame has room for 47 payload bytes after its 17-byte header; more than that is
        // dropped without touching dataLen.
        for (size_t i = 0; i < payload.size() && 17 + i < 64; ++i) wire[1 + 17 + i] = payload[i];
        // Set last, so it wins over whatever the fields put there. Zero means none, which is why
        // frame byte 0 cannot be spoiled this way.
        if (dirtyByte != 0) wire[1 + dirtyByte] = 1;
        return wire;
    }
};

// Packs each word low byte first: 0x1000 becomes 00 10 00 00.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return bytes;
}

const std::vector<uint8_t> kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'}; // CRC 0x4B37

// The builders from here to Query each give a frame that a fresh controller carries out. A refused
// case changes one of them, so the change is what the refusal answers to.
RawFrame Packet() { return {0x03, 0, 9, 0x4B37, 4096, 0x1000, kDigits}; }
// The payload repeats the address, then gives a length of 4096 and a zero word. This request
// carries no checksum: data_crc must be 0, and even 0xFFFF is refused.
RawFrame Region() { return {0xC3, 0, 12, 0, 8192, 0x1000, Words({0x1000, 4096, 0})}; }
// With no payload, data_crc still has to be 0xFFFF, the checksum of zero bytes; 0 is refused.
// Query below is the opposite and sends 0.
RawFrame Erase() { return {0x04, 0, 0, 0xFFFF, 4096, 0x1000, {}}; }
RawFrame Info() { return {0xC4, 0, 16, 0xE7B4, 16, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}; }
RawFrame Query() { return {0xC1, 0, 0, 0, 0, 0, {}}; }

// Takes the frame by value, so a case changes its own copy.
template <typename F>
RawFrame With(RawFrame frame, F change)
{
    change(frame);
    return frame;
}

// sumOffset shifts the sum byte away from the right value: 1 sends 0xFD where the data adds up to
// 0xFC.
std::vector<uint8_t> Piece(uint8_t index, int sumOffset = 0)
{
    std::vector<uint8_t> wire(65, 0);
    wire[1] = 0x05;
    wire[2] = 0x0B;
    wire[3] = index;
    for (size_t i = 0; i < 60; ++i) wire[5 + i] = 0x11; // sum 60 * 0x11 = 0x3FC -> 0xFC
    wire[4] = static_cast<uint8_t>(0xFC + sumOffset);
    return wire;
}

// The status of the reply to one report: 0 carried out, 1 refused, -1 none.
int Status(sim::SimController& controller, const std::vector<uint8_t>& wire)
{
    controller.Receive(wire.data(), wire.size());
    uint8_t reply[64] = {};
    // The time-out is 0, so a missing reply shows at once as -1 and the clock stays put. One reply
    // is taken per report; a second one queued would be read as the answer to the next report.
    if (controller.Deliver(reply, sizeof reply, 0) == 0) return -1;
    return reply[2] | (reply[3] << 8);
}

// Sends one report per case to a new controller. Some verdicts depend on what came earlier, since
// the controller remembers the last checksum request and opening packet, and a controller shared
// between cases would carry that memory over.
TEST(SimController, JudgesEveryFieldOfWhatItReceives)
{
    struct Case {
        std::string name;
        std::vector<std::vector<uint8_t>> before; // each carried out first
        std::vector<uint8_t> frame;
        int status;
    };
    // Several limits show just at their edge. A packet holds 47 bytes, so 48 is refused. Piece 66
    // is the last of a page and 67 is past it. An erase need not start on a 4096 boundary, so
    // 0x1C90 passes, but 0x3F800 + 4096 = 0x40800 runs past the 0x40000 bytes of flash. Padding is
    // checked from its first byte: the region payload fills frame bytes 17 to 28, and byte 29 must
    // be zero.
    const Case cases[] = {
        {"packet", {}, Packet().Wire(), 0},
        {"packet with cmd_params", {}, With(Packet(), [](RawFrame& f) { f.params = 1; }).Wire(), 1},
        {"packet of 48 bytes", {}, With(Packet(), [](RawFrame& f) { f.dataLen = 48; }).Wire(), 1},
        {"packet with a wrong data_crc", {}, With(Packet(), [](RawFrame& f) { f.dataCrc = 0x4B36; }).Wire(), 1},
        {"packet with padding not zero", {}, With(Packet(), [](RawFrame& f) { f.dirtyByte = 63; }).Wire(), 1},
        {"packet of an image shorter than itself", {}, With(Packet(), [](RawFrame& f) { f.total = 1; }).Wire(), 0},
        {"packet without total_len", {}, With(Packet(), [](RawFrame& f) { f.total = 0; }).Wire(), 1},
        {"packet naming the area of the checksum request", {Region().Wire()},
         With(Packet(), [](RawFrame& f) { f.total = 8192; }).Wire(), 0},
        {"packet naming another area than the checksum request", {Region().Wire()}, Packet().Wire(), 1},
        {"packet at another page than the checksum request", {Region().Wire()},
         With(Packet(), [](RawFrame& f) { f.address = 0x2000; }).Wire(), 0},
        {"closing packet naming the area of its opening one", {Packet().Wire()},
         With(Packet(), [](RawFrame& f) { f.address = 0x1000 + 4067; }).Wire(), 0},
        {"closing packet naming another area than its opening one", {Packet().Wire()},
         With(Packet(), [](RawFrame& f) { f.address = 0x1000 + 4067; f.total = 8192; }).Wire(), 1},
        {"region request", {}, Region().Wire(), 0},
        {"region of 4095 bytes", {}, With(Region(), [](RawFrame& f) { f.payload = Words({0x1000, 4095, 0}); }).Wire(), 1},
        {"region at another address", {}, With(Region(), [](RawFrame& f) { f.payload = Words({0x2000, 4096, 0}); }).Wire(), 1},
        {"region with a third word", {}, With(Region(), [](RawFrame& f) { f.payload = Words({0x1000, 4096, 1}); }).Wire(), 1},
        {"region request with a data_crc", {}, With(Region(), [](RawFrame& f) { f.dataCrc = 0xFFFF; }).Wire(), 1},
        {"region request without total_len", {}, With(Region(), [](RawFrame& f) { f.total = 0; }).Wire(), 1},
        {"region request with padding not zero", {}, With(Region(), [](RawFrame& f) { f.dirtyByte = 29; }).Wire(), 1},
        {"erase", {}, Erase().Wire(), 0},
        {"erase of two units", {}, With(Erase(), [](RawFrame& f) { f.total = 8192; }).Wire(), 1},
        {"erase where an image puts its page", {}, With(Erase(), [](RawFrame& f) { f.address = 0x1C90; }).Wire(), 0},
        {"erase running past the flash", {}, With(Erase(), [](RawFrame& f) { f.address = 0x3F800; }).Wire(), 1},
        {"erase with data_crc 0", {}, With(Erase(), [](RawFrame& f) { f.dataCrc = 0; }).Wire(), 1},
        {"image information", {}, Info().Wire(), 0},
        {"image information with total_len 8", {}, With(Info(), [](RawFrame& f) { f.total = 8; }).Wire(), 1},
        {"image information of 12 bytes", {}, With(Info(), [](RawFrame& f) { f.dataLen = 12; f.total = 12; }).Wire(), 1},
        {"image information with a wrong data_crc", {}, With(Info(), [](RawFrame& f) { f.dataCrc = 0; }).Wire(), 1},
        {"flash information request", {}, Query().Wire(), 0},
        {"flash information request with a length", {}, With(Query(), [](RawFrame& f) { f.dataLen = 1; }).Wire(), 1},
        {"last piece of a page", {Packet().Wire()}, Piece(66), 0},
        {"piece past the page", {Packet().Wire()}, Piece(67), 1},
        {"piece with a wrong sum", {Packet().Wire()}, Piece(0, 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        sim::SimController controller(clock);
        // The reports sent first must all be accepted, or the count of malformed ones below would
        // include them.
        for (const auto& wire : c.before) ASSERT_EQ(Status(controller, wire), 0);
        const auto flashBefore = controller.Flash();
        EXPECT_EQ(Status(controller, c.frame), c.status);
        EXPECT_EQ(controller.MalformedCount(), c.status == 1 ? 1 : 0);
        if (c.status == 1) {
            EXPECT_EQ(controller.Flash(), flashBefore);
        }
    }
}

// Sends the same packet three times under an armed fault and compares the run of answers. A fault
// has to match both command and address, strike as often as asked and then stop.
TEST(SimController, StrikesTheFramesAskedFor)
{
    struct Case {
        const char* name;
        std::function<void(sim::SimController&)> fault;
        std::vector<int> statuses; // of three packets in a row: 0 carried out, 1 refused, -1 no reply
    };
    // Report numbers start at 0, so LoseAckOfReport(1) silences the second packet. The other
    // faults count matching reports only, which is why a different address or command leaves all
    // three packets answered.
    const Case cases[] = {
        {"two at the packet's address", [](sim::SimController& c) { c.LoseAcksOf(0x03, 0x1000, 2); }, {-1, -1, 0}},
        {"at another address", [](sim::SimController& c) { c.LoseAcksOf(0x03, 0x2000, 2); }, {0, 0, 0}},
        {"of another command", [](sim::SimController& c) { c.LoseAcksOf(0x0B, 0x1000, 2); }, {0, 0, 0}},
        {"of the second report", [](sim::SimController& c) { c.LoseAckOfReport(1); }, {0, -1, 0}},
        {"refused twice at the packet's address", [](sim::SimController& c) { c.RefuseAt(0x03, 0x1000, 2); },
         {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        sim::SimController controller(clock);
        c.fault(controller);
        std::vector<int> statuses;
        // Sending the same packet again does no harm to the flash, as clearing bits that are
        // already clear changes nothing.
        for (int i = 0; i < 3; ++i) statuses.push_back(Status(controller, Packet().Wire()));
        EXPECT_EQ(statuses, c.statuses);
        // Carried out at least once: the digits' bits are in the flash.
        EXPECT_EQ(controller.Flash()[0x1000], '1');
    }
}

TEST(SimController, ItsOwnChecksums)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint16_t crc;
        uint8_t sum;
    };
    // The sum keeps the low byte only: the nine digits add up to 477 = 0x1DD, which gives 0xDD.
    // Sums of 0 come from very different data, an empty buffer, one zero byte and 4096 bytes of
    // 0xFF, while their CRCs differ.
    const Case cases[] = {
        {{}, 0xFFFF, 0x00},
        {{0x00}, 0x40BF, 0x00},
        {kDigits, 0x4B37, 0xDD},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0xE7B4, 0x78},
        {std::vector<uint8_t>(4096, 0xFF), 0xBFFE, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(sim::ModbusCrc(c.bytes.data(), c.bytes.size()), c.crc);
        EXPECT_EQ(sim::ByteSum(c.bytes.data(), c.bytes.size()), c.sum);
    }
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
    // Left at its defaults, a tamper lets the reply through unchanged.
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
    // Each read waits at most 200 ms. A reply delayed by 300 misses the first read, which ends at
    // 200, and reaches the second at 300, after only 100 more. A dropped reply never comes back,
    // so both reads run out, at 200 and 400. A replacement needs no waiting reply and arrives
    // without moving the clock.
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
        // The callback looks up next when a read happens, so the loop below must advance this same
        // variable. A loop counter of its own would leave every read with the first tamper.
        controller.SetReadTamper([&] { return c.reads[next].tamper; });
        if (c.request) {
            const uint8_t request[65] = {0x00, 0x05, 0x21};
            controller.Receive(request, sizeof request);
        }
        for (next = 0; next < c.reads.size(); ++next) {
            // Cleared for each read, so byte 4 stays 0 when nothing is delivered.
            uint8_t out[64] = {};
            EXPECT_EQ(controller.Deliver(out, sizeof out, 200), c.reads[next].length) << "read " << next;
            EXPECT_EQ(out[4], c.reads[next].byte4) << "read " << next;
            EXPECT_EQ(clock.NowMs(), c.reads[next].nowMs) << "read " << next;
        }
    }
}

// Controllers updated side by side each live on their own engine's time: a wait
// for one must not run the others' time-outs.
TEST(SimBackend, AControllerWithAClockOfItsOwnWaitsOnIt)
{
    // Both clocks are declared before the backend and so outlive it and the controllers that keep
    // time by them.
    ManualClock bus;
    ManualClock own;
    sim::SimBackend backend(bus);
    sim::SimController& apart = backend.AddController("/dev/hidraw-sim0", 0x710C, {}, &own);
    // With no clock given, this controller runs on the bus's time.
    backend.AddController("/dev/hidraw-sim1", 0x710E);
    const auto first = backend.Open("/dev/hidraw-sim0");
    const auto second = backend.Open("/dev/hidraw-sim1");
    ASSERT_TRUE(first && second);

    uint8_t report[64] = {};
    // Nothing is waiting, so the read runs its full 300 ms, and the clock that moved tells whose
    // time it used.
    EXPECT_EQ(first->Read(report, sizeof report, 300), 0);
    EXPECT_EQ(own.NowMs(), 300u);
    EXPECT_EQ(bus.NowMs(), 0u);
    EXPECT_EQ(second->Read(report, sizeof report, 70), 0);
    EXPECT_EQ(bus.NowMs(), 70u);
    EXPECT_EQ(own.NowMs(), 300u);

    // What it receives is stamped with its own time too.
    const uint8_t request[65] = {0x00, 0x05, 0x21};
    first->Write(request, sizeof request);
    // The bus stands at 70 by now, so a stamp of 300 can only have come from the controller's own
    // clock.
    EXPECT_EQ(apart.FrameTimesMs(), (std::vector<uint64_t>{300}));
}
