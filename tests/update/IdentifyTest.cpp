#include "update/updateDlg.h"

#include "diag/Trace.h"
#include "sim/SimBackend.h"
#include "update/VersionExchange.h"

#include "support/FakeToolkit.h"
#include "support/DlgProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kPath = sim::kDevicePath;
// Separates a tagged trace's prefix from its text. Receive failures are traced without it, so
// tests compare those against the whole report.
constexpr std::string_view kTag = " : atlTraceGeneral - ";
constexpr const char* kReading = "读取版本\n";

// Sets only the bytes that identification decodes: byte 7 selects the layout and carries the beta,
// and the version is in byte 6 (whole number) or byte 4 (hundredths).
sim::Report Reply(uint8_t byte4, uint8_t byte6, uint8_t byte7)
{
    sim::Report reply{};
    reply[4] = byte4;
    reply[6] = byte6;
    reply[7] = byte7;
    return reply;
}

std::vector<uint8_t> RequestOnWire()
{
    // 64 payload bytes behind a leading zero, so payload byte n is at wire index n + 1.
    std::vector<uint8_t> wire(65, 0x00);
    wire[1] = 0x05;
    wire[2] = 0x21;
    return wire;
}

// The requests of one run that every reply answered alike.
constexpr size_t kRun = VersionExchange::kRequestsPerRun;

std::vector<std::vector<uint8_t>> Requests(size_t count)
{
    return std::vector<std::vector<uint8_t>>(count, RequestOnWire());
}

// One trace report, and how deep the wait cursor was when it was made.
struct Traced {
    std::string report;
    int waitCursor;

    bool IsTrace(std::string_view text) const
    {
        // The text after the tag must match in full, trailing newline included. An untagged report
        // never matches.
        const size_t at = report.find(kTag);
        return at != std::string::npos && report.substr(at + kTag.size()) == text;
    }
};

// A controller found by the search; identification is called by each test.
struct IdentifyRig {
    // The reference can be bound here because backend is declared, and so constructed, before
    // controller.
    explicit IdentifyRig(uint16_t productId = 0x710C) : controller(backend.AddController(kPath, productId))
    {
        // Identification reports from a thread other than the window's, hence the lock. The cursor
        // depth is sampled inside the sink because it is back to zero by the time a test looks.
        SetTraceSink([this](std::string_view report) {
            std::lock_guard lock(mutex);
            traces.push_back({std::string(report), toolkit.WaitCursorDepth()});
        });
        // The search must come first, since identification works on the controller it found. Its
        // frames and traces are then discarded, so tests count only what identification causes.
        Inside(dlg).m_hid.FindDevice();
        controller.ClearFrames();
        // Taken only after the search: the sink locks the same non-recursive mutex, so a trace
        // made during the search would otherwise deadlock.
        std::lock_guard lock(mutex);
        traces.clear();
    }
    // The sink captures this and must be gone before the members it writes to are destroyed.
    ~IdentifyRig() { SetTraceSink({}); }
    IdentifyRig(const IdentifyRig&) = delete;
    IdentifyRig& operator=(const IdentifyRig&) = delete;

    void Identify()
    {
        // The work goes on in a thread after this returns; without the wait below, checks would
        // race with it.
        dlg.IdentifyDevice();
        dlg.WaitForThreads();
    }
    std::vector<Traced> Traces()
    {
        std::lock_guard lock(mutex);
        return traces;
    }

    // Declaration order matters: dlg is last, so it is built after the clock, backend and toolkit
    // it uses and destroyed before them.
    ManualClock clock;
    sim::SimBackend backend{clock};
    sim::SimController& controller;
    FakeToolkit toolkit;
    std::mutex mutex;
    std::vector<Traced> traces;
    CUpdateDlg dlg{backend, toolkit, CUpdateDlg::Options{&clock, [] { return std::string(); }, [] {
                                                            return uint16_t{0x0409};
                                                        }}};
};

TEST(Identify, ReplyLayoutsAndCaptions)
{
    struct Case {
        const char* name;
        uint8_t byte4, byte6, byte7;
        uint32_t version, beta, newFormat;
        const char* caption;
    };
    const Case cases[] = {
        {"whole number, beta 1", 0, 0x12, 0x81, 0x12, 1, 1, "Morvane Update v2.16 (Device: v12 beta1)\n"},
        {"whole number in hex", 0, 0x0A, 0x80, 0x0A, 0, 1, "Morvane Update v2.16 (Device: va)\n"},
        {"whole number ignores byte 4", 99, 0xFF, 0x80, 0xFF, 0, 1, "Morvane Update v2.16 (Device: vff)\n"},
        {"whole number, beta bit clear", 0, 7, 0x8E, 7, 0, 1, "Morvane Update v2.16 (Device: v7)\n"},
        {"hundredths", 123, 0, 0x00, 123, 0, 0, "Morvane Update v2.16 (Device: v1.23)\n"},
        {"hundredths ignores byte 6", 5, 0x77, 0x00, 5, 0, 0, "Morvane Update v2.16 (Device: v0.05)\n"},
        {"0x9F is hundredths, beta f", 250, 0x33, 0x9F, 250, 0xF, 0, "Morvane Update v2.16 (Device: v2.50 betaf)\n"},
        {"0x7E: beta bit clear", 200, 0, 0x7E, 200, 0, 0, "Morvane Update v2.16 (Device: v2.00)\n"},
        {"hundredths, beta 3", 255, 0, 0x03, 255, 3, 0, "Morvane Update v2.16 (Device: v2.55 beta3)\n"},
        {"all zero", 0, 0, 0x00, 0, 0, 0, "Morvane Update v2.16 (Device: v0.00)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdentifyRig rig;
        rig.controller.SetVersionReply(Reply(c.byte4, c.byte6, c.byte7));
        rig.Identify();

        EXPECT_EQ(Inside(rig.dlg).cur_devVersion, c.version);
        EXPECT_EQ(Inside(rig.dlg).cur_devBeta, c.beta);
        EXPECT_EQ(Inside(rig.dlg).m_newDevFormat, c.newFormat);
        EXPECT_EQ(Inside(rig.dlg).m_captionText, c.caption);
        const auto captions = rig.toolkit.Captions();
        ASSERT_EQ(captions.size(), 1u);
        EXPECT_EQ(captions[0].text, c.caption);
        EXPECT_FALSE(captions[0].fromWindowThread);
        const auto changes = rig.toolkit.ButtonChanges();
        EXPECT_FALSE(changes.empty());
        EXPECT_EQ(changes, std::vector<bool>(changes.size(), true));

        // One run: every request answered at once, and alike.
        EXPECT_EQ(rig.controller.Frames(), Requests(kRun));
        const auto traces = rig.Traces();
        ASSERT_EQ(traces.size(), kRun);
        for (const Traced& t : traces) {
            EXPECT_TRUE(t.IsTrace(kReading));
            EXPECT_EQ(t.waitCursor, 1); // shown while the window waits
        }
        EXPECT_EQ(rig.toolkit.WaitCursorDepth(), 0);
    }
}

// A reply with bit 0 of byte 7 clear leaves the stored beta alone instead of resetting it. Here
// 0x83 stores 3, then 0x02 brings none, and the caption still says beta3 beside the new v1.50.
TEST(Identify, BetaAndFormatOutliveLaterReplies)
{
    IdentifyRig rig;
    rig.controller.SetVersionReply(Reply(0, 0x20, 0x83));
    rig.Identify();
    EXPECT_EQ(Inside(rig.dlg).m_captionText, "Morvane Update v2.16 (Device: v20 beta3)\n");

    // No beta bit and the hundredths layout: the earlier beta shows, and the kind
    // follows the controller identified now.
    rig.controller.SetVersionReply(Reply(150, 0, 0x02));
    rig.Identify();
    EXPECT_EQ(Inside(rig.dlg).cur_devVersion, 150u);
    EXPECT_EQ(Inside(rig.dlg).cur_devBeta, 3u);
    EXPECT_EQ(rig.dlg.Kind(), UpdateKind::kTwoSection);
    EXPECT_EQ(Inside(rig.dlg).m_captionText, "Morvane Update v2.16 (Device: v1.50 beta3)\n");
    EXPECT_EQ(rig.toolkit.Captions().size(), 2u);
}

TEST(Identify, QuietWhenNoVersionIsAsked)
{
    struct Case {
        const char* name;
        uint16_t productId;
        bool failOpen;
        bool openAfter;
    };
    const Case cases[] = {
        {"only 0x710E met in the run", 0x710E, false, true},
        {"device does not open", 0x710C, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdentifyRig rig(c.productId);
        // The search's handle taken first, so that this identification's open is a
        // fresh one, which can fail.
        if (c.failOpen) Inside(rig.dlg).m_hid.OpenDevice();
        rig.backend.FailOpen(kPath, c.failOpen);
        Inside(rig.dlg).cur_devVersion = 0x12; // from an earlier identification
        const int opensBefore = rig.backend.OpenCount(kPath);
        rig.Identify();

        EXPECT_EQ(rig.dlg.ControllerOpen(), c.openAfter);
        // The search's handle is the one opened: no open of its own.
        EXPECT_EQ(rig.backend.OpenCount(kPath), opensBefore);
        EXPECT_EQ(rig.backend.OpenConnections(), c.openAfter ? 1u : 0u);
        EXPECT_EQ(Inside(rig.dlg).cur_devVersion, kVersionNotRead);
        EXPECT_TRUE(rig.controller.Frames().empty());
        EXPECT_TRUE(rig.Traces().empty());
        EXPECT_TRUE(rig.toolkit.Captions().empty());
        EXPECT_TRUE(rig.toolkit.ButtonChanges().empty());
        EXPECT_EQ(rig.toolkit.WaitCursorDepth(), 0);
    }
}

TEST(Identify, OnceA710CWasSeenA710EIsAskedToo)
{
    IdentifyRig rig(0x710C);
    rig.backend.Unplug(kPath);
    sim::SimController& other = rig.backend.AddController("/dev/hidraw-sim1", 0x710E);
    ASSERT_EQ(Inside(rig.dlg).m_hid.FindDevice(), 1);
    ASSERT_EQ(Inside(rig.dlg).m_hid.g_found710E, 1u);
    other.SetVersionReply(Reply(0, 0x15, 0x80));
    rig.Identify();

    EXPECT_EQ(other.Frames(), Requests(kRun));
    EXPECT_EQ(Inside(rig.dlg).cur_devVersion, 0x15u);
}

// A lost reply spoils the run it strikes: the next run opens with the retry frame
// (which does not clear what a longer frame left), and is taken.
TEST(Identify, LostReplyThenRetry)
{
    IdentifyRig rig;
    uint8_t earlier[64];
    for (size_t i = 0; i < sizeof earlier; ++i) earlier[i] = static_cast<uint8_t>(0xA0 + i);
    Inside(rig.dlg).m_hid.WriteHid(earlier, sizeof earlier);
    rig.controller.SetVersionReply(Reply(0, 0x12, 0x81));
    rig.controller.DropNextReplies(1);
    rig.Identify();

    // The first request waited for up to the silence bound, each read traced and its time-out told.
    const auto traces = rig.Traces();
    const size_t silentReads = BootSession::kSilenceBoundMs / kOpenReadTimeoutMs;
    ASSERT_EQ(traces.size(), 2 * silentReads + kRun);
    for (size_t i = 0; i < 2 * silentReads; i += 2) {
        EXPECT_TRUE(traces[i].IsTrace(kReading)) << i;
        EXPECT_EQ(traces[i + 1].report, "recv() failed with error code 0x102\n") << i; // plain: no tag
    }
    for (size_t i = 2 * silentReads; i < traces.size(); ++i) EXPECT_TRUE(traces[i].IsTrace(kReading)) << i;

    const auto frames = rig.controller.Frames();
    ASSERT_EQ(frames.size(), 1 + kRun);
    EXPECT_EQ(frames[0], RequestOnWire());
    std::vector<uint8_t> retry = {0x00, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00};
    retry.insert(retry.end(), earlier + 6, earlier + 64);
    EXPECT_EQ(frames[1], retry);
    for (size_t i = 2; i < frames.size(); ++i) EXPECT_EQ(frames[i], RequestOnWire()) << i;

    EXPECT_EQ(Inside(rig.dlg).cur_devVersion, 0x12u);
    const auto captions = rig.toolkit.Captions();
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0].text, "Morvane Update v2.16 (Device: v12 beta1)\n");
    EXPECT_FALSE(captions[0].fromWindowThread);
    EXPECT_EQ(rig.toolkit.WaitCursorDepth(), 0);
}

TEST(Identify, GivesUpOnAControllerThatNeverAnswers)
{
    struct Case {
        const char* name;
        bool unplugged; // else silent
        VersionAnswer answer;
    };
    const Case cases[] = {
        {"silent", false, VersionAnswer::kSilent},
        {"unplugged after the open", true, VersionAnswer::kGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdentifyRig rig;
        if (c.unplugged) {
            rig.backend.UnplugAfterFrames(kPath, 0);
        } else {
            rig.controller.StallAfterFrames(0);
        }
        rig.Identify();

        const auto traces = rig.Traces();
        if (c.unplugged) {
            // The first failed read ends it: a read that fails is no silence.
            std::vector<std::string> failures;
            for (const Traced& t : traces) {
                if (t.report.rfind("recv() failed", 0) == 0) failures.push_back(t.report);
            }
            EXPECT_EQ(failures, std::vector<std::string>{"recv() failed with error code 0xffffffff\n"});
            ASSERT_FALSE(traces.empty());
            EXPECT_TRUE(traces.back().IsTrace("no version: unplugged while it was asked for its version\n"));
        } else {
            // Two runs whose first request brought nothing within the bound: the
            // request, then the retry frame, each waited for with every read traced.
            const size_t reads = 2 * (BootSession::kSilenceBoundMs / kOpenReadTimeoutMs);
            size_t readings = 0;
            for (const Traced& t : traces) {
                readings += t.IsTrace(kReading) ? 1 : 0;
                if (t.IsTrace(kReading)) {
                    EXPECT_EQ(t.waitCursor, 1);
                }
            }
            EXPECT_EQ(readings, reads);
            const auto frames = rig.controller.Frames();
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(frames[0], RequestOnWire());
            EXPECT_EQ(std::vector<uint8_t>(frames[1].begin(), frames[1].begin() + 7),
                      (std::vector<uint8_t>{0x00, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00}));
        }
        EXPECT_EQ(Inside(rig.dlg).m_engine.LastVersionAnswer(), c.answer);
        EXPECT_EQ(Inside(rig.dlg).cur_devVersion, kVersionNotRead);
        // Without a version the kind is unknown: the button is kept off, and the
        // title says why, unless the controller went away (its removal resets the title).
        EXPECT_EQ(rig.toolkit.ButtonChanges(), std::vector<bool>{false});
        const std::string title = c.unplugged ? "" : "Morvane Update v2.16 (Device: no version reply)\n";
        EXPECT_EQ(Inside(rig.dlg).m_captionText, title);
        EXPECT_EQ(rig.toolkit.Captions().size(), c.unplugged ? 0u : 1u);
        EXPECT_EQ(rig.toolkit.WaitCursorDepth(), 0);
    }
}

// A boot-loader reply (00 05, a header naming a command) in the version reply's
// place: an acknowledgement, or a refusal.
sim::Report BootReply(uint8_t code, uint8_t status = 0)
{
    sim::Report reply{};
    reply[1] = 0x05;
    reply[2] = status;
    // Byte 4 is also where the hundredths layout keeps its version, and byte 7 stays zero. Taken
    // for a version reply, an acknowledgement of code 0x04 would read as v0.04 and select the
    // two-section kind.
    reply[4] = code;
    return reply;
}

// Reports that are no version reply must not choose the kind: with a
// single-section controller behind them, the wrong choice writes the wrong sections.
TEST(Identify, TakesOnlyAVersionReplyForOne)
{
    struct Case {
        const char* name;
        std::function<void(sim::SimController&)> fault;
        const char* traced; // what is traced for the report set aside
        size_t frames;      // the two requests, and a retry after a time-out
    };
    const Case cases[] = {
        {"a reply left waiting by an earlier session", [](sim::SimController& c) { c.QueueRawReport(BootReply(0x04)); },
         "skipped a boot-loader reply: ", kRun},
        {"a late acknowledgement after the request", [](sim::SimController& c) { c.QueueLeftoverReply(0x04); },
         "skipped a boot-loader reply: ", kRun},
        {"a late refusal after the request", [](sim::SimController& c) { c.SendBeforeNextReply(BootReply(0xC3, 1)); },
         "skipped a boot-loader reply: ", kRun},
        // The reply it cut was the first request's: that run is spoilt, and the next opens with the retry.
        {"the reply cut before its layout byte", [](sim::SimController& c) { c.ShortenNextReplies(1, 7); },
         "skipped a report of 7 bytes: ", 1 + kRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdentifyRig rig;
        rig.controller.SetVersionReply(Reply(0, 0x12, 0x80));
        c.fault(rig.controller);
        rig.Identify();

        EXPECT_EQ(Inside(rig.dlg).cur_devVersion, 0x12u);
        EXPECT_EQ(rig.dlg.Kind(), UpdateKind::kSingleSection);
        EXPECT_EQ(Inside(rig.dlg).m_captionText, "Morvane Update v2.16 (Device: v12)\n");
        EXPECT_EQ(rig.controller.Frames().size(), c.frames);
        EXPECT_EQ(rig.controller.PendingReplies(), 0u);
        bool traced = false;
        for (const Traced& t : rig.Traces()) traced = traced || t.IsTrace(c.traced);
        EXPECT_TRUE(traced);
    }
}

// Reports set aside take no time in the simulation: a flood of them must end
// identification by their number, not hold it for good.
TEST(Identify, AFloodOfReportsSetAsideEndsIt)
{
    IdentifyRig rig;
    rig.controller.SetVersionReply(Reply(0, 0x12, 0x80));
    rig.controller.SetReadTamper([] {
        sim::SimController::ReadTamper tamper;
        tamper.kind = sim::SimController::ReadTamper::Kind::kReplace;
        tamper.bytes = BootReply(0x0B);
        return tamper;
    });
    rig.Identify();

    EXPECT_EQ(Inside(rig.dlg).cur_devVersion, kVersionNotRead);
    EXPECT_EQ(Inside(rig.dlg).m_engine.LastVersionAnswer(), VersionAnswer::kUnasked);
    EXPECT_EQ(rig.dlg.Kind(), UpdateKind::kTwoSection);
    EXPECT_EQ(rig.toolkit.ButtonChanges(), std::vector<bool>{false});
}

TEST(Identify, DoesNothingWhileUpdating)
{
    IdentifyRig rig;
    // The flag alone stands for a running update. The values below are recognisable leftovers, so
    // any write by identification would show; even the version, which other early exits clear,
    // must survive.
    Inside(rig.dlg).g_updating = 1;
    Inside(rig.dlg).cur_devVersion = 0x12;
    Inside(rig.dlg).cur_devBeta = 2;
    Inside(rig.dlg).m_captionText = "earlier";
    const int opensBefore = rig.backend.OpenCount(kPath);
    rig.Identify();

    EXPECT_EQ(rig.backend.OpenCount(kPath), opensBefore);
    EXPECT_FALSE(rig.dlg.ControllerOpen());
    EXPECT_EQ(Inside(rig.dlg).cur_devVersion, 0x12u);
    EXPECT_EQ(Inside(rig.dlg).cur_devBeta, 2u);
    EXPECT_EQ(Inside(rig.dlg).m_captionText, "earlier");
    EXPECT_TRUE(rig.dlg.Updating());
    EXPECT_TRUE(rig.controller.Frames().empty());
    EXPECT_TRUE(rig.Traces().empty());
    EXPECT_TRUE(rig.toolkit.Captions().empty());
    EXPECT_TRUE(rig.toolkit.ButtonChanges().empty());
    EXPECT_EQ(rig.toolkit.WaitCursorDepth(), 0);
}

} // namespace

namespace {

// From the claim on, an arrival (the command line identifies on each) leaves the
// identification the update goes by alone, and sends the controller nothing.
TEST(Identify, TheEngineKeepsItsIdentificationFromTheClaimOn)
{
    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController(sim::kDevicePath, 0x710C);
    sim::Report whole{};
    whole[6] = 5;
    whole[7] = 0x80;
    controller.SetVersionReply(whole);
    UpdateEngine::Options options;
    options.clock = &clock;
    options.language = [] { return uint16_t{0x0409}; };
    UpdateEngine engine(backend, options);
    ASSERT_TRUE(engine.Identify());
    ASSERT_EQ(engine.Kind(), UpdateKind::kSingleSection);

    sim::Report hundredths{};
    hundredths[4] = 100;
    // From here the controller would answer v1.00 of the other kind, so any request made under the
    // claim would change the result.
    controller.SetVersionReply(hundredths);
    ASSERT_TRUE(engine.Claim());
    const size_t framesBefore = controller.Frames().size();
    // Succeeds on the identification already held, without asking.
    EXPECT_TRUE(engine.Identify());
    EXPECT_EQ(engine.Kind(), UpdateKind::kSingleSection);
    EXPECT_EQ(engine.VersionText(), "v5");
    EXPECT_EQ(controller.Frames().size(), framesBefore);

    // With the claim returned, the controller is asked again: byte 4 = 100 with byte 7 zero reads
    // as v1.00, two-section.
    engine.GiveBackClaim();
    EXPECT_TRUE(engine.Identify());
    EXPECT_EQ(engine.Kind(), UpdateKind::kTwoSection);
    EXPECT_EQ(engine.VersionText(), "v1.00");
}

} // namespace
