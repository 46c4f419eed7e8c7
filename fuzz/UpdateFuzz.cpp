// A whole update against the simulated controller, where the fuzz input decides,
// read by read, whether the true reply arrives, is lost, comes late, or is
// replaced by 64 bytes of the input's choosing; and whether a stop comes (the
// window closed, a signal), or the controller is unplugged, as a given report of
// the update reaches it.
//
// Input: 8 bytes of set-up (below), then one byte per read, from the session's
// first (identification on connect) on: 00-3F deliver, 40-7F drop, 80-BF delay
// by (low 6 bits) x 100 ms, C0-FF replace by the next 64 bytes, of which a short
// report (bit 5 set) carries only the first 1 + (low 5 bits). Past the end of the
// input every read delivers.
//
// Invariants, judged by the controller's own kind: success means the flash holds
// every planned page of the file (a checksum answer, or two agreeing version
// replies of the other kind, that the input forged excepted: the protocol cannot
// tell a lying controller); no page outside the plan changes; an ending
// that refuses wrote nothing; a success after a stop sent its restart before it,
// and only a stop ends as interrupted; the flow gives its controller and button
// back; and it ends within a bound of virtual time.
#include "FuzzCheck.h"
#include "FuzzToolkit.h"

#include "base/Bytes.h"
#include "diag/Trace.h"
#include "protocol/BootFrame.h"
#include "protocol/Checksum.h"
#include "sim/SimBackend.h"
#include "samplefw/FirmwareBuilder.h"
#include "support/WireFrame.h"
#include "update/updateDlg.h"
#include "support/DlgProbe.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

constexpr const char* kPath = "/dev/hidraw-fuzz";
constexpr uint32_t kFlashSize = 12 * kPageSize;

struct Planned {
    uint64_t fileOffset;
    uint32_t address;
    uint32_t length;
};

// Small images so that a run stays cheap: at most two pages each.
uint32_t ImageSize(uint8_t b)
{
    return uint32_t{b} * 33;
}

// Pages 1-8, sometimes off a page boundary.
uint32_t ImageAddress(uint8_t b)
{
    const uint32_t page = 1 + (b & 7u);
    return page * kPageSize + ((b & 0x80u) != 0 ? (b & 0x78u) * 16 : 0);
}

std::vector<uint8_t> PaddedPage(const std::vector<uint8_t>& file, uint64_t offset)
{
    std::vector<uint8_t> page(kPageSize, kPadByte);
    if (offset < file.size()) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(kPageSize, file.size() - offset));
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), count, page.begin());
    }
    return page;
}

// Other bytes for a page of the flash, the same in every run: made once, since
// the set-up is a good share of a run's cost.
const std::vector<uint8_t>& OtherBytes(uint32_t page)
{
    static const std::vector<std::vector<uint8_t>> pages = [] {
        std::vector<std::vector<uint8_t>> made;
        for (uint32_t i = 0; i < kFlashSize / kPageSize; ++i) made.push_back(PseudoRandomBytes(kPageSize, i));
        return made;
    }();
    return pages[page];
}

// The images, likewise: each run takes a prefix of one of these.
std::vector<uint8_t> ImageBytes(size_t index, uint32_t size)
{
    static const std::vector<std::vector<uint8_t>> images = [] {
        std::vector<std::vector<uint8_t>> made;
        for (uint32_t i = 0; i < 3; ++i) made.push_back(PseudoRandomBytes(1 + 255 * 33, 7 + i));
        return made;
    }();
    return {images[index].begin(), images[index].begin() + size};
}

bool WroteAnything(const sim::SimController& controller)
{
    for (const WireFrame& frame : DecodeFrames(controller.Frames())) {
        if (frame.code == 0x0B || frame.code == 0x04 || frame.code == 0x03) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    DiscardTrace();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    // Set-up: the controller, the file, what the flash holds.
    const uint8_t kindByte = in.Byte();
    const bool is710C = (kindByte & 1) != 0;
    const bool wholeNumberReply = (kindByte & 2) != 0;
    // Bits 2 and 3: 11 a stop, 10 an unplug, as report (bits 4-7) x 8 of the update comes in.
    const bool stopDrawn = (kindByte & 0x0C) == 0x0C;
    const bool unplugDrawn = (kindByte & 0x0C) == 0x08;
    const uint32_t stopAtReport = (kindByte >> 4) * 8u;
    const uint32_t size0 = 1 + ImageSize(in.Byte());
    const uint32_t size1 = ImageSize(in.Byte());
    const uint32_t address1 = ImageAddress(in.Byte());
    const uint32_t size2 = ImageSize(in.Byte());
    const uint32_t address2 = ImageAddress(in.Byte());
    const uint8_t preloadByte = in.Byte();
    const uint8_t offsetByte = in.Byte();

    std::vector<FirmwareSection> sections(3);
    const uint32_t sizes[3] = {size0, size1, size2};
    const uint32_t addresses[3] = {0, address1, address2};
    for (size_t i = 0; i < 3; ++i) {
        sections[i].header.pid = kGamepadType;
        sections[i].header.version = static_cast<uint32_t>(i + 1);
        sections[i].header.load_addr = addresses[i];
        sections[i].image = ImageBytes(i, sizes[i]);
    }
    const std::vector<uint8_t> file = BuildFirmwareFile(sections);

    sim::FlashLayout layout;
    layout.flashSize = kFlashSize;
    layout.startOffset = (offsetByte & 0x80) != 0 ? (offsetByte & 0x7Fu) * 33 : 0;

    ManualClock clock;
    sim::SimBackend backend(clock);
    sim::SimController& controller = backend.AddController(kPath, is710C ? 0x710C : 0x710E, layout);
    sim::Report versionReply{};
    if (wholeNumberReply) {
        versionReply[6] = 3;
        versionReply[7] = 0x80;
    } else {
        versionReply[4] = 123;
    }
    controller.SetVersionReply(versionReply);

    // What the flash holds, two bits a page: erased, other bytes, the file's
    // page, or the file's page with one byte off (pages outside the plan take
    // other bytes for the last two).
    std::vector<Planned> truePlan;
    if (is710C && wholeNumberReply) {
        truePlan.push_back({84 + uint64_t{size0} + size1 + layout.startOffset, address2,
                            size2 - std::min(layout.startOffset, size2)});
    } else {
        truePlan.push_back({28 + uint64_t{layout.startOffset}, 0, size0 - std::min(layout.startOffset, size0)});
        truePlan.push_back({56 + uint64_t{size0}, address1, size1});
    }
    std::vector<uint8_t> before(kFlashSize, 0xFF);
    for (uint32_t page = 0; page < kFlashSize / kPageSize; ++page) {
        const uint32_t kind = (preloadByte >> (2 * (page % 4))) & 3u;
        if (kind == 0) continue;
        const uint32_t at = page * kPageSize;
        std::vector<uint8_t> bytes = OtherBytes(page);
        for (const Planned& image : truePlan) {
            if (kind == 1 || image.address % kPageSize != 0 || at < image.address ||
                at >= image.address + image.length) {
                continue;
            }
            bytes = PaddedPage(file, image.fileOffset + (at - image.address));
            if (kind == 3) bytes[page * 37 % kPageSize] ^= 0x5A;
        }
        std::copy(bytes.begin(), bytes.end(), before.begin() + at);
        controller.LoadFlash(at, bytes);
    }

    // The link, read by read.
    std::vector<std::pair<uint32_t, uint16_t>> forgedChecksums; // address, checksum claimed
    const bool trueSingle = is710C && wholeNumberReply;
    bool identifying = true;
    // Identification was handed two version replies of the other kind that agree:
    // one alone, however it is laid out, must never choose the kind.
    bool kindForged = false;
    std::vector<std::array<uint8_t, 3>> forgedVersions; // bytes 4, 6 and 7 of each
    controller.SetReadTamper([&in, &forgedChecksums, &identifying, &kindForged, &forgedVersions, trueSingle] {
        sim::SimController::ReadTamper tamper;
        const uint8_t control = in.Byte();
        switch (control >> 6) {
        case 0:
            break;
        case 1:
            tamper.kind = sim::SimController::ReadTamper::Kind::kDrop;
            break;
        case 2:
            tamper.kind = sim::SimController::ReadTamper::Kind::kDelay;
            tamper.delayMs = (control & 0x3Fu) * 100;
            break;
        default:
            tamper.kind = sim::SimController::ReadTamper::Kind::kReplace;
            in.Bytes(tamper.bytes.data(), tamper.bytes.size());
            if ((control & 0x20u) != 0) {
                tamper.length = 1 + (control & 0x1Fu);
                // What a short report leaves unsaid reads as zero.
                std::fill(tamper.bytes.begin() + static_cast<std::ptrdiff_t>(tamper.length), tamper.bytes.end(), 0);
            }
            if (identifying && !IsBootLoaderReply(tamper.bytes.data()) && tamper.length >= 8 &&
                ((tamper.bytes[7] & 0xF0) == 0x80) != trueSingle) {
                const std::array<uint8_t, 3> version = {tamper.bytes[4], tamper.bytes[6], tamper.bytes[7]};
                kindForged = kindForged ||
                             std::find(forgedVersions.begin(), forgedVersions.end(), version) != forgedVersions.end();
                forgedVersions.push_back(version);
            }
            if (CheckBootReply(0, tamper.bytes.data(), kCmdGetFlashCrc) == ReplyCheck::kMatch) {
                forgedChecksums.emplace_back(GetLe32(tamper.bytes.data() + kReplyFieldAddress),
                                             GetLe16(tamper.bytes.data() + kReplyPayloadOffset));
            }
            break;
        }
        return tamper;
    });

    FuzzToolkit toolkit;
    FuzzInhibitor inhibitor;
    CUpdateDlg::Options options;
    options.clock = &clock;
    options.inhibitor = &inhibitor;
    options.exePath = [] { return std::string(); }; // no update log
    options.language = [] { return uint16_t{0x0409}; };
    CUpdateDlg dlg(backend, toolkit, options);
    dlg.OnInitDialog();
    dlg.WaitForThreads();
    controller.ClearFrames();
    identifying = false;
    bool stopCame = false;
    size_t stopFrame = 0; // the report being taken in when the stop came: its command runs to its end
    if (unplugDrawn) controller.AtReport(stopAtReport, [&backend] { backend.UnplugAfterFrames(kPath, 0); });
    if (stopDrawn) {
        controller.AtReport(stopAtReport, [&] {
            stopCame = true;
            stopFrame = controller.Frames().size();
            dlg.RequestStop();
        });
    }

    // The selection's share, then the flow on this thread.
    FUZZ_REQUIRE(Inside(dlg).g_firmwareFile.OpenBytes(file));
    ReadSectionHeaders(Inside(dlg).g_firmwareFile, Inside(dlg).m_sectionHeaders, 0);
    const int boxesBefore = toolkit.m_boxes;
    const uint64_t startMs = clock.NowMs();
    dlg.FlashFirmware();
    const uint64_t elapsedMs = clock.NowMs() - startMs;
    const FlowEnding ending = dlg.LastEnding();
    const bool wrote = WroteAnything(controller);
    const std::vector<uint8_t> flash = controller.Flash();

    FUZZ_REQUIRE(!dlg.Updating());
    FUZZ_REQUIRE(!dlg.UpdateOwnsDevice());
    FUZZ_REQUIRE(ending != FlowEnding::kNotRun && ending != FlowEnding::kBusy);
    FUZZ_REQUIRE(ending == FlowEnding::kSuccess || !toolkit.m_success);
    FUZZ_REQUIRE(stopCame || ending != FlowEnding::kFailed ||
                 dlg.LastFailure().kind != FailureCause::Kind::kInterrupted);

    // The plan, from the headers, the controller's kind and the layout the flow was told.
    const bool single = kindForged ? Inside(dlg).m_newDevFormat == 1 : trueSingle;
    const uint32_t startOffset = GetLe32(Inside(dlg).boot_h_init.data());
    std::vector<Planned> plan;
    if (!single) {
        plan.push_back({28 + uint64_t{startOffset}, 0, size0 - std::min(startOffset, size0)});
        plan.push_back({56 + uint64_t{size0}, address1, size1});
    } else {
        plan.push_back({84 + uint64_t{size0} + size1 + startOffset, address2, size2 - std::min(startOffset, size2)});
    }

    if (ending != FlowEnding::kSuccess && ending != FlowEnding::kFailed) {
        // Refusals, cancels and endings before the plan write nothing.
        FUZZ_REQUIRE(!wrote);
        FUZZ_REQUIRE(flash == before);
        return 0;
    }
    FUZZ_REQUIRE(toolkit.m_boxes > boxesBefore);
    FUZZ_REQUIRE(toolkit.m_button);

    // Nothing outside the plan changes, whatever the ending.
    std::vector<bool> planned(kFlashSize / kPageSize, false);
    for (const Planned& image : plan) {
        for (uint64_t k = 0; k * kPageSize < image.length; ++k) {
            const uint64_t page = (image.address + k * kPageSize) / kPageSize;
            if (page < planned.size()) planned[page] = true;
            if (image.address % kPageSize != 0 && page + 1 < planned.size()) planned[page + 1] = true;
        }
    }
    for (uint32_t page = 0; page < planned.size(); ++page) {
        if (planned[page]) continue;
        FUZZ_REQUIRE(std::equal(flash.begin() + page * kPageSize, flash.begin() + (page + 1) * kPageSize,
                                before.begin() + page * kPageSize));
    }

    if (ending == FlowEnding::kFailed) {
        FUZZ_REQUIRE(toolkit.m_lastBox == "Updated failed!");
        FUZZ_REQUIRE(dlg.LastFailure().kind != FailureCause::Kind::kNone);
    } else {
        FUZZ_REQUIRE(toolkit.m_lastBox == "Updated successful!");
        FUZZ_REQUIRE(toolkit.m_success);
        if (stopCame) {
            const std::vector<WireFrame> frames = DecodeFrames(controller.Frames());
            bool restartBefore = false;
            for (size_t i = 0; i <= stopFrame && i < frames.size(); ++i) {
                restartBefore = restartBefore || frames[i].code == kCmdResetGamepad;
            }
            FUZZ_REQUIRE(restartBefore);
        }
        for (const Planned& image : plan) {
            for (uint64_t k = 0; k * kPageSize < image.length; ++k) {
                const uint32_t at = static_cast<uint32_t>(image.address + k * kPageSize);
                const std::vector<uint8_t> want = PaddedPage(file, image.fileOffset + k * kPageSize);
                const auto have = flash.begin() + at;
                if (std::equal(want.begin(), want.end(), have)) continue;
                const uint16_t crc = Crc16(want.data(), kPageSize);
                const bool forged = std::find(forgedChecksums.begin(), forgedChecksums.end(),
                                              std::pair{at, crc}) != forgedChecksums.end();
                // Old bytes that share the file page's checksum cannot be told apart without a read-back.
                const bool collision = Crc16(&*have, kPageSize) == crc && std::equal(have, have + kPageSize, before.begin() + at);
                FUZZ_REQUIRE(forged || collision);
            }
        }
    }

    // Bounded: per page the worst a controller may cost before it counts as
    // silent, plus the fixed waits.
    uint64_t pages = 0;
    for (const Planned& image : plan) pages += (uint64_t{image.length} + kPageSize - 1) / kPageSize + 2;
    const uint64_t perPage = 200 + 50 * 200 + 69 * 4 * 20 * 200 + 200;
    FUZZ_REQUIRE(elapsedMs <= pages * perPage + 2 * 16 + 2000 + 4 * 200);
    return 0;
}
