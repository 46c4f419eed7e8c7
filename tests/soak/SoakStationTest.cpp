// A day at the bench on virtual time: 4 to 8 ports, and on each a drawn schedule
// of controllers plugged in, kept there a while and taken away, hundreds in a
// day. Each is drawn as the dialog soak draws one (kind, layout, flash, its own
// faults and the system's at its path), plus what its restart brings back (its
// boot loader, the vendor's application, nothing) and, sometimes, an unplug
// mid-update with the controller plugged in again a few seconds later; most of
// those lose the link first and leave the node listed a while, as a USB
// disconnect does before it reaches hidraw. The
// station is stopped at a drawn moment. Every visit is judged against the
// controller's truth, and the journal file against the station's records:
// - confirmed or current: the flash holds every planned page of the file for the
//   controller's real kind; nothing outside the plan ever changes;
// - no page erased or written twice, and at most one restart, in one visit;
//   current writes nothing, and a confirmation writes nothing;
// - a verdict the truth allows (confirmed only back as its boot loader, returned
//   only as the application, interrupted only after the stop, unplugged only
//   when it was taken away), and no visit of a node listed after its link was lost;
// - every visit journalled exactly once, every line whole and parsed, in the
//   station's order; nothing heard by a controller outside a journalled visit;
//   every controller that stayed long enough before the stop was visited.
// The station's loop and its workers share one clock, as they do in the program,
// so waits running side by side add up: the day passes faster than a real one
// while several controllers are busy. The draws are seeded; the order in which
// threads meet the clock is not, so a failing seed shows its fault most runs,
// not every run.
//
//   MORVANE_STATION_SOAK_DAYS=N    days (default 1), each from its own seed
//   MORVANE_STATION_SOAK_SEED=S    first seed (default 1)
//   MORVANE_STATION_SOAK_HOURS=H   a day's length (default 24)
#include "soak/SoakDraws.h"

#include "cli/StationJournal.h"
#include "diag/Trace.h"
#include "protocol/BootFrame.h"
#include "sim/SimChecksum.h"
#include "support/TempDir.h"
#include "support/WireFrame.h"
#include "update/LangText.h"
#include "update/Station.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace soak {
namespace {

constexpr uint64_t kMinute = 60 * 1000;
constexpr uint64_t kHour = 60 * kMinute;
// A stay this long, begun this long before the stop, is always visited.
constexpr uint64_t kSureStay = 30 * kMinute;

const char* ReturnName(sim::RestartReturn what)
{
    switch (what) {
    case sim::RestartReturn::kBootLoader: return "boot loader";
    case sim::RestartReturn::kApplication: return "application";
    case sim::RestartReturn::kNothing: return "nothing";
    }
    return "?";
}

// One controller of the day: drawn, then set up on the bench's bus.
struct Member {
    std::string port;
    std::string path;
    ControllerDraws drawn;
    sim::RestartReturn back = sim::RestartReturn::kBootLoader;
    uint64_t arriveMs = 0;
    uint64_t leaveMs = 0;
    bool replug = false;
    uint32_t replugAt = 0;     // the report at which it is pulled out
    uint32_t replugAfterMs = 0; // and plugged in again this much later
    uint32_t lingerMs = 0;      // its node still listed this long after the link was lost
    // Where and when its node was listed without a link; judged after the station ended.
    std::string cutNode;
    uint64_t cutFromMs = 0;
    uint64_t cutUntilMs = 0;
    sim::SimController* controller = nullptr;
    std::unique_ptr<Target> target;
    // Frames and restarts as each of its visits ended.
    size_t framesJudged = 0;
    int restartsJudged = 0;
    bool removedDrawn = false; // some drawn event takes it away
    std::atomic<bool> pulledOut = false; // the drawn pull struck
};

// What the journal keeps of one visit, and what the controller was then.
struct Record {
    Visit visit;
    Member* member = nullptr;
    // Who was on the port when it came back: another controller, when this one was
    // taken away as it restarted and the next one plugged in before the return bound.
    Member* returnMember = nullptr;
    std::vector<std::vector<uint8_t>> returnFrames; // what that other one heard
    std::vector<std::vector<uint8_t>> frames; // heard during the visit
    int restarts = 0;
    std::vector<uint8_t> flash; // as the visit ended
    uint64_t endedMs = 0;
};

class DayObserver final : public StationObserver {
public:
    DayObserver(Clock& clock, Journal& journal, JournalFile file, std::map<std::string, Member*> byPath)
        : m_clock(clock), m_journal(journal), m_file(std::move(file)), m_byPath(std::move(byPath))
    {
    }

    bool Ended(const Visit& visit) override
    {
        Record record;
        record.visit = visit;
        record.endedMs = m_clock.NowMs();
        record.member = MemberOf(visit.node);
        if (record.member != nullptr) {
            Member& member = *record.member;
            const auto frames = member.controller->Frames();
            record.frames.assign(frames.begin() + static_cast<std::ptrdiff_t>(member.framesJudged), frames.end());
            member.framesJudged = frames.size();
            const int restarts = member.controller->RestartCount();
            record.restarts = restarts - member.restartsJudged;
            member.restartsJudged = restarts;
            record.flash = member.controller->Flash();
        }
        record.returnMember = MemberOf(visit.returnNode);
        if (record.returnMember != nullptr && record.returnMember != record.member) {
            Member& other = *record.returnMember;
            const auto frames = other.controller->Frames();
            record.returnFrames.assign(frames.begin() + static_cast<std::ptrdiff_t>(other.framesJudged), frames.end());
            other.framesJudged = frames.size();
        }
        records.push_back(std::move(record));
        std::string error;
        const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(m_clock.NowMs()));
        return m_journal.Append(JournalLine(visit, m_file, when).dump(), error);
    }

    std::vector<Record> records;

private:
    // A node after a restart is the first one with ".N" added.
    Member* MemberOf(const std::string& path) const
    {
        auto found = m_byPath.find(path);
        if (found == m_byPath.end() && path.rfind('.') != std::string::npos) {
            found = m_byPath.find(path.substr(0, path.rfind('.')));
        }
        return found == m_byPath.end() ? nullptr : found->second;
    }

    Clock& m_clock;
    Journal& m_journal;
    JournalFile m_file;
    std::map<std::string, Member*> m_byPath;
};

// The planned pages of `plan`, an unaligned image touching the next page too.
std::vector<bool> PlannedPages(const std::vector<Planned>& plan)
{
    std::vector<bool> planned(kFlashSize / kPage, false);
    for (const Planned& image : plan) {
        for (uint64_t k = 0; k * kPage < image.length; ++k) {
            const uint64_t page = (image.address + k * kPage) / kPage;
            if (page < planned.size()) planned[page] = true;
            if (image.address % kPage != 0 && page + 1 < planned.size()) planned[page + 1] = true;
        }
    }
    return planned;
}

// Whether `flash` holds the file as `plan` lays it; checksum twins of the file's
// pages, which the protocol cannot tell apart, are counted in `collisions`.
std::string HoldsTheFile(const std::vector<uint8_t>& file, const std::vector<Planned>& plan,
                         const std::vector<uint8_t>& flash, int& collisions)
{
    for (const Planned& image : plan) {
        for (uint64_t k = 0; k * kPage < image.length; ++k) {
            const uint64_t at = image.address + k * kPage;
            if (at + kPage > flash.size()) continue;
            const auto want = PaddedPage(file, image.fileOffset + k * kPage);
            const auto have = flash.begin() + static_cast<std::ptrdiff_t>(at);
            if (std::equal(want.begin(), want.end(), have)) continue;
            if (sim::ModbusCrc(&*have, kPage) == sim::ModbusCrc(want.data(), kPage)) {
                ++collisions;
                continue;
            }
            return "the page at " + Hex(static_cast<uint32_t>(at)) + " differs from the file";
        }
    }
    return {};
}

// What the visit's frames did to flash: no page erased or written twice, at most
// one restart, and nothing written once the restart was sent.
std::string JudgeFrames(const Record& record)
{
    std::set<uint32_t> erased;
    std::set<uint32_t> written;
    bool restarted = false;
    bool wrote = false;
    for (const WireFrame& frame : DecodeFrames(record.frames)) {
        const bool writes = frame.code == kCmdEraseFlash || frame.code == kCmdWriteFlash || frame.code == kCmdWriteStream;
        if (writes && restarted) return "written after its restart, in the same visit";
        wrote = wrote || writes;
        if (frame.kind != WireFrame::Kind::kStandard) continue;
        if (frame.code == kCmdEraseFlash && !erased.insert(frame.address).second) {
            return "the page at " + Hex(frame.address) + " erased twice in one visit";
        }
        if (frame.code == kCmdWriteFlash && !written.insert(frame.address).second) {
            return "flash at " + Hex(frame.address) + " written twice in one visit";
        }
        if (frame.code == kCmdResetGamepad) {
            if (restarted) return "restarted twice in one visit";
            restarted = true;
        }
    }
    if (record.visit.verdict == VisitVerdict::kCurrent && wrote) return "current, but written";
    return {};
}

class Day {
public:
    explicit Day(uint64_t seed) : m_seed(seed), m_draw(seed) {}

    std::string Go()
    {
        const uint64_t dayMs = EnvNumber("MORVANE_STATION_SOAK_HOURS", 24) * kHour;
        DrawTheFile();
        // Mostly late in the day; sometimes anywhere in it.
        m_stopMs = m_draw.Chance(70) ? m_draw.In(0, 2 * 60) * kMinute + (dayMs > 2 * kHour ? dayMs - 2 * kHour : 0)
                                     : m_draw.Next() % dayMs;
        m_story.Note("stop at " + std::to_string(m_stopMs / 1000) + " s");
        DrawTheBench(dayMs);

        const std::string journalPath = (m_dir.Path() / "journal.jsonl").string();
        Journal journal;
        std::string error;
        if (!journal.Open(journalPath, error)) return "journal: " + error;
        std::map<std::string, Member*> byPath;
        for (auto& member : m_members) byPath[member->path] = member.get();
        DayObserver observer(m_clock, journal, {"firmware.dat", "0"}, byPath);
        Station::Options options;
        options.clock = &m_clock;
        options.language = [] { return kLangEnglishUs; };
        options.stopAsked = [this] { return m_clock.NowMs() >= m_stopMs; };
        Station station(m_bus, m_file, m_headers, observer, options);
        if (!station.Run()) return "the station lost a record";

        m_visits = observer.records.size();
        m_swaps = static_cast<size_t>(std::count_if(observer.records.begin(), observer.records.end(), [](const Record& r) {
            return r.returnMember != nullptr && r.returnMember != r.member;
        }));
        for (const Record& record : observer.records) ++m_verdicts[VisitVerdictName(record.visit.verdict)];
        if (std::string broken = JudgeJournal(journalPath, station.Visits(), observer.records); !broken.empty()) {
            return broken;
        }
        for (const Record& record : observer.records) {
            if (std::string broken = JudgeVisit(record); !broken.empty()) {
                return "visit on " + record.visit.port + " of " + record.visit.node + " (" +
                       VisitVerdictName(record.visit.verdict) + ": " + record.visit.cause + "): " + broken +
                       (record.member ? "\n  that controller: " + record.member->drawn.story.Text() +
                                            "\n  its visits:" + VisitsOf(record.member, observer.records)
                                      : "");
            }
        }
        return JudgeMembers(observer.records);
    }

    const std::string& Told() const { return m_story.Text(); }
    size_t Controllers() const { return m_members.size(); }
    size_t Visits() const { return m_visits; }
    int Collisions() const { return m_collisions; }
    // Pulled out with the node left listed a while, and taken in its place on return.
    size_t LinksLost() const
    {
        return static_cast<size_t>(std::count_if(m_members.begin(), m_members.end(),
                                                 [](const auto& member) { return !member->cutNode.empty(); }));
    }
    size_t Swaps() const { return m_swaps; }
    const std::map<std::string, int>& Verdicts() const { return m_verdicts; }

private:
    // One file for the day, one the command line would take: its headers read.
    void DrawTheFile()
    {
        for (;;) {
            soak::Story story;
            m_fileDrawn = DrawFile(m_draw, story);
            if (!m_file.OpenBytes(m_fileDrawn.bytes)) continue;
            ReadSectionHeaders(m_file, m_headers, 0);
            m_story.Note(story.Text());
            return;
        }
    }

    void DrawTheBench(uint64_t dayMs)
    {
        const uint32_t ports = m_draw.In(4, 8);
        m_story.Note(std::to_string(ports) + " ports");
        for (uint32_t p = 0; p < ports; ++p) {
            const std::string port = "usb-bench-" + std::to_string(p);
            uint64_t at = m_draw.In(0, 120) * 1000;
            for (uint32_t k = 0; at < dayMs; ++k) {
                auto member = std::make_unique<Member>();
                member->port = port;
                member->path = "/dev/hidraw-p" + std::to_string(p) + "-c" + std::to_string(k);
                member->arriveMs = at;
                // Mostly left long enough; sometimes taken away within the minute.
                const uint64_t stay = m_draw.Chance(10) ? m_draw.In(1, 60) * 1000 : m_draw.In(2, 40) * kMinute;
                member->leaveMs = at + stay;
                DrawMember(*member);
                m_members.push_back(std::move(member));
                // The next one a few seconds to some minutes after the port is free.
                at += stay + (m_draw.Chance(50) ? m_draw.In(2, 30) * 1000 : m_draw.In(1, 20) * kMinute);
            }
        }
    }

    void DrawMember(Member& member)
    {
        ControllerDraws& drawn = member.drawn;
        DrawKind(m_draw, drawn);
        DrawRest(m_draw, m_fileDrawn, drawn, 0, 2, false);
        // The stop is the station's, drawn once for the day; other controllers come by the ports' schedule.
        std::erase_if(drawn.faults, [](const Fault& fault) {
            return fault.name == "stop asked" || fault.name.rfind("second controller", 0) == 0;
        });
        const uint32_t back = m_draw.In(1, 100);
        member.back = back <= 80 ? sim::RestartReturn::kBootLoader
                                 : back <= 90 ? sim::RestartReturn::kApplication : sim::RestartReturn::kNothing;
        member.replug = m_draw.Chance(8);
        member.replugAt = m_draw.In(0, 400);
        member.replugAfterMs = m_draw.In(500, 30000);
        member.lingerMs = m_draw.Chance(70) ? m_draw.In(100, 5000) : 0;
        drawn.story.Note(std::string("restart brings back ") + ReturnName(member.back) + ", there " +
                         std::to_string(member.arriveMs) + ".." + std::to_string(member.leaveMs) + " ms");
        if (member.replug) {
            drawn.story.Note("pulled out at report " + std::to_string(member.replugAt) + ", its node listed " +
                             std::to_string(member.lingerMs) + " ms more, back " +
                             std::to_string(member.replugAfterMs) + " ms after that");
        }
        member.removedDrawn = member.replug || member.leaveMs <= m_stopMs ||
                              std::any_of(drawn.faults.begin(), drawn.faults.end(),
                                          [](const Fault& fault) { return fault.name == "unplug"; });

        sim::SimController& controller = m_bus.AddController(member.path, drawn.ProductId(), drawn.layout);
        member.controller = &controller;
        m_bus.SetPort(member.path, member.port);
        m_bus.SetRestartReturn(member.path, member.back);
        m_bus.Unplug(member.path); // not there before its time
        m_bus.PlugAt(member.path, member.arriveMs);
        m_bus.UnplugAt(member.path, member.leaveMs);
        member.target.reset(new Target{m_bus, controller, member.path, member.path + "-other"});
        member.target->started = true;
        Prepare(drawn, *member.target);
        if (member.replug) {
            Member* m = &member;
            controller.AtReport(member.replugAt, [this, m] {
                m->pulledOut = true;
                const int restarts = m->controller->RestartCount();
                const std::string now = restarts == 0 ? m->path : m->path + "." + std::to_string(restarts);
                const uint64_t nowMs = m_clock.NowMs();
                if (m->lingerMs == 0) {
                    m_bus.Unplug(now);
                } else {
                    m_bus.CutLink(now);
                    m->cutNode = now;
                    m->cutFromMs = nowMs;
                    m->cutUntilMs = nowMs + m->lingerMs;
                    m_bus.UnplugAt(now, m->cutUntilMs);
                }
                // Never back past its leaving: the next one on the port may be there.
                const uint64_t again = nowMs + m->lingerMs + m->replugAfterMs;
                if (again < m->leaveMs) m_bus.PlugAt(now, again);
            });
        }
    }

    std::string JudgeJournal(const std::string& path, const std::vector<Visit>& visits,
                             const std::vector<Record>& records)
    {
        if (visits.size() != records.size()) {
            return std::to_string(visits.size()) + " visits kept, " + std::to_string(records.size()) + " told";
        }
        std::ifstream in(path, std::ios::binary);
        std::string line;
        size_t count = 0;
        while (std::getline(in, line)) {
            const auto parsed = nlohmann::json::parse(line, nullptr, false);
            if (parsed.is_discarded() || !parsed.is_object()) {
                return "journal line " + std::to_string(count + 1) + " does not parse: " + line;
            }
            if (count >= visits.size()) return "journal line " + std::to_string(count + 1) + " of no visit";
            const Visit& visit = visits[count];
            if (parsed.value("port", "") != visit.port || parsed.value("node", "") != visit.node ||
                parsed.value("verdict", "") != VisitVerdictName(visit.verdict) ||
                parsed.value("elapsedMs", uint64_t{0}) != visit.elapsedMs ||
                parsed.value("pagesWritten", 0u) != visit.pagesWritten) {
                return "journal line " + std::to_string(count + 1) + " is not its visit: " + line;
            }
            ++count;
        }
        if (in.bad()) return "the journal could not be read";
        if (count != visits.size()) {
            return "the journal holds " + std::to_string(count) + " lines for " + std::to_string(visits.size()) +
                   " visits";
        }
        // Ended at the end of the file: the last line has its line end.
        std::ifstream tail(path, std::ios::binary | std::ios::ate);
        if (count != 0) {
            tail.seekg(-1, std::ios::end);
            if (tail.get() != '\n') return "the journal's last line is cut";
        }
        return {};
    }

    // A controller's visits, as the station's clock saw them begin and end.
    static std::string VisitsOf(const Member* member, const std::vector<Record>& records)
    {
        std::string text;
        for (const Record& record : records) {
            if (record.member != member) continue;
            text += " " + record.visit.node + " " + std::to_string(record.endedMs - record.visit.elapsedMs) + ".." +
                    std::to_string(record.endedMs) + " ms " + VisitVerdictName(record.visit.verdict) + ";";
        }
        if (!member->cutNode.empty()) {
            text += " link lost on " + member->cutNode + " " + std::to_string(member->cutFromMs) + ".." +
                    std::to_string(member->cutUntilMs) + " ms";
        }
        return text;
    }

    std::string JudgeVisit(const Record& record)
    {
        if (record.member == nullptr) return "a visit of no controller on the bench";
        const Member& member = *record.member;
        const Visit& visit = record.visit;
        if (visit.port != member.port) return "told on port " + visit.port + ", plugged into " + member.port;
        if (std::string broken = JudgeFrames(record); !broken.empty()) return broken;
        if (record.restarts > 1) return "restarted " + std::to_string(record.restarts) + " times in one visit";
        if (member.target->elsewhere) {
            // Frames are judged from the first; the lock was taken as this frame came in.
            const auto frames = member.controller->Frames();
            for (size_t i = member.target->elsewhereFrom; i < frames.size(); ++i) {
                const int code = DecodeFrame(frames[i]).code;
                if (code == kCmdEraseFlash || code == kCmdWriteFlash || code == kCmdWriteStream) {
                    return "written while another process held it";
                }
            }
        }
        // Taken away as its restart went, and the port's next controller plugged in
        // before the return bound: a port cannot tell the two apart, so the newcomer
        // is what came back. It is only compared, never written.
        const bool swapped = record.returnMember != nullptr && record.returnMember != &member;
        if (swapped) {
            if (!member.removedDrawn) return "back as another controller, though nothing took it away";
            if (record.returnMember->port != member.port) return "back as a controller of another port";
            for (const WireFrame& frame : DecodeFrames(record.returnFrames)) {
                if (frame.code == kCmdEraseFlash || frame.code == kCmdWriteFlash || frame.code == kCmdWriteStream ||
                    frame.code == kCmdResetGamepad) {
                    return "the controller that came back in its place was written or restarted";
                }
            }
        }
        switch (visit.verdict) {
        case VisitVerdict::kConfirmed: {
            // Pulled out as its restart went, and plugged in again: the flow takes the
            // lost link for the restart, and the controller is back as its boot loader
            // without ever having restarted, whatever a restart would have brought. A
            // newcomer in its place says nothing of its restart either.
            const bool powerCycled = swapped || (member.pulledOut && record.restarts == 0);
            if (!powerCycled && member.back != sim::RestartReturn::kBootLoader) {
                return "confirmed, but it never came back so (restarts " + std::to_string(record.restarts) +
                       ", back on " + visit.returnNode + " as " + Hex(visit.returnedProductId) + ")";
            }
            if (!powerCycled && record.restarts != 1) return "confirmed without a restart";
        }
            [[fallthrough]];
        case VisitVerdict::kCurrent:
            if (std::string broken = HoldsTheFile(m_fileDrawn.bytes, member.drawn.plan, record.flash, m_collisions);
                !broken.empty()) {
                return broken;
            }
            break;
        case VisitVerdict::kReturned:
            if (member.back != sim::RestartReturn::kApplication && !swapped) return "returned, but it never came back so";
            break;
        case VisitVerdict::kInterrupted:
            if (record.endedMs < m_stopMs) return "interrupted before the stop";
            break;
        case VisitVerdict::kUnplugged:
            if (!member.removedDrawn) return "unplugged, but nothing took it away";
            break;
        case VisitVerdict::kFailed:
            if (visit.cause.find("not back on its port") != std::string::npos &&
                member.back == sim::RestartReturn::kBootLoader && !member.removedDrawn) {
                return "not back, though it came back as its boot loader";
            }
            break;
        }
        return {};
    }

    // The visit its link was lost in is the first to end since; any later one on that
    // node before the node left was a visit of a node with nothing behind it.
    static std::string JudgeLostLink(const Member& member, const std::vector<Record>& records)
    {
        if (member.cutNode.empty()) return {};
        bool cutOne = false;
        for (const Record& record : records) {
            if (record.member != &member || record.endedMs < member.cutFromMs) continue;
            if (!cutOne) {
                cutOne = true;
                continue;
            }
            const uint64_t startedMs = record.endedMs - record.visit.elapsedMs;
            if (record.visit.node == member.cutNode && startedMs < member.cutUntilMs) {
                return "visited at " + std::to_string(startedMs) + " ms, while its node was listed with its link lost";
            }
        }
        return {};
    }

    std::string JudgeMembers(const std::vector<Record>& records)
    {
        std::map<const Member*, int> visits;
        for (const Record& record : records) {
            ++visits[record.member];
            if (record.returnMember != nullptr) ++visits[record.returnMember];
        }
        for (const auto& member : m_members) {
            const std::string who = member->path + " on " + member->port + ": ";
            // Heard nothing outside a journalled visit.
            if (member->controller->Frames().size() != member->framesJudged) {
                return who + "heard frames outside any journalled visit\n  " + member->drawn.story.Text();
            }
            const std::vector<bool> planned = PlannedPages(member->drawn.plan);
            const auto flash = member->controller->Flash();
            for (uint32_t page = 0; page < planned.size(); ++page) {
                if (planned[page]) continue;
                const auto from = static_cast<std::ptrdiff_t>(page * kPage);
                if (!std::equal(flash.begin() + from, flash.begin() + from + kPage, member->drawn.before.begin() + from)) {
                    return who + "page " + Hex(page * kPage) + " outside the plan changed\n  " +
                           member->drawn.story.Text();
                }
            }
            if (std::string stale = JudgeLostLink(*member, records); !stale.empty()) {
                return who + stale + "\n  its visits:" + VisitsOf(member.get(), records) + "\n  " +
                       member->drawn.story.Text();
            }
            const bool sure = member->leaveMs - member->arriveMs >= kSureStay && member->arriveMs + kSureStay <= m_stopMs;
            if (sure && visits[member.get()] == 0) {
                return who + "stayed " + std::to_string((member->leaveMs - member->arriveMs) / 1000) +
                       " s before the stop and was never visited";
            }
        }
        return {};
    }

    uint64_t m_seed;
    Draw m_draw;
    soak::Story m_story;
    ManualClock m_clock;
    sim::SimBackend m_bus{m_clock};
    TempDir m_dir;
    DrawnFile m_fileDrawn;
    FirmwareFile m_file;
    SectionHeaders m_headers;
    std::vector<std::unique_ptr<Member>> m_members;
    uint64_t m_stopMs = 0;
    size_t m_visits = 0;
    size_t m_swaps = 0;
    int m_collisions = 0;
    std::map<std::string, int> m_verdicts;
};

TEST(SoakStation, ADayAtTheBenchHoldsEveryVisitToTheTruth)
{
    DiscardTrace();
    const uint64_t days = EnvNumber("MORVANE_STATION_SOAK_DAYS", 1);
    const uint64_t first = EnvNumber("MORVANE_STATION_SOAK_SEED", 1);
    int failures = 0;
    for (uint64_t seed = first; seed < first + days; ++seed) {
        Day day(seed);
        const std::string broken = day.Go();
        std::printf("station soak: seed %llu, %zu controllers, %zu visits, %d checksum twins taken as matching, "
                    "%zu pulled out with the node left listed, %zu taken for the one that restarted before them:",
                    static_cast<unsigned long long>(seed), day.Controllers(), day.Visits(), day.Collisions(),
                    day.LinksLost(), day.Swaps());
        for (const auto& [verdict, count] : day.Verdicts()) std::printf(" %s %d", verdict.c_str(), count);
        std::printf("\n");
        if (!broken.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << broken << "\n  day: " << day.Told()
                          << "\n  replay: MORVANE_STATION_SOAK_SEED=" << seed << " MORVANE_STATION_SOAK_DAYS=1";
            if (++failures >= 3) break;
        }
    }
}

} // namespace
} // namespace soak
