// Stray reports at identification: a report that only looks like the version
// reply must never choose the kind, through the window or the engine.
#include "update/LangText.h"
#include "update/UpdateEngine.h"
#include "update/updateDlg.h"

#include "protocol/VersionRequest.h"
#include "sim/SimBackend.h"
#include "update/VersionExchange.h"

#include "support/DlgProbe.h"
#include "support/FakeToolkit.h"
#include "support/TraceCapture.h"
#include "support/WireFrame.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr const char* kPath = sim::kDevicePath;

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
    std::string title;   // the window's last
    VersionAnswer answer = VersionAnswer::kNotAsked;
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
        if (const auto captions = toolkit.Captions(); !captions.empty()) seen.title = captions.back().text;
        seen.answer = Inside(dlg).m_engine.LastVersionAnswer();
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
        seen.answer = engine.LastVersionAnswer();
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

const Stray kStrays[] = {Stray::kUnknown, Stray::kUnknownCode, Stray::kGarbledAck, Stray::kOtherLayout};

struct Controller {
    const char* name;
    sim::Report reply;
    UpdateKind kind;
    const char* version;
};
const Controller kControllers[] = {
    {"single-section v7", Whole(7), UpdateKind::kSingleSection, "v7"},
    {"two-section v1.50", Hundredths(150), UpdateKind::kTwoSection, "v1.50"},
};

std::string FrontName(Front front)
{
    return front == Front::kWindow ? "window, " : "engine, ";
}

// A controller that speaks unasked, however often and however alike, and whose
// own replies are lost or late meanwhile: it is identified as itself, or not at
// all. Never as the other kind, which would write the wrong sections.
TEST(IdentifyStray, ReportsSentUnaskedNeverChooseTheKind)
{
    struct Fault {
        std::string name;
        std::function<void(sim::SimController&, Stray)> apply;
    };
    std::vector<Fault> faults = {
        {"ahead of the first reply", [](sim::SimController& c, Stray s) { c.SendStrayBefore(0, s); }},
        {"ahead of the first two replies, the second lost",
         [](sim::SimController& c, Stray s) {
             c.SendStraysBefore(0, 2, s);
             c.AtReport(1, [&c] { c.DropNextReplies(1); });
         }},
        {"ahead of the first two replies, both lost",
         [](sim::SimController& c, Stray s) {
             c.SendStraysBefore(0, 2, s);
             c.DropNextReplies(2);
         }},
        {"ahead of every reply of a run, every reply late",
         [](sim::SimController& c, Stray s) {
             c.SendStraysBefore(0, 3 * VersionExchange::kRequestsPerRun, s);
             c.SetQueryDelayMs(40, kVersionRequestCode);
         }},
        {"a run's worth ahead of the first reply",
         [](sim::SimController& c, Stray s) {
             for (int i = 0; i < VersionExchange::kRequestsPerRun; ++i) c.SendStrayBefore(0, s);
         }},
        {"a run's worth ahead of the first request, and no reply at all",
         [](sim::SimController& c, Stray s) {
             for (int i = 0; i < VersionExchange::kRequestsPerRun; ++i) c.SendStrayBefore(0, s);
             c.SetAnswerVersion(false);
         }},
        // One short of what the wire cannot tell from the controller answering.
        {"ahead of every request but one of a run, and no reply at all",
         [](sim::SimController& c, Stray s) {
             c.SendStraysBefore(0, VersionExchange::kRequestsPerRun - 1, s);
             c.SetAnswerVersion(false);
         }},
        {"waiting before the request, and again ahead of the first reply",
         [](sim::SimController& c, Stray s) {
             c.QueueRawReport(c.MakeStray(s));
             c.SendStrayBefore(0, s);
         }},
    };
    for (const uint32_t every : {5u, 20u, 50u, 120u, 700u}) {
        faults.push_back({"streamed every " + std::to_string(every) + " ms",
                          [every](sim::SimController& c, Stray s) { c.StreamReports(c.MakeStray(s), every); }});
        faults.push_back({"streamed every " + std::to_string(every) + " ms, the replies later than that",
                          [every](sim::SimController& c, Stray s) {
                              c.StreamReports(c.MakeStray(s), every);
                              c.SetQueryDelayMs(every + 10, kVersionRequestCode);
                          }});
        faults.push_back({"streamed every " + std::to_string(every) + " ms, no reply at all",
                          [every](sim::SimController& c, Stray s) {
                              c.StreamReports(c.MakeStray(s), every);
                              c.SetAnswerVersion(false);
                          }});
    }
    for (const uint32_t late : {1u, 30u, 150u}) {
        faults.push_back({"one ahead of each reply, each reply " + std::to_string(late) + " ms late",
                          [late](sim::SimController& c, Stray s) {
                              c.SendStraysBefore(0, 4 * VersionExchange::kRequestsPerRun, s);
                              c.SetQueryDelayMs(late, kVersionRequestCode);
                          }});
    }
    for (const Front front : {Front::kWindow, Front::kEngine}) {
        for (const Controller& c : kControllers) {
            for (const Stray stray : kStrays) {
                for (const Fault& fault : faults) {
                    SCOPED_TRACE(FrontName(front) + c.name + ", " + StrayName(stray) + " " + fault.name);
                    const Identified seen = IdentifyThrough(
                        front, c.reply, [&](sim::SimController& controller) { fault.apply(controller, stray); });
                    if (seen.read) {
                        EXPECT_EQ(seen.kind, c.kind);
                        EXPECT_EQ(seen.version, c.version);
                    } else {
                        EXPECT_NE(seen.answer, VersionAnswer::kTaken);
                    }
                    if (front == Front::kWindow) {
                        EXPECT_EQ(seen.button, seen.read);
                    }
                }
            }
        }
    }
}

// What a well-kept controller may still do, alone, costs time and never the update:
// one leftover report of any kind, one lost reply, replies late up to the bound.
TEST(IdentifyStray, OneFaultAloneIsStillIdentified)
{
    const uint32_t boundMs = BootSession::kSilenceBoundMs;
    struct Fault {
        std::string name;
        Arrange apply;
    };
    std::vector<Fault> faults = {
        {"clean", [](sim::SimController&) {}},
        {"its own version reply left waiting by an earlier session",
         [](sim::SimController& c) { c.QueueRawReport(Whole(7)); }},
        {"another controller's version reply left waiting", [](sim::SimController& c) { c.QueueRawReport(Hundredths(9)); }},
        {"its own version reply left over ahead of the first reply",
         [](sim::SimController& c) { c.SendBeforeNextReply(Whole(7)); }},
    };
    for (const Stray stray : kStrays) {
        faults.push_back({std::string(StrayName(stray)) + " ahead of the first reply",
                          [stray](sim::SimController& c) { c.SendStrayBefore(0, stray); }});
        faults.push_back({std::string(StrayName(stray)) + " ahead of the 10th reply",
                          [stray](sim::SimController& c) { c.SendStrayBefore(9, stray); }});
    }
    // Asked on, past runs cut short, until a whole run is quiet.
    faults.push_back({"a stray ahead of each of the first 30 replies", [](sim::SimController& c) {
                          c.SendStraysBefore(0, 30, sim::SimController::Stray::kOtherLayout);
                      }});
    for (const uint64_t at : {0u, 1u, 23u}) {
        faults.push_back({"reply " + std::to_string(at) + " lost",
                          [at](sim::SimController& c) { c.AtReport(at, [&c] { c.DropNextReplies(1); }); }});
    }
    for (const uint32_t late : {1u, 150u, 450u, 1500u, boundMs - 100}) {
        faults.push_back({"every reply " + std::to_string(late) + " ms late",
                          [late](sim::SimController& c) { c.SetQueryDelayMs(late, kVersionRequestCode); }});
    }
    for (const Front front : {Front::kWindow, Front::kEngine}) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(FrontName(front) + fault.name);
            const Identified seen = IdentifyThrough(front, Whole(7), fault.apply);
            EXPECT_TRUE(seen.read);
            EXPECT_EQ(seen.answer, VersionAnswer::kTaken);
            EXPECT_EQ(seen.kind, UpdateKind::kSingleSection);
            EXPECT_EQ(seen.version, "v7");
            if (front == Front::kWindow) {
                EXPECT_TRUE(seen.button);
            }
        }
    }
}

// Each way of getting no version is told as what it was.
TEST(IdentifyStray, WhyNoVersionWasTaken)
{
    struct Case {
        std::string name;
        Arrange apply;
        VersionAnswer answer;
    };
    std::vector<Case> cases = {
        {"silent", [](sim::SimController& c) { c.SetAnswerVersion(false); }, VersionAnswer::kSilent},
        {"replies past the bound", [](sim::SimController& c) { c.SetQueryDelayMs(4100, kVersionRequestCode); },
         VersionAnswer::kSilent},
        {"streaming every 20 ms", [](sim::SimController& c) { c.StreamReports(Hundredths(3), 20); },
         VersionAnswer::kUnasked},
        {"streaming every 50 ms", [](sim::SimController& c) { c.StreamReports(Hundredths(3), 50); },
         VersionAnswer::kUnasked},
    };
    // Each reply contradicts the one before: alternating layouts and versions.
    // Each request sets the reply and hands itself on to the next: a copy, so
    // nothing holds itself alive once the controller is gone.
    struct Alternate {
        sim::SimController* c;
        std::shared_ptr<int> asked;
        void operator()() const
        {
            ++*asked;
            c->SetVersionReply(*asked % 2 == 0 ? Whole(static_cast<uint8_t>(*asked))
                                               : Hundredths(static_cast<uint8_t>(*asked)));
            c->BeforeFrameOf(kVersionRequestCode, *this);
        }
    };
    cases.push_back({"alternating", [](sim::SimController& c) {
                         c.BeforeFrameOf(kVersionRequestCode, Alternate{&c, std::make_shared<int>(0)});
                     },
                     VersionAnswer::kDisagreed});
    // Replies alike but for byte 7, which alone says the layout and the beta; handed on as Alternate is.
    struct AlternateByte7 {
        sim::SimController* c;
        std::shared_ptr<int> asked;
        uint8_t first;
        uint8_t second;
        void operator()() const
        {
            sim::Report reply{};
            reply[4] = 0x07;
            reply[6] = 0x07;
            reply[7] = ++*asked % 2 == 0 ? first : second;
            c->SetVersionReply(reply);
            c->BeforeFrameOf(kVersionRequestCode, *this);
        }
    };
    const auto alternatingByte7 = [](uint8_t first, uint8_t second) -> Arrange {
        return [first, second](sim::SimController& c) {
            c.BeforeFrameOf(kVersionRequestCode, AlternateByte7{&c, std::make_shared<int>(0), first, second});
        };
    };
    cases.push_back({"byte 7 alone, the layout", alternatingByte7(0x80, 0x00), VersionAnswer::kDisagreed});
    cases.push_back({"byte 7 alone, the beta", alternatingByte7(0x81, 0x83), VersionAnswer::kDisagreed});
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        cases.push_back({"at random, seed " + std::to_string(seed),
                         [seed](sim::SimController& c) { c.DisagreeAtRandom(seed); }, VersionAnswer::kDisagreed});
    }
    for (const Front front : {Front::kWindow, Front::kEngine}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(FrontName(front) + c.name);
            const Identified seen = IdentifyThrough(front, Whole(7), c.apply);
            EXPECT_FALSE(seen.read);
            EXPECT_EQ(seen.answer, c.answer);
            EXPECT_TRUE(Traced(seen, std::string("no version: ") + VersionAnswerCause(c.answer) + "\n"));
            if (front == Front::kWindow) {
                EXPECT_FALSE(seen.button);
                EXPECT_EQ(seen.title, GetLangText(kTextTitle, 0x0409) + " (" +
                                          std::string(NoVersionTitleText(0x0409, c.answer)) + ")\n");
            }
        }
    }
}

// Taken away during the exchange: told as unplugged, and nothing more is sent.
TEST(IdentifyStray, UnpluggedWhileAskedIsGone)
{
    {
        for (const uint64_t after : {0u, 1u, 10u}) {
            SCOPED_TRACE("after " + std::to_string(after) + " frames");
            ManualClock clock;
            sim::SimBackend backend(clock);
            backend.AddController(kPath, 0x710C).SetVersionReply(Whole(7));
            UpdateEngine::Options options;
            options.clock = &clock;
            options.language = [] { return uint16_t{0x0409}; };
            UpdateEngine engine(backend, options);
            ASSERT_TRUE(engine.Connection().FindDevice());
            backend.UnplugAfterFrames(kPath, static_cast<int>(after));
            const uint64_t start = clock.NowMs();
            engine.Identify();
            EXPECT_FALSE(engine.VersionRead());
            EXPECT_EQ(engine.LastVersionAnswer(), VersionAnswer::kGone);
            EXPECT_TRUE(engine.GoneWhileAsked());
            // No silence waited out: the first failed read ends it.
            EXPECT_LT(clock.NowMs() - start, uint64_t{BootSession::kSilenceBoundMs});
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
