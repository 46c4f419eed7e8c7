#include "protocol/BootSession.h"

#include "base/Bytes.h"
#include "protocol/Checksum.h"
#include "protocol/PageWrite.h"

#include "sim/SimChecksum.h"
#include "support/SimRig.h"
#include "support/WireFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>

namespace {

constexpr uint32_t kTimeout = 200;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

TEST(BootQuery, FlashInfoIsCopiedAfterTheWait)
{
    sim::FlashLayout layout;
    layout.startOffset = 0x800;
    layout.reserved1 = 0x11223344;
    layout.eraseUnitSize = 4096;
    SimRig rig(0x710E, layout);

    uint8_t info[16] = {};
    ASSERT_TRUE(rig.boot.BootQuery(kCmdGetFlashInfo, nullptr, 0, 0, 0, info, 16, 16));
    EXPECT_EQ(rig.clock.NowMs(), 16u);
    const uint8_t expected[16] = {0x00, 0x08, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0x00, 0x10, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), info));

    const auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 65u);
    const WireFrame query = DecodeFrame(frames[0]);
    EXPECT_EQ(query.kind, WireFrame::Kind::kStandard);
    EXPECT_EQ(query.code, 0xC1);
    EXPECT_EQ(query.dataLen, 0); // plain and empty: no length, no checksum
    EXPECT_EQ(query.dataCrc, 0);
    EXPECT_EQ(rig.trace.Count("C1 "), 1u); // the request is traced
}

TEST(BootQuery, CopyLengthIsCappedAt46)
{
    SimRig rig;
    sim::Report reply{};
    reply[1] = 0x05;
    reply[4] = 0xC2;
    for (int i = 18; i < 64; ++i) reply[i] = static_cast<uint8_t>(i);
    uint8_t out[100];

    rig.controller.SetAckSaveHead(false);
    rig.controller.SendBeforeNextReply(reply);
    std::fill(std::begin(out), std::end(out), 0xAB);
    ASSERT_TRUE(rig.boot.BootQuery(kCmdSaveHead, nullptr, 0, 0, 0, out, 100, 0));
    EXPECT_EQ(out[0], 18);
    EXPECT_EQ(out[45], 63);
    EXPECT_EQ(out[46], 0xAB);

    rig.controller.SendBeforeNextReply(reply);
    std::fill(std::begin(out), std::end(out), 0xAB);
    ASSERT_TRUE(rig.boot.BootQuery(kCmdSaveHead, nullptr, 0, 0, 0, out, 0, 0));
    EXPECT_EQ(out[0], 0xAB);
}

TEST(BootQuery, WaitsItsBudgetAndTracesOnlyHeaderMismatches)
{
    struct Case {
        const char* name;
        void (*fault)(sim::SimController&);
        uint64_t elapsed; // the 16 ms wait, then reads of 200 ms until the budget of 20 is spent
        const char* traced;
    };
    const Case cases[] = {
        {"no reply", [](sim::SimController& c) { c.DropNextReplies(1); }, 16 + 20 * kTimeout, nullptr},
        {"garbled", [](sim::SimController& c) { c.GarbleNextReplies(1); }, 16 + 19 * kTimeout, nullptr},
        {"for another command", [](sim::SimController& c) { c.MisdirectNextReplies(1); }, 16 + 19 * kTimeout,
         "---------header_ptr cmd 0x0 cmd_params 0x81 ---------- error\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        c.fault(rig.controller);
        uint8_t info[16] = {};
        EXPECT_FALSE(rig.boot.BootQuery(kCmdGetFlashInfo, nullptr, 0, 0, 0, info, 16, 16));
        EXPECT_EQ(rig.clock.NowMs(), c.elapsed);
        EXPECT_EQ(rig.Frames().size(), 1u); // asked once
        // The request dump is 17 bytes and a line end; after it the error line and the dropped report.
        const auto texts = rig.trace.Texts();
        ASSERT_EQ(texts.size(), c.traced ? 18u + 1u + 65u : 18u);
        if (c.traced) {
            EXPECT_EQ(texts[18], c.traced);
            EXPECT_EQ(texts[19], "00 ");
            EXPECT_EQ(texts[20], "05 ");
        }
    }
}

// Each command that asks the controller something, run once against the simulator.
struct Asked {
    const char* name;
    uint8_t code;
    uint64_t waitMs; // slept between the request and the first read
    // Holds the reply back until `ms` after the first read for it begins.
    void (*late)(SimRig&, uint32_t ms);
    // Runs the command; true when the reply was taken (and, for a checksum, matched).
    bool (*run)(SimRig&);
    // Its budget of silence is the link's: false for the save-head, whose
    // acknowledgement is not needed to go on.
    bool silenceIsTheLinks;
};

constexpr uint32_t kVerifiedPage = 0x2000;

bool AskFlashInfo(SimRig& rig)
{
    uint8_t info[16] = {};
    const bool taken = rig.boot.BootQuery(kCmdGetFlashInfo, nullptr, 0, 0, 0, info, 16, 16);
    return taken && info[13] == 0x10; // the erase unit, 4096
}

bool AskSaveHead(SimRig& rig)
{
    return rig.boot.BootQuery(kCmdSaveHead, nullptr, 0, 0, 0, nullptr, 0, 0);
}

bool AskChecksum(SimRig& rig)
{
    const auto page = Pattern(4096, 0x5A);
    rig.controller.LoadFlash(kVerifiedPage, page);
    return rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x6000, kVerifiedPage, Crc16(page.data(), 4096), 0);
}

bool AskImageInfo(SimRig& rig)
{
    uint8_t info[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    return rig.boot.BootSetImageInfo(kCmdSetImageInfo, info, Crc16(info, 8), 8);
}

bool AskRestart(SimRig& rig)
{
    return rig.boot.ResetGamepad() == 1;
}

// A query's reply is made as its request comes in.
void LateQuery(SimRig& rig, uint32_t ms)
{
    rig.controller.SetQueryDelayMs(ms);
}

// The flash information is read for 16 ms after its request.
void LateFlashInfo(SimRig& rig, uint32_t ms)
{
    rig.controller.SetQueryDelayMs(16 + ms);
}

// The restart's reply is no query: held back by the link instead, at the first
// read after the request (the drain before it is read one).
void LateOnTheLink(SimRig& rig, uint32_t ms)
{
    auto reads = std::make_shared<int>(0);
    rig.controller.SetReadTamper([reads, ms] {
        sim::SimController::ReadTamper tamper;
        if (++*reads == 2) {
            tamper.kind = sim::SimController::ReadTamper::Kind::kDelay;
            tamper.delayMs = ms;
        }
        return tamper;
    });
}

const Asked kAsked[] = {
    {"flash information", kCmdGetFlashInfo, 16, LateFlashInfo, AskFlashInfo, true},
    {"save-head", kCmdSaveHead, 0, LateQuery, AskSaveHead, false},
    {"page checksum", kCmdGetFlashCrc, 0, LateQuery, AskChecksum, true},
    {"image information", kCmdSetImageInfo, 0, LateQuery, AskImageInfo, true},
    {"restart", kCmdResetGamepad, BootSession::kResetDelayMs, LateOnTheLink, AskRestart, true},
};

// A reply a loaded host delivers late is waited for as long as a write command
// waits for its acknowledgement; only a whole budget of silence is silence. The
// request goes out once whatever happens, and a reply already there costs nothing.
TEST(CommandReplies, LateRepliesAreWaitedForUpToTheWriteBudget)
{
    struct Case {
        const char* name;
        uint32_t lateMs;
        bool taken;
        uint64_t elapsed; // beyond the command's own wait
        BootSession::Link link;
    };
    const Case cases[] = {
        {"answered at once: one read, no time", 0, true, 0, BootSession::Link::kOk},
        {"a second late", 1000, true, 1000, BootSession::Link::kOk},
        {"three seconds late", 3000, true, 3000, BootSession::Link::kOk},
        {"late by the whole budget", 20 * kTimeout, true, 20 * kTimeout, BootSession::Link::kOk},
        {"later than the budget: silent", 20 * kTimeout + 1, false, 20 * kTimeout, BootSession::Link::kSilent},
    };
    for (const Asked& command : kAsked) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command.name) + ", " + c.name);
            SimRig rig;
            if (c.lateMs > 0) command.late(rig, c.lateMs);
            EXPECT_EQ(command.run(rig), c.taken);
            EXPECT_EQ(rig.clock.NowMs(), command.waitMs + c.elapsed);
            EXPECT_EQ(rig.boot.LinkState(), command.silenceIsTheLinks ? c.link : BootSession::Link::kOk);
            const auto frames = rig.Frames();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(DecodeFrame(frames[0]).code, command.code);
        }
    }
}

// Reports that are not the command's answer arrive first: late replies to other
// commands, and for a checksum one for another page. Each is traced, dropped,
// and the answer behind them is taken.
TEST(CommandReplies, OthersBeforeTheAnswerAreDroppedAndItIsTaken)
{
    for (const Asked& command : kAsked) {
        SCOPED_TRACE(command.name);
        SimRig rig;
        const uint8_t other = command.code == kCmdGetFlashInfo ? kCmdGetFlashCrc : kCmdGetFlashInfo;
        sim::Report foreign{};
        foreign[1] = 0x05;
        foreign[4] = other;
        sim::Report elsewhere{}; // this command's code, another page
        elsewhere[1] = 0x05;
        elsewhere[4] = kCmdGetFlashCrc;
        PutLe32(elsewhere.data() + 14, kVerifiedPage + 0x1000);
        rig.controller.SendBeforeNextReply(foreign);
        rig.controller.SendBeforeNextReply(elsewhere);
        command.late(rig, 500); // the answer comes after them, a little late

        EXPECT_TRUE(command.run(rig));
        EXPECT_EQ(rig.clock.NowMs(), command.waitMs + 500);
        EXPECT_EQ(rig.Frames().size(), 1u);
        EXPECT_EQ(rig.controller.PendingReplies(), 0u);
        // Both dropped reports are traced, the checksum of another page included.
        const auto texts = rig.trace.Texts();
        const auto errorLine = [](const std::string& text) { return text.find("header_ptr") != std::string::npos; };
        EXPECT_EQ(std::count_if(texts.begin(), texts.end(), errorLine), 2);
        EXPECT_EQ(rig.boot.LinkState(), BootSession::Link::kOk);
    }
}

// A refusal of the command itself is its answer: nothing more is waited for.
TEST(CommandReplies, ARefusalEndsTheWaitAtOnce)
{
    for (const Asked& command : kAsked) {
        SCOPED_TRACE(command.name);
        SimRig rig;
        rig.controller.RefuseNext(command.code, 1);
        EXPECT_FALSE(command.run(rig));
        EXPECT_EQ(rig.clock.NowMs(), command.waitMs); // one read, which found it
        EXPECT_EQ(rig.boot.LinkState(), BootSession::Link::kOk);
        EXPECT_EQ(rig.Frames().size(), 1u);
        EXPECT_EQ(rig.controller.RestartCount(), 0);
    }
}

TEST(BootVerifyBlock, FrameAndAnswers)
{
    SimRig rig;
    const auto page = Pattern(4096, 3);
    rig.controller.LoadFlash(0x2000, page);
    const uint16_t crc = Crc16(page.data(), 4096);

    EXPECT_TRUE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x6000, 0x2000, crc, 0));
    const auto wire = rig.Frames().at(0);
    ASSERT_EQ(wire.size(), 65u);
    const WireFrame frame = DecodeFrame(wire);
    EXPECT_EQ(frame.code, 0xC3);
    EXPECT_EQ(frame.dataLen, 12);
    EXPECT_EQ(frame.dataCrc, 0);
    EXPECT_EQ(frame.totalLen, 0x6000u);
    EXPECT_EQ(frame.address, 0x2000u);
    EXPECT_EQ(WireLe(frame.payload, 0, 4), 0x2000u);
    EXPECT_EQ(WireLe(frame.payload, 4, 4), 4096u);
    EXPECT_EQ(WireLe(frame.payload, 8, 4), 0u);
    EXPECT_EQ(frame.padding, std::vector<uint8_t>(35, 0));
    EXPECT_EQ(rig.clock.NowMs(), 0u);

    // The checksum arrives low byte first at reply offsets 18 and 19.
    EXPECT_EQ(rig.hid.readbuffer[18] | (rig.hid.readbuffer[19] << 8), crc);

    rig.trace.Clear();
    EXPECT_FALSE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x6000, 0x2000, static_cast<uint16_t>(crc + 1), 0));
    EXPECT_TRUE(rig.trace.Texts().empty());

    // A reply for another page is no answer: traced, dropped, and waited past.
    rig.controller.MisaddressNextReplies(1);
    uint64_t before = rig.clock.NowMs();
    EXPECT_FALSE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x6000, 0x2000, crc, 0));
    EXPECT_EQ(rig.clock.NowMs() - before, 19u * kTimeout);
    const auto texts = rig.trace.Texts();
    ASSERT_EQ(texts.size(), 1u + 65u);
    EXPECT_EQ(texts[0], "---------header_ptr cmd 0x0 cmd_params 0xc3 ---------- error\r\n");

    rig.controller.DropNextReplies(1);
    before = rig.clock.NowMs();
    EXPECT_FALSE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x6000, 0x2000, crc, 5));
    EXPECT_EQ(rig.clock.NowMs() - before, 5u + 20u * kTimeout);
    EXPECT_EQ(rig.boot.LinkState(), BootSession::Link::kSilent);
}

// A checksum reply cut to its header carries no checksum: it verifies nothing,
// neither with the zeros the cut leaves nor with the bytes of the reply before.
TEST(BootVerifyBlock, AReplyCutBeforeItsChecksumVerifiesNothing)
{
    // A page whose checksum is 0x0000: the file's bytes, then their own checksum low byte first.
    auto zeroCrcPage = Pattern(4096, 0x31);
    const uint16_t tail = Crc16(zeroCrcPage.data(), 4094);
    zeroCrcPage[4094] = static_cast<uint8_t>(tail);
    zeroCrcPage[4095] = static_cast<uint8_t>(tail >> 8);
    ASSERT_EQ(Crc16(zeroCrcPage.data(), 4096), 0);
    const auto page = Pattern(4096, 0x44);
    struct Case {
        const char* name;
        std::vector<uint8_t> file; // what the controller holds and the file wants
        size_t cut;
    };
    const Case cases[] = {
        {"cut to its header, the page's checksum zero", zeroCrcPage, kReplyPayloadOffset},
        {"cut within the checksum, the page's checksum zero", zeroCrcPage, kReplyPayloadOffset + 1},
        {"cut to its header after a full reply", page, kReplyPayloadOffset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        rig.controller.LoadFlash(0x2000, c.file);
        const uint16_t crc = Crc16(c.file.data(), 4096);
        ASSERT_TRUE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x6000, 0x2000, crc, 0));
        rig.controller.ShortenNextReplies(1, c.cut);
        EXPECT_FALSE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x6000, 0x2000, crc, 0));
        // An answer all the same: nothing is waited for after it.
        EXPECT_EQ(rig.clock.NowMs(), 0u);
        EXPECT_EQ(rig.boot.LinkState(), BootSession::Link::kOk);
        EXPECT_FALSE(rig.boot.LastReadTimedOut());
    }
}

TEST(BootEraseFlash, FrameAndSlowAcknowledgement)
{
    SimRig rig;
    rig.controller.LoadFlash(0x3000, Pattern(4096, 9));
    rig.controller.SetEraseDelayMs(1000);
    EXPECT_EQ(rig.boot.BootEraseFlash(0x3000, 4096), 1);
    EXPECT_EQ(rig.clock.NowMs(), 1000u);

    const WireFrame frame = DecodeFrame(rig.Frames().at(0));
    EXPECT_EQ(frame.code, 4);
    EXPECT_EQ(frame.dataLen, 0);
    EXPECT_EQ(frame.dataCrc, 0xFFFF);
    EXPECT_EQ(frame.totalLen, 4096u);
    EXPECT_EQ(frame.address, 0x3000u);
    const auto flash = rig.controller.Flash();
    EXPECT_TRUE(std::all_of(flash.begin() + 0x3000, flash.begin() + 0x4000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(rig.trace.Texts().empty());
}

TEST(BootEraseFlash, SkipsForeignRepliesSilently)
{
    SimRig rig;
    rig.controller.QueueLeftoverReply(kCmdWriteFlash);
    rig.controller.GarbleNextReplies(0);
    EXPECT_EQ(rig.boot.BootEraseFlash(0, 4096), 1);
    EXPECT_TRUE(rig.trace.Texts().empty());
}

TEST(BootEraseFlash, GivesUpAtItsBound)
{
    SimRig rig;
    rig.controller.StallAfterFrames(0);
    EXPECT_EQ(rig.boot.BootEraseFlash(0, 4096), 0);
    EXPECT_EQ(rig.clock.NowMs(), 50u * kTimeout); // 50 silent reads
    EXPECT_EQ(rig.Frames().size(), 1u);
}

TEST(BootEraseFlash, FailedWriteEndsAtOnce)
{
    SimRig rig;
    rig.backend.Unplug(SimRig::kPath);
    EXPECT_EQ(rig.boot.BootEraseFlash(0, 4096), 0);
    EXPECT_EQ(rig.clock.NowMs(), 0u);
}

TEST(BootEraseFlash, RefusalEndsTheWaitAtOnce)
{
    SimRig rig;
    rig.controller.RefuseNext(kCmdEraseFlash, 1);
    EXPECT_EQ(rig.boot.BootEraseFlash(0x2000, 4096), 0);
    EXPECT_TRUE(rig.boot.EraseRefused());
    EXPECT_EQ(rig.boot.LinkState(), BootSession::Link::kOk);
    EXPECT_EQ(rig.clock.NowMs(), 0u); // no read waited for more
}

// What a command's reads say about the link: silence is a write command's whole
// budget without a single report; a failed read or write is a controller gone.
TEST(BootSession, LinkStateAfterEachKindOfSilence)
{
    const auto data = Pattern(60, 3);
    struct Case {
        const char* name;
        void (*fault)(SimRig&);
        BootSession::Link link;
    };
    const Case cases[] = {
        {"answered", [](SimRig&) {}, BootSession::Link::kOk},
        {"refused: an answer, not silence", [](SimRig& r) { r.controller.RefuseNext(kCmdWriteStream, 1); },
         BootSession::Link::kOk},
        {"garbled: a report, not silence", [](SimRig& r) { r.controller.GarbleNextReplies(1); },
         BootSession::Link::kOk},
        {"acknowledgement lost", [](SimRig& r) { r.controller.DropNextReplies(1); }, BootSession::Link::kSilent},
        {"request lost", [](SimRig& r) { r.controller.LoseNextRequests(0, 1); }, BootSession::Link::kSilent},
        {"unplugged", [](SimRig& r) { r.backend.Unplug(SimRig::kPath); }, BootSession::Link::kGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        c.fault(rig);
        rig.boot.BootWriteStream(data.data(), 0, Sum8(data.data(), 60));
        EXPECT_EQ(rig.boot.LinkState(), c.link);
        rig.boot.ResetLink();
        EXPECT_EQ(rig.boot.LinkState(), BootSession::Link::kOk);
    }
}

TEST(BootSession, ReportsWaitingBeforeACommandAreDroppedAndTraced)
{
    SimRig rig;
    // A late save-head acknowledgement is already waiting when the next 0xC2 goes out.
    sim::Report stale{};
    stale[1] = 0x05;
    stale[4] = 0xC2;
    rig.controller.QueueRawReport(stale);
    rig.controller.SetAckSaveHead(false);
    EXPECT_FALSE(rig.boot.BootQuery(kCmdSaveHead, nullptr, 0, 0, 0, nullptr, 0, 0));
    const auto texts = rig.trace.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "dropped a stale report: ");
    EXPECT_EQ(rig.controller.PendingReplies(), 0u);
}

TEST(BootWritePacket, FrameLayout)
{
    SimRig rig;
    rig.controller.LoadFlash(0x1000, std::vector<uint8_t>(4096, 0xFF));
    const auto data = Pattern(47, 0x40);
    ASSERT_EQ(rig.boot.BootWritePacket(data.data(), 0x1000, 47, 0x8000), 1);
    ASSERT_EQ(rig.boot.BootWritePacket(data.data(), 0x1000 + 4067, 29, 0x8000), 1);

    const auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[0].size(), 65u);
    const WireFrame first = DecodeFrame(frames[0]);
    EXPECT_EQ(first.code, 3);
    EXPECT_EQ(first.dataLen, 47);
    EXPECT_EQ(first.dataCrc, sim::ModbusCrc(data.data(), 47));
    EXPECT_EQ(first.totalLen, 0x8000u);
    EXPECT_EQ(first.address, 0x1000u);
    EXPECT_EQ(first.payload, data); // the payload runs to the frame's last byte
    EXPECT_TRUE(first.padding.empty());

    const WireFrame last = DecodeFrame(frames[1]);
    EXPECT_EQ(last.dataLen, 29);
    EXPECT_EQ(last.dataCrc, sim::ModbusCrc(data.data(), 29));
    EXPECT_EQ(last.address, 0x1000u + 4067);
    EXPECT_EQ(last.payload, std::vector<uint8_t>(data.begin(), data.begin() + 29));
    EXPECT_EQ(last.padding, std::vector<uint8_t>(18, 0)); // frame bytes 46-63
}

TEST(WriteCommands, SilentDeviceCostsTwentyReads)
{
    const auto data = Pattern(60, 1);
    {
        SCOPED_TRACE("packet");
        SimRig rig;
        rig.controller.StallAfterFrames(0);
        EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 0);
        EXPECT_EQ(rig.clock.NowMs(), 20u * kTimeout);
        EXPECT_EQ(rig.Frames().size(), 1u);
    }
    {
        SCOPED_TRACE("stream");
        SimRig rig;
        rig.controller.StallAfterFrames(0);
        EXPECT_EQ(rig.boot.BootWriteStream(data.data(), 0, Sum8(data.data(), 60)), 0);
        EXPECT_EQ(rig.clock.NowMs(), 20u * kTimeout);
        EXPECT_EQ(rig.Frames().size(), 1u);
    }
}

TEST(WriteCommands, LeftoverReplyIsTracedDumpedAndSkipped)
{
    SimRig rig;
    rig.controller.QueueLeftoverReply(kCmdEraseFlash);
    const auto data = Pattern(47, 2);
    EXPECT_EQ(rig.boot.BootWritePacket(data.data(), 0, 47, 4096), 1);
    EXPECT_EQ(rig.Frames().size(), 1u); // no second send

    const auto texts = rig.trace.Texts();
    ASSERT_EQ(texts.size(), 1u + 64u + 1u);
    EXPECT_EQ(texts[0], "-------------------------------------------header_ptr cmd 0x0 cmd_params 0x4 "
                        "----------------------------------- error\r\n");
    EXPECT_EQ(texts[1], "00 ");
    EXPECT_EQ(texts[2], "05 ");
    EXPECT_EQ(texts[5], "04 ");
    EXPECT_EQ(texts[65], "\n");
}

TEST(WriteCommands, GarbledRepliesCostReadsWithoutTrace)
{
    SimRig rig;
    const auto data = Pattern(60, 5);
    rig.controller.GarbleNextReplies(1);
    EXPECT_EQ(rig.boot.BootWriteStream(data.data(), 0, Sum8(data.data(), 60)), 0);
    EXPECT_TRUE(rig.trace.Texts().empty());
    EXPECT_EQ(rig.clock.NowMs(), 19u * kTimeout);
}

TEST(BootWriteStream, CompactFrame)
{
    SimRig rig;
    const auto data = Pattern(60, 0x90);
    ASSERT_EQ(rig.boot.BootWriteStream(data.data(), 0x142, 0x1A7), 0); // wrong sum: refused, 20 reads
    const auto wire = rig.Frames().at(0);
    ASSERT_EQ(wire.size(), 65u);
    const WireFrame frame = DecodeFrame(wire);
    EXPECT_EQ(frame.kind, WireFrame::Kind::kStream);
    EXPECT_EQ(frame.index, 0x42); // index and sum keep their low 8 bits
    EXPECT_EQ(frame.sum, 0xA7);
    EXPECT_EQ(frame.payload, data);
}

TEST(PageRewrite, WritesTheWholePageAndVerifies)
{
    SimRig rig;
    rig.controller.LoadFlash(0x5000, Pattern(4096, 0x21)); // old firmware
    const auto page = Pattern(4096, 0x77);
    const uint16_t crc = Crc16(page.data(), 4096);
    ASSERT_FALSE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x8000, 0x5000, crc, 0));

    ASSERT_EQ(RewritePage(rig.boot, page.data(), 0x5000, 0x8000), PageWriteResult::kWritten);
    EXPECT_EQ(rig.Frames().size(), 1u + 1u + 1u + 67u + 1u);
    EXPECT_TRUE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 0x8000, 0x5000, crc, 0));
    const auto flash = rig.controller.Flash();
    EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + 0x5000));
    EXPECT_TRUE(rig.trace.Texts().empty());
}

TEST(PageRewrite, WritesThatDoNotStickFailVerification)
{
    SimRig rig;
    rig.controller.SetWritesStick(false);
    const auto page = Pattern(4096, 0x13);
    ASSERT_EQ(RewritePage(rig.boot, page.data(), 0, 4096), PageWriteResult::kWritten);
    EXPECT_FALSE(rig.boot.BootVerifyBlock(kCmdGetFlashCrc, 4096, 0, Crc16(page.data(), 4096), 0));
}

TEST(BootSetImageInfo, FrameAndItsWait)
{
    SimRig rig;
    uint8_t info[16];
    std::iota(std::begin(info), std::end(info), uint8_t{1});
    const uint16_t crc = Crc16(info, 16);
    EXPECT_TRUE(rig.boot.BootSetImageInfo(kCmdSetImageInfo, info, crc, 16));
    EXPECT_EQ(rig.controller.ImageInfo(), std::vector<uint8_t>(std::begin(info), std::end(info)));

    const auto wire = rig.Frames().at(0);
    ASSERT_EQ(wire.size(), 65u);
    const WireFrame frame = DecodeFrame(wire);
    EXPECT_EQ(frame.code, 0xC4);
    EXPECT_EQ(frame.dataLen, 16);
    EXPECT_EQ(frame.dataCrc, crc);
    EXPECT_EQ(frame.totalLen, 16u);
    EXPECT_EQ(frame.address, 0u);

    const uint16_t crc8 = Crc16(info, 8);
    rig.controller.DropNextReplies(1);
    EXPECT_FALSE(rig.boot.BootSetImageInfo(kCmdSetImageInfo, info, crc8, 8));
    EXPECT_EQ(rig.clock.NowMs(), 20u * kTimeout);
    rig.trace.Clear();
    rig.controller.MisdirectNextReplies(1);
    EXPECT_FALSE(rig.boot.BootSetImageInfo(kCmdSetImageInfo, info, crc8, 8));
    const auto texts = rig.trace.Texts();
    ASSERT_EQ(texts.size(), 1u + 65u);
    EXPECT_EQ(texts[0], "---------header_ptr cmd 0x0 cmd_params 0x84 ---------- error\r\n");
}

TEST(ResetGamepad, WaitsThenRestartsTheController)
{
    SimRig rig;
    std::vector<uint32_t> events;
    rig.hid.m_hNotifyWnd = [&](uint32_t event) { events.push_back(event); };

    EXPECT_EQ(rig.boot.ResetGamepad(), 1);
    EXPECT_EQ(rig.clock.NowMs(), 2000u);
    EXPECT_EQ(DecodeFrame(rig.Frames().at(0)).code, 7);
    EXPECT_EQ(rig.trace.Count("07 "), 1u);
    EXPECT_EQ(rig.controller.RestartCount(), 1);

    // The controller left the bus and came back; the old handle is dead.
    rig.hid.DispatchDeviceEvents();
    EXPECT_EQ(events, (std::vector<uint32_t>{0x8004, 0x0007, 0x8000, 0x0007}));
    EXPECT_EQ(rig.hid.ReadHid(rig.hid.readbuffer, 64), kReadFailed);
}

TEST(ResetGamepad, MismatchIsTracedAndDumped)
{
    SimRig rig;
    rig.controller.MisdirectNextReplies(1);
    EXPECT_EQ(rig.boot.ResetGamepad(), 0);
    const auto texts = rig.trace.Texts();
    // Request dump (17 + 1), the long line, the reply dump (64 + 1).
    ASSERT_EQ(texts.size(), 18u + 1u + 65u);
    EXPECT_EQ(texts[18], "-------------------------------------------header_ptr cmd 0x0 cmd_params 0x47 "
                         "----------------------------------- error\r\n");
}

} // namespace
