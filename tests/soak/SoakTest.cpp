// Many whole updates on virtual time, each drawn from a seed: firmware layouts,
// what the flash held before, the controller's kind and layout, and faults that
// strike mid-update, several at once. Whatever happens, the verdict must hold:
// success means the flash holds every planned page of the file, nothing outside
// the plan ever changes, a failure is told, and every run ends within its bound.
//
//   MORVANE_SOAK_RUNS=N   runs (default 3000)
//   MORVANE_SOAK_SEED=S   first seed (default 1); a failing seed replays alone
#include "support/FlowRig.h"

#include "base/Bytes.h"
#include "sim/SimChecksum.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace {

constexpr const char* kOtherPath = "/dev/hidraw-sim1";
constexpr uint32_t kFlashSize = 128 * 1024;
constexpr uint32_t kPage = 4096;

// SplitMix64: the same draws on every platform and standard library.
class Draw {
public:
    explicit Draw(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    uint32_t In(uint32_t lo, uint32_t hi) { return lo + static_cast<uint32_t>(Next() % (uint64_t{hi} - lo + 1)); }
    bool Chance(uint32_t percent) { return In(1, 100) <= percent; }

private:
    uint64_t m_state;
};

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Where one image lands, computed here from the headers alone.
struct Planned {
    uint64_t fileOffset;
    uint32_t address;
    uint32_t length;
};

struct Run {
    uint64_t seed;
    std::string story; // what was drawn, for the failure message
    std::vector<uint8_t> file;
    std::vector<Planned> plan;
    std::vector<uint8_t> before;
};

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// The file's bytes as the controller must hold them: whole pages, padded past the end of the file.
std::vector<uint8_t> PaddedPage(const std::vector<uint8_t>& file, uint64_t offset)
{
    std::vector<uint8_t> page(kPage, 0xFF);
    for (uint32_t i = 0; i < kPage && offset + i < file.size(); ++i) page[i] = file[offset + i];
    return page;
}

class Soak {
public:
    explicit Soak(uint64_t seed) : m_draw(seed) { m_run.seed = seed; }

    // Returns an empty string when every check held, else what broke.
    std::string Go()
    {
        m_is710C = m_draw.Chance(50);
        FlowRig rig(m_is710C ? 0x710C : 0x710E, DrawLayout());
        DrawController(rig);
        DrawFile();
        Preload(rig);
        DrawFaults(rig);

        // Faults count their reports from the session's first, the version request of
        // identification on connect: a wrong kind chosen there writes the wrong sections.
        for (auto& [at, fault] : m_scheduled) rig.controller.AtReport(at, fault);
        rig.Start();
        rig.controller.ClearFrames();
        m_started = true;
        if (m_draw.Chance(5)) rig.toolkit.ScriptAnswers({BoxAnswer::kCancel});
        rig.toolkit.ScriptFile(rig.dir.Write("firmware.dat", m_run.file));
        const uint64_t startMs = rig.clock.NowMs();
        rig.dlg->OnUsbUpdate();
        // The window's share: device events handled while the worker runs.
        uint32_t slices = 0;
        while (!rig.dlg->WaitForThreadsFor(2)) {
            rig.dlg->DispatchDeviceEvents();
            if (++slices > 60000) {
                std::fprintf(stderr, "soak: seed %llu did not end in two minutes\n",
                             static_cast<unsigned long long>(m_run.seed));
                std::abort();
            }
        }
        return Check(rig, rig.clock.NowMs() - startMs);
    }

    const std::string& Story() const { return m_run.story; }
    const std::string& Ending() const { return m_ending; }
    int Collisions() const { return m_collisions; }

private:
    sim::FlashLayout DrawLayout()
    {
        sim::FlashLayout layout;
        layout.flashSize = kFlashSize;
        if (m_draw.Chance(20)) layout.startOffset = m_draw.In(0, 6000);
        if (m_draw.Chance(3)) layout.eraseUnitSize = m_draw.Chance(50) ? 2048 : 0;
        m_layout = layout;
        Note("start offset " + std::to_string(layout.startOffset) + ", erase unit " +
             std::to_string(layout.eraseUnitSize));
        return layout;
    }

    // The kind is the controller's own, and every run is judged by it, whatever
    // the updater made of the reports it read. A 0x710E takes two sections: it is
    // asked for its version only once a 0x710C has been met, and then says so.
    void DrawController(FlowRig& rig)
    {
        m_singleSection = m_is710C && m_draw.Chance(50);
        if (m_singleSection) {
            m_versionReply[6] = static_cast<uint8_t>(m_draw.In(0, 255));
            m_versionReply[7] = static_cast<uint8_t>(0x80 | (m_draw.Chance(20) ? 0x01 : 0x00));
        } else {
            m_versionReply[4] = static_cast<uint8_t>(m_draw.In(0, 255));
            if (m_draw.Chance(20)) m_versionReply[7] = 0x03; // a beta number
        }
        rig.controller.SetVersionReply(m_versionReply);
        Note(std::string(m_singleSection ? "single-section" : "two-section") + " controller");
    }

    // A boot-loader reply to `code`, as a late or repeated one arrives.
    static sim::Report BootReplyTo(uint8_t code, uint16_t status)
    {
        sim::Report reply{};
        reply[1] = kFrameId;
        PutLe16(reply.data() + kReplyFieldCmd, status);
        PutLe16(reply.data() + kReplyFieldCmdParams, code);
        return reply;
    }

    uint32_t DrawSize()
    {
        switch (m_draw.In(0, 5)) {
        case 0: return 0;
        case 1: return m_draw.In(1, 300);
        case 2: return kPage * m_draw.In(1, 4);
        default: return m_draw.In(1, 5 * kPage);
        }
    }

    uint32_t DrawAddress(uint32_t size)
    {
        const uint32_t room = kFlashSize - std::min(kFlashSize, (size + kPage - 1) / kPage * kPage);
        uint32_t address = m_draw.In(0, room);
        if (m_draw.Chance(70)) address -= address % kPage; // mostly page-aligned
        return address;
    }

    void DrawFile()
    {
        std::vector<FirmwareSection> sections(3);
        for (int i = 0; i < 3; ++i) {
            const uint32_t size = i == 0 && m_draw.Chance(90) ? std::max<uint32_t>(1, DrawSize()) : DrawSize();
            sections[i].image = PseudoRandomBytes(size, static_cast<uint32_t>(m_draw.Next()));
            sections[i].header.version = m_draw.In(0, 0x2FFFF);
            sections[i].header.pid = m_draw.Chance(97) ? kGamepadType : 0x7111;
            sections[i].header.load_addr = DrawAddress(size);
        }
        // Sometimes image 1 is put on top of image 0 on purpose.
        if (m_draw.Chance(10)) sections[1].header.load_addr = m_draw.In(0, 3 * kPage);
        if (m_draw.Chance(10)) sections.pop_back(); // the file ends with image 1
        m_run.file = BuildFirmwareFile(sections);
        if (m_draw.Chance(5)) m_run.file.resize(m_draw.In(0, static_cast<uint32_t>(m_run.file.size()))); // cut short
        if (m_draw.Chance(10)) {
            const auto extra = PseudoRandomBytes(m_draw.In(1, 500), 99); // bytes after the last image
            m_run.file.insert(m_run.file.end(), extra.begin(), extra.end());
        }

        // The plan, from the headers as they are in the file.
        const auto size = [&](size_t i) { return uint64_t{sections[i].image.size()}; };
        const uint32_t so = m_layout.startOffset;
        if (!m_singleSection) {
            m_run.plan.push_back({28 + uint64_t{so}, 0, static_cast<uint32_t>(size(0) - std::min<uint64_t>(so, size(0)))});
            m_run.plan.push_back({56 + size(0), sections[1].header.load_addr, static_cast<uint32_t>(size(1))});
        } else if (sections.size() == 3) {
            m_run.plan.push_back({84 + size(0) + size(1) + so, sections[2].header.load_addr,
                                  static_cast<uint32_t>(size(2) - std::min<uint64_t>(so, size(2)))});
        }
        Note("file of " + std::to_string(m_run.file.size()) + " bytes, images " + std::to_string(size(0)) + "/" +
             std::to_string(size(1)) + "@" + Hex(sections[1].header.load_addr) +
             (sections.size() == 3 ? "/" + std::to_string(size(2)) + "@" + Hex(sections[2].header.load_addr) : ""));
    }

    void Preload(FlowRig& rig)
    {
        std::vector<uint8_t> flash(kFlashSize, 0xFF);
        for (uint32_t page = 0; page < kFlashSize / kPage; ++page) {
            const uint32_t kind = m_draw.In(0, 9);
            if (kind < 4) continue; // erased
            const auto garbage = PseudoRandomBytes(kPage, static_cast<uint32_t>(m_draw.Next()));
            std::copy(garbage.begin(), garbage.end(), flash.begin() + page * kPage);
        }
        // Planned pages that already hold the file, or the file with one byte off.
        for (const Planned& image : m_run.plan) {
            for (uint32_t k = 0; uint64_t{k} * kPage < image.length; ++k) {
                const uint32_t at = image.address + k * kPage;
                if (at + kPage > kFlashSize || !m_draw.Chance(40)) continue;
                auto page = PaddedPage(m_run.file, image.fileOffset + uint64_t{k} * kPage);
                if (m_draw.Chance(30)) page[m_draw.In(0, kPage - 1)] ^= static_cast<uint8_t>(m_draw.In(1, 255));
                std::copy(page.begin(), page.end(), flash.begin() + at);
            }
        }
        rig.controller.LoadFlash(0, flash);
        m_run.before = flash;
    }

    void DrawFaults(FlowRig& rig)
    {
        sim::SimController& c = rig.controller;
        const uint32_t count = m_draw.In(0, 3);
        // Reports a clean run of this plan takes, roughly: faults strike somewhere in it.
        uint32_t reports = 20;
        for (const Planned& image : m_run.plan) reports += (image.length + kPage - 1) / kPage * 72;
        static const uint8_t kCodes[] = {kCmdWriteFlash, kCmdEraseFlash, kCmdWriteStream, kCmdGetFlashCrc,
                                         kCmdGetFlashInfo, kCmdSaveHead, kCmdSetImageInfo};
        for (uint32_t i = 0; i < count; ++i) {
            // A quarter strike identification: its request, retries and the replies to them.
            const uint32_t at = m_draw.Chance(25) ? m_draw.In(0, 1) : m_draw.In(0, reports);
            const int n = static_cast<int>(m_draw.In(1, 4));
            const uint8_t code = kCodes[m_draw.In(0, sizeof kCodes - 1)];
            // Stale acknowledgements of commands whose replies carry no checksum.
            const uint8_t ackCode = kCodes[m_draw.In(0, 2)];
            std::function<void()> fault;
            std::string name;
            switch (m_draw.In(0, 19)) {
            case 0: name = "drop"; fault = [&c, n] { c.DropNextReplies(n); }; break;
            case 1: name = "garble"; fault = [&c, n] { c.GarbleNextReplies(n); }; break;
            case 2: name = "misdirect"; fault = [&c, n] { c.MisdirectNextReplies(n); }; break;
            case 3: name = "misaddress"; fault = [&c, n] { c.MisaddressNextReplies(n); }; break;
            case 4: name = "leftover " + Hex(ackCode); fault = [&c, ackCode] { c.QueueLeftoverReply(ackCode); }; break;
            case 5: name = "duplicate " + Hex(code); fault = [&c, code, n] { c.DuplicateRepliesTo(code, n); }; break;
            case 6: name = "drop replies to " + Hex(code); fault = [&c, code, n] { c.DropRepliesTo(code, n); }; break;
            case 7: name = "refuse " + Hex(code); fault = [&c, code, n] { c.RefuseNext(code, n); }; break;
            case 8: name = "lose requests " + Hex(code); fault = [&c, code, n] { c.LoseNextRequests(code, n); }; break;
            case 9: {
                const uint32_t ms = m_draw.In(100, 16000);
                name = "slow erase " + std::to_string(ms);
                fault = [&c, ms] { c.SetEraseDelayMs(ms); };
                break;
            }
            case 10: name = "stall"; fault = [&c] { c.StallAfterFrames(0); }; break;
            case 11: name = "unplug"; fault = [&rig] { rig.backend.UnplugAfterFrames(kPath, 0); }; break;
            case 12: name = "no-stick"; fault = [&c] { c.SetWritesStick(false); }; break;
            case 13: name = "no-save-head"; fault = [&c] { c.SetAckSaveHead(false); }; break;
            case 14: name = "no version reply"; c.SetAnswerVersion(false); break;
            case 15: {
                // Left waiting by a session that ended before its reply came: there before anything is sent.
                const uint8_t late = kCodes[m_draw.In(0, sizeof kCodes - 1)];
                const uint16_t status = m_draw.Chance(20) ? sim::kRefusedStatus : 0;
                name = "waiting reply to " + Hex(late);
                c.QueueRawReport(BootReplyTo(late, status));
                break;
            }
            case 16: {
                // Mostly too short to carry a version reply's layout byte.
                const uint32_t bytes = m_draw.Chance(50) ? m_draw.In(1, 8) : m_draw.In(9, 63);
                name = "replies cut to " + std::to_string(bytes) + " bytes";
                fault = [&c, n, bytes] { c.ShortenNextReplies(n, bytes); };
                break;
            }
            case 17: {
                const sim::Report reply = m_versionReply;
                name = "extra version reply";
                fault = [&c, reply] { c.SendBeforeNextReply(reply); };
                break;
            }
            // The user closes the window, or a signal comes: the update stops at a command boundary.
            case 18:
                name = "stop asked";
                fault = [this, &rig] {
                    m_stopAsked = true;
                    // The report being taken in was sent before the stop: its command runs to its end.
                    if (m_started) m_stopAtFrame = rig.controller.Frames().size();
                    rig.dlg->RequestStop();
                };
                break;
            default: {
                // A second controller on the bus, there from the start or plugged in mid-update.
                const uint16_t pid = m_draw.Chance(50) ? 0x710C : 0x710E;
                sim::SimController& other = rig.backend.AddController(kOtherPath, pid);
                m_other = &other;
                name = "second controller " + Hex(pid);
                if (m_draw.Chance(50)) {
                    rig.backend.Unplug(kOtherPath);
                    fault = [&rig] { rig.backend.Plug(kOtherPath); };
                }
                break;
            }
            }
            Note(name + (fault ? " at report " + std::to_string(at) : ""));
            if (fault) m_scheduled.emplace_back(at, fault);
        }
    }

    std::string Check(FlowRig& rig, uint64_t elapsedMs)
    {
        const FlowEnding ending = rig.dlg->LastEnding();
        m_ending = FlowEndingName(ending);
        Note("ended: " + m_ending);
        const auto flash = rig.controller.Flash();
        const auto boxes = rig.BoxTexts();

        // Nothing outside the plan ever changes, whatever the ending.
        std::vector<bool> planned(kFlashSize / kPage, false);
        for (const Planned& image : m_run.plan) {
            for (uint64_t k = 0; k * kPage < image.length; ++k) {
                const uint64_t page = (image.address + k * kPage) / kPage;
                if (page < planned.size()) planned[page] = true;
                // An unaligned image touches the next page too.
                if (image.address % kPage != 0 && page + 1 < planned.size()) planned[page + 1] = true;
            }
        }
        for (uint32_t page = 0; page < planned.size(); ++page) {
            if (planned[page]) continue;
            if (!std::equal(flash.begin() + page * kPage, flash.begin() + (page + 1) * kPage,
                            m_run.before.begin() + page * kPage)) {
                return "page " + Hex(page * kPage) + " outside the plan changed";
            }
        }
        if (m_other != nullptr && m_other->Flash() != std::vector<uint8_t>(m_other->Flash().size(), 0xFF)) {
            return "the second controller's flash changed";
        }

        if (ending == FlowEnding::kSuccess) {
            if (boxes.empty() || boxes.back() != "Updated successful!") return "success without its box";
            if (m_stopAsked) {
                const auto frames = rig.controller.Frames();
                bool restartSent = false;
                for (size_t i = 0; m_started && i <= m_stopAtFrame && i < frames.size(); ++i) {
                    restartSent = restartSent || FrameCode(frames[i]) == kCmdResetGamepad;
                }
                if (!restartSent) return "success, though a stop came before the restart";
            }
            for (const Planned& image : m_run.plan) {
                for (uint64_t k = 0; k * kPage < image.length; ++k) {
                    const uint64_t at = image.address + k * kPage;
                    const auto want = PaddedPage(m_run.file, image.fileOffset + k * kPage);
                    if (!std::equal(want.begin(), want.end(), flash.begin() + static_cast<std::ptrdiff_t>(at))) {
                        // A page whose old bytes share the file page's 16-bit checksum cannot be told
                        // apart by the protocol, which has no read-back: counted, not failed.
                        std::vector<uint8_t> have(flash.begin() + static_cast<std::ptrdiff_t>(at),
                                                  flash.begin() + static_cast<std::ptrdiff_t>(at + kPage));
                        if (sim::ModbusCrc(have.data(), kPage) == sim::ModbusCrc(want.data(), kPage) &&
                            std::equal(have.begin(), have.end(),
                                       m_run.before.begin() + static_cast<std::ptrdiff_t>(at))) {
                            ++m_collisions;
                            continue;
                        }
                        return "success, but the page at " + Hex(static_cast<uint32_t>(at)) + " differs from the file";
                    }
                }
            }
        } else {
            switch (ending) {
            case FlowEnding::kFailed:
                if (boxes.empty() || boxes.back() != "Updated failed!") return "failure without its box";
                if (rig.dlg->LastFailure().kind == FailureCause::Kind::kNone) return "failure without a cause";
                if (rig.dlg->LastFailure().kind == FailureCause::Kind::kInterrupted && !m_stopAsked) {
                    return "interrupted, but no stop was asked";
                }
                break;
            case FlowEnding::kBrokenFile:
            case FlowEnding::kUnusableLayout:
            case FlowEnding::kNoVersion:
            case FlowEnding::kInUse:
                if (boxes.empty()) return "refusal without a message";
                if (rig.Wrote()) return "refused after writing";
                break;
            case FlowEnding::kRefused:
            case FlowEnding::kCancelled:
            case FlowEnding::kNoAnswer:
            case FlowEnding::kNoneSeen:
            case FlowEnding::kNotRun:
                // Told by the command line in words of its own; nothing may have been written.
                if (rig.Wrote()) return "wrote, then ended as " + std::string(FlowEndingName(ending));
                break;
            case FlowEnding::kBusy:
            case FlowEnding::kSuccess:
                return "an impossible ending";
            }
            if (rig.toolkit.SuccessShown()) return "success shown for a failure";
        }
        if (rig.dlg->Updating()) return "g_updating left set";
        // Faults bend the link, never the frames: each must be one the boot loader accepts.
        if (rig.controller.MalformedCount() != 0) return "the controller refused a malformed frame";
        if (rig.dlg->UpdateOwnsDevice() || rig.dlg->FlowRunning()) return "the flow did not give its controller back";

        // Bounded: per page the worst a controller may cost before it counts as silent,
        // plus the fixed waits (identification, flash queries, the restart).
        uint64_t pages = 0;
        for (const Planned& image : m_run.plan) pages += (uint64_t{image.length} + kPage - 1) / kPage + 2;
        const uint64_t perPage = 200 + 50 * 200 + 69 * 4 * 20 * 200 + 200;
        const uint64_t bound = pages * perPage + 2 * 16 + 2000 + 4 * 200;
        if (elapsedMs > bound) return "took " + std::to_string(elapsedMs) + " ms, bound " + std::to_string(bound);
        return {};
    }

    void Note(const std::string& text) { m_run.story += (m_run.story.empty() ? "" : "; ") + text; }

    Draw m_draw;
    Run m_run;
    sim::FlashLayout m_layout;
    bool m_is710C = false;
    bool m_singleSection = false;
    sim::Report m_versionReply{};
    bool m_stopAsked = false;
    bool m_started = false; // identification done: frames count from the update's first
    size_t m_stopAtFrame = 0;
    sim::SimController* m_other = nullptr;
    int m_collisions = 0;
    std::string m_ending;
    std::vector<std::pair<uint32_t, std::function<void()>>> m_scheduled;
};

TEST(Soak, VerdictHoldsUnderRandomLayoutsFlashAndFaults)
{
    const uint64_t runs = EnvNumber("MORVANE_SOAK_RUNS", 3000);
    const uint64_t first = EnvNumber("MORVANE_SOAK_SEED", 1);
    int collisions = 0;
    int failures = 0;
    std::map<std::string, int> endings;
    for (uint64_t seed = first; seed < first + runs; ++seed) {
        Soak soak(seed);
        const std::string broken = soak.Go();
        collisions += soak.Collisions();
        ++endings[soak.Ending()];
        if (!broken.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << broken << "\n  " << soak.Story()
                          << "\n  replay: MORVANE_SOAK_SEED=" << seed << " MORVANE_SOAK_RUNS=1";
            if (++failures >= 5) break;
        }
    }
    std::printf("soak: %llu runs from seed %llu, %d checksum collisions taken as matching\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first), collisions);
    for (const auto& [ending, count] : endings) std::printf("  %-16s %d\n", ending.c_str(), count);
}

} // namespace
