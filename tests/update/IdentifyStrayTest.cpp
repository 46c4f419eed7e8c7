// Stray reports at identification: a report that only looks like the version
// reply must never choose the kind, through the window or the engine.
#include "update/UpdateEngine.h"
#include "update/updateDlg.h"

#include "protocol/VersionRequest.h"
#include "sim/SimBackend.h"

#include "support/DlgProbe.h"
#include "support/FakeToolkit.h"
#include "support/TraceCapture.h"
#include "support/WireFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPath = sim::kDevicePath;
constexpr const char* kContradicted = "dropped a version reply the next one contradicts: ";

using Stray = sim::SimController::Stray;
using Arrange = std::function<void(sim::SimController&)>;

sim::Report Whole(uint8_t version)
{
    sim::Report reply{};
    reply[6] = version;
    reply[7] = 0x80;
    return reply;
}

sim::Report Hundredths(uint8_t version)
{
    sim::Report reply{};
    reply[4] = version;
    return reply;
}

enum class Front { kWindow, kEngine };

struct Identified {
    bool read = false;
    UpdateKind kind = UpdateKind::kTwoSection;
    std::string version;
    bool button = false; // the window's; the engine's front ends decide for themselves
    int requests = 0;
    size_t frames = 0;
    std::vector<std::string> traces;
};

// One identification through one front end of a 0x710C answering `reply`, set up by `setUp`.
Identified IdentifyThrough(Front front, const sim::Report& reply, const Arrange& setUp)
{
    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController(kPath, 0x710C);
    controller.SetVersionReply(reply);
    Identified seen;
    TraceCapture trace;
    if (front == Front::kWindow) {
        FakeToolkit toolkit;
        CUpdateDlg dlg(backend, toolkit,
                       CUpdateDlg::Options{&clock, [] { return std::string(); }, [] { return uint16_t{0x0409}; }});
        Inside(dlg).m_hid.FindDevice();
        setUp(controller);
        dlg.IdentifyDevice();
        dlg.WaitForThreads();
        seen.read = dlg.VersionRead();
        seen.kind = dlg.Kind();
        seen.version = dlg.DeviceVersionText();
        seen.button = toolkit.ButtonEnabled();
    } else {
        UpdateEngine::Options options;
        options.clock = &clock;
        options.language = [] { return uint16_t{0x0409}; };
        UpdateEngine engine(backend, options);
        setUp(controller);
        EXPECT_TRUE(engine.Identify());
        seen.read = engine.VersionRead();
        seen.kind = engine.Kind();
        seen.version = engine.VersionText();
    }
    for (const WireFrame& frame : DecodeFrames(controller.Frames())) {
        seen.requests += frame.kind == WireFrame::Kind::kVersionRequest ? 1 : 0;
    }
    seen.frames = controller.Frames().size();
    seen.traces = trace.Texts();
    return seen;
}

bool Traced(const Identified& seen, const std::string& text)
{
    for (const std::string& t : seen.traces) {
        if (t == text) return true;
    }
    return false;
}

const char* StrayName(Stray kind)
{
    switch (kind) {
    case Stray::kUnknown: return "unknown content";
    case Stray::kUnknownCode: return "a boot-loader reply to an unknown code";
    case Stray::kGarbledAck: return "a garbled acknowledgement";
    case Stray::kOtherLayout: return "a version reply in the other layout";
    }
    return "";
}

// Each kind of stray report, ahead of the first reply, between the two, or ahead
// of both, for a controller of either layout: the kind and version are the
// controller's own, or nothing is taken.
TEST(IdentifyStray, StrayReportsNeverChooseTheKind)
{
    struct Controller {
        const char* name;
        sim::Report reply;
        UpdateKind kind;
        const char* version;
    };
    const Controller controllers[] = {
        {"single-section v7", Whole(7), UpdateKind::kSingleSection, "v7"},
        {"two-section v1.50", Hundredths(150), UpdateKind::kTwoSection, "v1.50"},
    };
    struct Place {
        const char* name;
        std::vector<uint64_t> reports; // ahead of the replies to these reports of the session
    };
    const Place places[] = {
        {"before the first reply", {0}},
        {"between the two replies", {1}},
        {"before each of the first two replies", {0, 1}},
        {"before each of the first three replies", {0, 1, 2}},
    };
    for (const Front front : {Front::kWindow, Front::kEngine}) {
        for (const Controller& c : controllers) {
            for (const Stray stray : {Stray::kUnknown, Stray::kUnknownCode, Stray::kGarbledAck, Stray::kOtherLayout}) {
                for (const Place& place : places) {
                    SCOPED_TRACE(std::string(front == Front::kWindow ? "window, " : "engine, ") + c.name + ", " +
                                 StrayName(stray) + " " + place.name);
                    const Identified seen = IdentifyThrough(front, c.reply, [&](sim::SimController& controller) {
                        for (const uint64_t report : place.reports) controller.SendStrayBefore(report, stray);
                    });
                    EXPECT_LE(seen.requests, UpdateEngine::kVersionRequests);
                    EXPECT_TRUE(seen.read);
                    EXPECT_EQ(seen.kind, c.kind);
                    EXPECT_EQ(seen.version, c.version);
                    EXPECT_TRUE(Traced(seen, kContradicted));
                    if (front == Front::kWindow) {
                        EXPECT_TRUE(seen.button);
                    }
                }
            }
        }
    }
}

// What a stray does is seen in the frames: a single one costs a request more.
TEST(IdentifyStray, AStrayCostsOneRequestMore)
{
    struct Case {
        const char* name;
        Arrange setUp;
        int requests;
    };
    const Case cases[] = {
        {"clean", [](sim::SimController&) {}, 2},
        {"before the first reply", [](sim::SimController& c) { c.SendStrayBefore(0, Stray::kOtherLayout); }, 2},
        {"between the two", [](sim::SimController& c) { c.SendStrayBefore(1, Stray::kOtherLayout); }, 3},
        {"a stale one before the request", [](sim::SimController& c) { c.QueueRawReport(Hundredths(9)); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Identified seen = IdentifyThrough(Front::kEngine, Whole(7), c.setUp);
        EXPECT_TRUE(seen.read);
        EXPECT_EQ(seen.kind, UpdateKind::kSingleSection);
        EXPECT_EQ(seen.requests, c.requests);
        EXPECT_EQ(seen.frames, static_cast<size_t>(c.requests)); // no retry: nothing timed out
    }
}

// Every request answered with another version: no two agree, and after the
// bound of requests the controller has no version; nothing more is sent.
TEST(IdentifyStray, RepliesThatNeverAgreeEndWithoutAVersion)
{
    for (const Front front : {Front::kWindow, Front::kEngine}) {
        SCOPED_TRACE(front == Front::kWindow ? "window" : "engine");
        int asked = 0;
        std::function<void()> nextVersion;
        sim::SimController* target = nullptr;
        nextVersion = [&] {
            ++asked;
            // Alternating layouts and versions: each reply contradicts the one before.
            target->SetVersionReply(asked % 2 == 0 ? Whole(static_cast<uint8_t>(asked)) : Hundredths(static_cast<uint8_t>(asked)));
            target->BeforeFrameOf(kVersionRequestCode, nextVersion);
        };
        const Identified seen = IdentifyThrough(front, Whole(7), [&](sim::SimController& controller) {
            target = &controller;
            controller.BeforeFrameOf(kVersionRequestCode, nextVersion);
        });
        EXPECT_FALSE(seen.read);
        EXPECT_EQ(seen.requests, UpdateEngine::kVersionRequests);
        EXPECT_EQ(seen.frames, static_cast<size_t>(UpdateEngine::kVersionRequests));
        EXPECT_TRUE(Traced(seen, kContradicted));
        EXPECT_TRUE(Traced(seen, "no two version replies agreed; the last: "));
        if (front == Front::kWindow) {
            EXPECT_FALSE(seen.button);
        }
    }
}

// A reply that comes only after the first read has timed out is still the
// controller's: the retry's answer and the second request's agree with it.
TEST(IdentifyStray, ALateFirstReplyIsStillIdentified)
{
    for (const Front front : {Front::kWindow, Front::kEngine}) {
        SCOPED_TRACE(front == Front::kWindow ? "window" : "engine");
        sim::SimController* target = nullptr;
        const Identified seen = IdentifyThrough(front, Whole(0x12), [&](sim::SimController& controller) {
            target = &controller;
            // Once the request is in, its reply is held back past the first read's time-out.
            controller.AtReport(0, [&] {
                target->SetReadTamper([late = true]() mutable {
                    sim::SimController::ReadTamper tamper;
                    if (late) {
                        tamper.kind = sim::SimController::ReadTamper::Kind::kDelay;
                        tamper.delayMs = 300;
                    }
                    late = false;
                    return tamper;
                });
            });
        });
        EXPECT_TRUE(seen.read);
        EXPECT_EQ(seen.kind, UpdateKind::kSingleSection);
        EXPECT_EQ(seen.version, "v12");
        EXPECT_TRUE(Traced(seen, "recv() failed with error code 0x102\n"));
        EXPECT_GT(seen.frames, static_cast<size_t>(seen.requests)); // a retry went out
        EXPECT_FALSE(Traced(seen, kContradicted));
    }
}

// A busy host holds every version reply back: within the bound any command waits
// the controller is identified; past it, it has not answered, and the wait ended.
TEST(IdentifyStray, LateRepliesAreWaitedForAsLongAsAnyCommandsReply)
{
    // The bound a write command waits: 20 reads of 200 ms.
    const uint32_t boundMs = BootSession::kWriteReadBudget * 200;
    struct Case {
        uint32_t lateMs;
        bool identified;
    };
    const Case cases[] = {{0, true}, {450, true}, {1500, true}, {boundMs - 100, true}, {boundMs + 100, false}};
    for (const Front front : {Front::kWindow, Front::kEngine}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(front == Front::kWindow ? "window, " : "engine, ") + std::to_string(c.lateMs) +
                         " ms late");
            const Identified seen = IdentifyThrough(front, Hundredths(123), [&](sim::SimController& controller) {
                controller.SetQueryDelayMs(c.lateMs, kVersionRequestCode);
            });
            EXPECT_EQ(seen.read, c.identified);
            if (c.identified) {
                EXPECT_EQ(seen.kind, UpdateKind::kTwoSection);
                EXPECT_EQ(seen.version, "v1.23");
            } else {
                // The request and a retry after every timed-out read but the last.
                EXPECT_EQ(seen.requests, 1);
                EXPECT_EQ(seen.frames, static_cast<size_t>(BootSession::kWriteReadBudget));
            }
            EXPECT_FALSE(Traced(seen, kContradicted));
        }
    }
}

class Quiet final : public UpdateObserver {
public:
    bool Confirm(const std::string&) override { return false; }
};

// An update whose thread could not be had leaves the engine free: the next
// identification asks the controller again and goes by its answer.
TEST(IdentifyStray, AnUpdateThatCouldNotStartLeavesIdentificationFree)
{
    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController(kPath, 0x710C);
    controller.SetVersionReply(Whole(5));
    UpdateEngine::Options options;
    options.clock = &clock;
    options.language = [] { return uint16_t{0x0409}; };
    options.startThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    UpdateEngine engine(backend, options);
    TraceCapture trace;
    ASSERT_TRUE(engine.Identify());
    ASSERT_EQ(engine.Kind(), UpdateKind::kSingleSection);

    FirmwareFile file;
    SectionHeaders sections;
    Quiet observer;
    ASSERT_TRUE(engine.Claim());
    EXPECT_FALSE(engine.Start(file, sections, observer, nullptr));
    EXPECT_FALSE(engine.Starting());
    engine.GiveBackClaim();

    controller.SetVersionReply(Hundredths(100));
    const size_t framesBefore = controller.Frames().size();
    EXPECT_TRUE(engine.Identify());
    EXPECT_GT(controller.Frames().size(), framesBefore);
    EXPECT_EQ(engine.Kind(), UpdateKind::kTwoSection);
    EXPECT_EQ(engine.VersionText(), "v1.00");
}

} // namespace
