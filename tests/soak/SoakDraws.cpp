#include "soak/SoakDraws.h"

#include "support/FlowRig.h"

#include "base/Bytes.h"
#include "protocol/VersionRequest.h"
#include "update/VersionExchange.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace soak {

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::vector<uint8_t> PaddedPage(const std::vector<uint8_t>& file, uint64_t offset)
{
    std::vector<uint8_t> page(kPage, 0xFF);
    for (uint32_t i = 0; i < kPage && offset + i < file.size(); ++i) page[i] = file[offset + i];
    return page;
}

namespace {

uint32_t DrawSize(Draw& draw)
{
    switch (draw.In(0, 5)) {
    case 0: return 0;
    case 1: return draw.In(1, 300);
    case 2: return kPage * draw.In(1, 4);
    default: return draw.In(1, 5 * kPage);
    }
}

uint32_t DrawAddress(Draw& draw, uint32_t size)
{
    const uint32_t room = kFlashSize - std::min(kFlashSize, (size + kPage - 1) / kPage * kPage);
    uint32_t address = draw.In(0, room);
    if (draw.Chance(70)) address -= address % kPage; // mostly page-aligned
    return address;
}

// A boot-loader reply to `code`, as a late or repeated one arrives.
sim::Report BootReplyTo(uint8_t code, uint16_t status)
{
    sim::Report reply{};
    reply[1] = kFrameId;
    PutLe16(reply.data() + kReplyFieldCmd, status);
    PutLe16(reply.data() + kReplyFieldCmdParams, code);
    return reply;
}

// A report that answers nothing asked and may pass for a version reply: content
// of no known layout, a boot-loader reply to a code it does not have, a garbled
// acknowledgement, or the controller's version reply in the other layout.
sim::Report DrawStray(Draw& draw, const sim::Report& versionReply, std::string& name)
{
    sim::Report stray{};
    switch (draw.In(0, 3)) {
    case 0:
        for (uint8_t& byte : stray) byte = static_cast<uint8_t>(draw.Next());
        name = "stray report";
        break;
    case 1: {
        uint8_t code = static_cast<uint8_t>(draw.In(0, 255));
        while (IsBootLoaderReply(BootReplyTo(code, 0).data())) code = static_cast<uint8_t>(draw.In(0, 255));
        stray = BootReplyTo(code, draw.Chance(20) ? sim::kRefusedStatus : 0);
        stray[7] = static_cast<uint8_t>(draw.Chance(50) ? 0x80 : 0x00); // a length with either layout's byte 7
        name = "stray reply to unknown code " + Hex(code);
        break;
    }
    case 2: {
        static const uint8_t kAcked[] = {kCmdWriteFlash, kCmdEraseFlash, kCmdWriteStream, kCmdResetGamepad};
        stray = BootReplyTo(kAcked[draw.In(0, sizeof kAcked - 1)], 0);
        stray[draw.Chance(50) ? 0 : 1] ^= static_cast<uint8_t>(draw.In(1, 255));
        name = "stray garbled acknowledgement";
        break;
    }
    default:
        if ((versionReply[7] & 0xF0) == 0x80) {
            stray[4] = versionReply[6];
            stray[7] = static_cast<uint8_t>(versionReply[7] & 0x0F);
        } else {
            stray[6] = versionReply[4];
            stray[7] = static_cast<uint8_t>(0x80 | (versionReply[7] & 0x0F));
        }
        name = "stray version reply in the other layout";
        break;
    }
    return stray;
}

// The plan, from the headers as they are in the file.
std::vector<Planned> PlanFor(const DrawnFile& file, bool singleSection, uint32_t startOffset)
{
    const uint64_t* size = file.imageSize;
    const uint32_t so = startOffset;
    std::vector<Planned> plan;
    if (!singleSection) {
        plan.push_back({28 + uint64_t{so}, 0, static_cast<uint32_t>(size[0] - std::min<uint64_t>(so, size[0]))});
        plan.push_back({56 + size[0], file.loadAddress[1], static_cast<uint32_t>(size[1])});
    } else if (file.third) {
        plan.push_back({84 + size[0] + size[1] + so, file.loadAddress[2],
                        static_cast<uint32_t>(size[2] - std::min<uint64_t>(so, size[2]))});
    }
    return plan;
}

void Preload(Draw& draw, const DrawnFile& file, ControllerDraws& drawn)
{
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    for (uint32_t page = 0; page < kFlashSize / kPage; ++page) {
        const uint32_t kind = draw.In(0, 9);
        if (kind < 4) continue; // erased
        const auto garbage = PseudoRandomBytes(kPage, static_cast<uint32_t>(draw.Next()));
        std::copy(garbage.begin(), garbage.end(), flash.begin() + page * kPage);
    }
    // Planned pages that already hold the file, or the file with one byte off.
    for (const Planned& image : drawn.plan) {
        for (uint32_t k = 0; uint64_t{k} * kPage < image.length; ++k) {
            const uint32_t at = image.address + k * kPage;
            if (at + kPage > kFlashSize || !draw.Chance(40)) continue;
            auto page = PaddedPage(file.bytes, image.fileOffset + uint64_t{k} * kPage);
            if (draw.Chance(30)) page[draw.In(0, kPage - 1)] ^= static_cast<uint8_t>(draw.In(1, 255));
            std::copy(page.begin(), page.end(), flash.begin() + at);
        }
    }
    drawn.before = flash;
}

// Faults of the system's side that reach every device on the bus, or name one by
// its place in the enumeration, which differs on a bus shared with others.
bool BusWide(uint32_t kind)
{
    return kind == 21 || kind == 22 || kind == 23;
}

void DrawFaults(Draw& draw, ControllerDraws& drawn, uint32_t minFaults, uint32_t maxFaults, bool busWide)
{
    const uint32_t count = draw.In(minFaults, maxFaults);
    // Reports a clean run of this plan takes, roughly: faults strike somewhere in it.
    uint32_t reports = 20;
    for (const Planned& image : drawn.plan) reports += (image.length + kPage - 1) / kPage * 72;
    bool secondDrawn = false;
    static const uint8_t kCodes[] = {kCmdWriteFlash, kCmdEraseFlash, kCmdWriteStream, kCmdGetFlashCrc,
                                     kCmdGetFlashInfo, kCmdSaveHead, kCmdSetImageInfo};
    for (uint32_t i = 0; i < count; ++i) {
        Fault f;
        // A quarter strike identification: its request, retries and the replies to them.
        f.at = draw.Chance(25) ? draw.In(0, 1) : draw.In(0, reports);
        const int n = static_cast<int>(draw.In(1, 4));
        const uint8_t code = kCodes[draw.In(0, sizeof kCodes - 1)];
        // Stale acknowledgements of commands whose replies carry no checksum.
        const uint8_t ackCode = kCodes[draw.In(0, 2)];
        uint32_t kind = draw.In(0, 27);
        while (!busWide && BusWide(kind)) kind = draw.In(0, 27);
        // The system's faults mostly strike later: set before the session, most
        // leave the controller out of reach from the start and nothing else is tried.
        const bool fromStart = draw.Chance(30);
        switch (kind) {
        case 0: f.name = "drop"; f.later = [n](Target& t) { t.controller.DropNextReplies(n); }; break;
        case 1: f.name = "garble"; f.later = [n](Target& t) { t.controller.GarbleNextReplies(n); }; break;
        case 2: f.name = "misdirect"; f.later = [n](Target& t) { t.controller.MisdirectNextReplies(n); }; break;
        case 3: f.name = "misaddress"; f.later = [n](Target& t) { t.controller.MisaddressNextReplies(n); }; break;
        case 4:
            f.name = "leftover " + Hex(ackCode);
            f.later = [ackCode](Target& t) { t.controller.QueueLeftoverReply(ackCode); };
            break;
        case 5:
            f.name = "duplicate " + Hex(code);
            f.later = [code, n](Target& t) { t.controller.DuplicateRepliesTo(code, n); };
            break;
        case 6:
            f.name = "drop replies to " + Hex(code);
            f.later = [code, n](Target& t) { t.controller.DropRepliesTo(code, n); };
            break;
        case 7:
            f.name = "refuse " + Hex(code);
            f.later = [code, n](Target& t) { t.controller.RefuseNext(code, n); };
            break;
        case 8:
            f.name = "lose requests " + Hex(code);
            f.later = [code, n](Target& t) { t.controller.LoseNextRequests(code, n); };
            break;
        case 9: {
            const uint32_t ms = draw.In(100, 16000);
            f.name = "slow erase " + std::to_string(ms);
            f.later = [ms](Target& t) { t.controller.SetEraseDelayMs(ms); };
            break;
        }
        case 10: f.name = "stall"; f.later = [](Target& t) { t.controller.StallAfterFrames(0); }; break;
        case 11: f.name = "unplug"; f.later = [](Target& t) { t.backend.UnplugAfterFrames(t.path, 0); }; break;
        case 12: f.name = "no-stick"; f.later = [](Target& t) { t.controller.SetWritesStick(false); }; break;
        case 13: f.name = "no-save-head"; f.later = [](Target& t) { t.controller.SetAckSaveHead(false); }; break;
        case 14: f.name = "no version reply"; f.now = [](Target& t) { t.controller.SetAnswerVersion(false); }; break;
        case 15: {
            // Left waiting by a session that ended before its reply came: there before anything is sent.
            const uint8_t late = kCodes[draw.In(0, sizeof kCodes - 1)];
            const uint16_t status = draw.Chance(20) ? sim::kRefusedStatus : 0;
            f.name = "waiting reply to " + Hex(late);
            f.now = [late, status](Target& t) { t.controller.QueueRawReport(BootReplyTo(late, status)); };
            break;
        }
        case 16: {
            // Mostly too short to carry a version reply's layout byte.
            const uint32_t bytes = draw.Chance(50) ? draw.In(1, 8) : draw.In(9, 63);
            f.name = "replies cut to " + std::to_string(bytes) + " bytes";
            f.later = [n, bytes](Target& t) { t.controller.ShortenNextReplies(n, bytes); };
            break;
        }
        case 17: {
            const sim::Report reply = drawn.versionReply;
            f.name = "extra version reply";
            f.later = [reply](Target& t) { t.controller.SendBeforeNextReply(reply); };
            break;
        }
        // The user closes the window, or a signal comes: the update stops at a command boundary.
        case 18:
            f.name = "stop asked";
            f.later = [](Target& t) {
                // The report being taken in was sent before the stop: its command runs to its end.
                t.NoteStop();
                t.requestStop();
            };
            break;
        // The system's side: opening the node fails, or is refused for want of
        // permission, from then on (the update's own open, a re-open after the restart).
        case 19:
        case 20: {
            const bool deny = kind == 20;
            f.name = deny ? "open denied" : "open fails";
            auto strike = [deny](Target& t) {
                if (deny) t.backend.DenyOpen(t.path, true);
                else t.backend.FailOpen(t.path, true);
            };
            (fromStart ? f.now : f.later) = strike;
            break;
        }
        case 21: {
            // The next enumeration cannot read a device's path (the controller's or the second's).
            const uint32_t member = draw.In(0, 1);
            f.name = "path reads fail " + std::to_string(n) + "x at member " + std::to_string(member);
            auto strike = [member, n](Target& t) { t.backend.FailPathReads(member, n); };
            (fromStart ? f.now : f.later) = strike;
            break;
        }
        case 22: {
            // The system misstates how long a path is: too short to hold it, or far too long.
            const uint32_t size = draw.Chance(50) ? draw.In(1, 16) : draw.In(4096, 70000);
            f.name = "path size said " + std::to_string(size);
            f.now = [size](Target& t) { t.backend.SetPathSizeHint(size); };
            break;
        }
        case 23:
            // No device events: nothing tells the window of an arrival or a removal.
            f.name = "no monitor";
            f.now = [](Target& t) { t.backend.FailMonitor(true); };
            break;
        case 24: {
            // Another process takes the controller's lock to update it: before the
            // session, or at a report (refused while this update holds it).
            f.name = "taken by another process";
            auto strike = [](Target& t) {
                std::string holder;
                t.elsewhere = t.backend.LockExclusive(t.path, holder);
                if (t.elsewhere) t.elsewhereFrom = t.controller.Frames().size();
            };
            (fromStart ? f.now : f.later) = strike;
            break;
        }
        case 25: {
            // A loaded host: the queries' replies come late, mostly within the 20 reads
            // a command waits (then the update ends as it would without the delay).
            const uint32_t ms = draw.Chance(80) ? draw.In(1, 4000) : draw.In(4001, 9000);
            f.name = "late queries " + std::to_string(ms) + " ms" + (ms > 4000 ? ", past the bound" : "");
            auto strike = [ms](Target& t) { t.controller.SetQueryDelayMs(ms); };
            (fromStart ? f.now : f.later) = strike;
            break;
        }
        case 26: {
            // A controller that speaks unasked, mostly at identification, from the
            // session's first report on: however often and however alike, what it
            // sends must never choose the kind. Drawn with lost and late replies alike.
            const sim::Report stray = DrawStray(draw, drawn.versionReply, f.name);
            if (draw.Chance(70)) f.at = draw.In(0, 3);
            switch (draw.In(0, 6)) {
            case 0:
                f.name += " waiting";
                f.now = [stray](Target& t) { t.controller.QueueRawReport(stray); };
                break;
            case 1: {
                // Sometimes another before the next reply, unlike the first in its version byte.
                const bool again = draw.Chance(20);
                if (again) f.name += ", another at the next";
                sim::Report next = stray;
                next[4] ^= 0x5A;
                f.later = [stray, again, next](Target& t) {
                    t.controller.SendBeforeNextReply(stray);
                    if (again) {
                        t.controller.AtReport(1, [&controller = t.controller, next] { controller.SendBeforeNextReply(next); });
                    }
                };
                break;
            }
            case 2: {
                // The same, ahead of each of several replies in a row.
                const int times = static_cast<int>(draw.Chance(70) ? draw.In(2, 8) : draw.In(9, 80));
                f.name += " ahead of " + std::to_string(times) + " replies in a row";
                f.later = [stray, times](Target& t) {
                    for (int k = 0; k < times; ++k) {
                        t.controller.AtReport(static_cast<uint64_t>(k), [&controller = t.controller, stray] {
                            controller.SendBeforeNextReply(stray);
                        });
                    }
                };
                break;
            }
            case 3: {
                // A burst at one request, sometimes with that reply and the next ones lost:
                // the burst alone then answers request after request.
                // Often exactly a run's worth: then nothing is left over after the run.
                const int times = draw.Chance(30) ? VersionExchange::kRequestsPerRun : static_cast<int>(draw.In(2, 30));
                const int lost = draw.Chance(40) ? static_cast<int>(draw.In(1, 40)) : 0;
                f.name += " " + std::to_string(times) + " times ahead of one reply";
                if (lost > 0) f.name += ", the next " + std::to_string(lost) + " replies lost";
                f.later = [stray, times, lost](Target& t) {
                    for (int k = 0; k < times; ++k) t.controller.SendBeforeNextReply(stray);
                    if (lost > 0) t.controller.DropNextReplies(lost);
                };
                break;
            }
            case 4: {
                // A device that sends its input all the time, for the whole session.
                const uint32_t every = draw.Chance(70) ? draw.In(5, 50) : draw.In(51, 700);
                f.name += " every " + std::to_string(every) + " ms";
                f.now = [stray, every](Target& t) { t.controller.StreamReports(stray, every); };
                break;
            }
            case 5: {
                // The genuine reply later than the stray.
                const uint32_t ms = draw.In(1, 150);
                f.name += ", the version replies " + std::to_string(ms) + " ms late";
                f.later = [stray, ms](Target& t) {
                    t.controller.SetQueryDelayMs(ms, kVersionRequestCode);
                    t.controller.SendBeforeNextReply(stray);
                };
                break;
            }
            default: {
                const uint64_t seed = draw.Next();
                f.name = "version replies that disagree at random";
                f.now = [seed](Target& t) { t.controller.DisagreeAtRandom(seed); };
                break;
            }
            }
            break;
        }
        default: {
            // A second controller on the bus, there from the start or plugged in mid-update.
            const uint16_t pid = draw.Chance(50) ? 0x710C : 0x710E;
            const bool plugLater = draw.Chance(50);
            // Its place holds one device: a bus never shows two at one path.
            if (secondDrawn) {
                f.name = "second controller again (none added)";
                break;
            }
            secondDrawn = true;
            f.name = "second controller " + Hex(pid);
            f.now = [pid, plugLater](Target& t) {
                t.other = &t.backend.AddController(t.otherPath, pid);
                if (plugLater) t.backend.Unplug(t.otherPath);
            };
            if (plugLater) f.later = [](Target& t) { t.backend.Plug(t.otherPath); };
            break;
        }
        }
        drawn.story.Note(f.name + (f.later ? " at report " + std::to_string(f.at) : ""));
        drawn.faults.push_back(std::move(f));
    }
}

} // namespace

DrawnFile DrawFile(Draw& draw, Story& story)
{
    DrawnFile file;
    std::vector<FirmwareSection> sections(3);
    for (int i = 0; i < 3; ++i) {
        const uint32_t size = i == 0 && draw.Chance(90) ? std::max<uint32_t>(1, DrawSize(draw)) : DrawSize(draw);
        sections[i].image = PseudoRandomBytes(size, static_cast<uint32_t>(draw.Next()));
        sections[i].header.version = draw.In(0, 0x2FFFF);
        sections[i].header.pid = draw.Chance(97) ? kGamepadType : 0x7111;
        sections[i].header.load_addr = DrawAddress(draw, size);
    }
    // Sometimes image 1 is put on top of image 0 on purpose.
    if (draw.Chance(10)) sections[1].header.load_addr = draw.In(0, 3 * kPage);
    if (draw.Chance(10)) sections.pop_back(); // the file ends with image 1
    file.bytes = BuildFirmwareFile(sections);
    if (draw.Chance(5)) file.bytes.resize(draw.In(0, static_cast<uint32_t>(file.bytes.size()))); // cut short
    if (draw.Chance(10)) {
        const auto extra = PseudoRandomBytes(draw.In(1, 500), 99); // bytes after the last image
        file.bytes.insert(file.bytes.end(), extra.begin(), extra.end());
    }
    file.third = sections.size() == 3;
    for (size_t i = 0; i < sections.size(); ++i) {
        file.imageSize[i] = sections[i].image.size();
        file.loadAddress[i] = sections[i].header.load_addr;
    }
    story.Note("file of " + std::to_string(file.bytes.size()) + " bytes, images " +
               std::to_string(file.imageSize[0]) + "/" + std::to_string(file.imageSize[1]) + "@" +
               Hex(file.loadAddress[1]) +
               (file.third ? "/" + std::to_string(file.imageSize[2]) + "@" + Hex(file.loadAddress[2]) : ""));
    return file;
}

// The kind is the controller's own, and every run is judged by it, whatever
// the updater made of the reports it read. A 0x710E takes two sections: it is
// asked for its version only once a 0x710C has been met, and then says so.
void DrawKind(Draw& draw, ControllerDraws& drawn)
{
    drawn.is710C = draw.Chance(50);
    sim::FlashLayout& layout = drawn.layout;
    layout.flashSize = kFlashSize;
    if (draw.Chance(20)) layout.startOffset = draw.In(0, 6000);
    if (draw.Chance(3)) layout.eraseUnitSize = draw.Chance(50) ? 2048 : 0;
    drawn.story.Note("start offset " + std::to_string(layout.startOffset) + ", erase unit " +
                     std::to_string(layout.eraseUnitSize));

    drawn.singleSection = drawn.is710C && draw.Chance(50);
    sim::Report& reply = drawn.versionReply;
    if (drawn.singleSection) {
        reply[6] = static_cast<uint8_t>(draw.In(0, 255));
        reply[7] = static_cast<uint8_t>(0x80 | (draw.Chance(20) ? 0x01 : 0x00));
    } else {
        reply[4] = static_cast<uint8_t>(draw.In(0, 255));
        if (draw.Chance(20)) reply[7] = 0x03; // a beta number
    }
    drawn.story.Note(std::string(drawn.singleSection ? "single-section" : "two-section") + " controller " +
                     Hex(drawn.ProductId()));
}

void DrawRest(Draw& draw, const DrawnFile& file, ControllerDraws& drawn, uint32_t minFaults, uint32_t maxFaults,
              bool busWide)
{
    drawn.plan = PlanFor(file, drawn.singleSection, drawn.layout.startOffset);
    drawn.otherPlan = PlanFor(file, false, 0);
    Preload(draw, file, drawn);
    DrawFaults(draw, drawn, minFaults, maxFaults, busWide);
    drawn.cancel = draw.Chance(5);
    if (drawn.cancel) drawn.story.Note("cancelled at the question");
}

void Prepare(const ControllerDraws& drawn, Target& target)
{
    target.controller.SetVersionReply(drawn.versionReply);
    target.controller.LoadFlash(0, drawn.before);
    // A whole run of requests each answered by one stray alone is, on the wire, the
    // controller answering: no identification can tell it, so none is drawn.
    target.controller.LimitLoneStrays(VersionExchange::kRequestsPerRun - 1);
    for (const Fault& fault : drawn.faults) {
        if (fault.now) fault.now(target);
    }
    // Faults count their reports from the session's first, the version request of
    // identification on connect: a wrong kind chosen there writes the wrong sections.
    for (const Fault& fault : drawn.faults) {
        if (fault.later) target.controller.AtReport(fault.at, [&target, later = fault.later] { later(target); });
    }
}

} // namespace soak
