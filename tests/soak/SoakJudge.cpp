#include "soak/SoakJudge.h"

#include "support/FlowRig.h"

#include "sim/SimChecksum.h"

#include <algorithm>

namespace soak {

namespace {

// Whether the update itself (identification left out) sent anything that writes.
bool Wrote(const Target& target)
{
    const auto frames = target.controller.Frames();
    for (size_t i = target.base; i < frames.size(); ++i) {
        const int code = FrameCode(frames[i]);
        if (code == kCmdEraseFlash || code == kCmdWriteFlash || code == kCmdWriteStream) return true;
    }
    return false;
}

} // namespace

std::string Judge(const std::vector<uint8_t>& file, const ControllerDraws& drawn, const Target& target,
                  const Seen& seen, int& collisions)
{
    const FlowEnding ending = seen.ending;
    const auto flash = target.controller.Flash();
    const auto& told = seen.told;
    const auto& before = drawn.before;

    // Nothing outside the plan ever changes, whatever the ending.
    std::vector<bool> planned(kFlashSize / kPage, false);
    for (const Planned& image : drawn.plan) {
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
                        before.begin() + page * kPage)) {
            return "page " + Hex(page * kPage) + " outside the plan changed";
        }
    }
    if (target.other != nullptr &&
        target.other->Flash() != std::vector<uint8_t>(target.other->Flash().size(), 0xFF)) {
        return "the second controller's flash changed";
    }

    if (ending == FlowEnding::kSuccess) {
        if (told.empty() || told.back() != "Updated successful!") return "success without its box";
        if (target.stopAsked) {
            const auto frames = target.controller.Frames();
            bool restartSent = false;
            for (size_t i = target.base; target.started && i <= target.stopAtFrame && i < frames.size(); ++i) {
                restartSent = restartSent || FrameCode(frames[i]) == kCmdResetGamepad;
            }
            if (!restartSent) return "success, though a stop came before the restart";
        }
        for (const Planned& image : drawn.plan) {
            for (uint64_t k = 0; k * kPage < image.length; ++k) {
                const uint64_t at = image.address + k * kPage;
                const auto want = PaddedPage(file, image.fileOffset + k * kPage);
                if (!std::equal(want.begin(), want.end(), flash.begin() + static_cast<std::ptrdiff_t>(at))) {
                    // A page whose old bytes share the file page's 16-bit checksum cannot be told
                    // apart by the protocol, which has no read-back: counted, not failed.
                    std::vector<uint8_t> have(flash.begin() + static_cast<std::ptrdiff_t>(at),
                                              flash.begin() + static_cast<std::ptrdiff_t>(at + kPage));
                    if (sim::ModbusCrc(have.data(), kPage) == sim::ModbusCrc(want.data(), kPage) &&
                        std::equal(have.begin(), have.end(), before.begin() + static_cast<std::ptrdiff_t>(at))) {
                        ++collisions;
                        continue;
                    }
                    return "success, but the page at " + Hex(static_cast<uint32_t>(at)) + " differs from the file";
                }
            }
        }
    } else {
        switch (ending) {
        case FlowEnding::kFailed:
            if (told.empty() || told.back() != "Updated failed!") return "failure without its box";
            if (seen.cause == FailureCause::Kind::kNone) return "failure without a cause";
            if (seen.cause == FailureCause::Kind::kInterrupted && !target.stopAsked) {
                return "interrupted, but no stop was asked";
            }
            break;
        case FlowEnding::kBrokenFile:
        case FlowEnding::kUnusableLayout:
        case FlowEnding::kNoVersion:
        case FlowEnding::kInUse:
            if (told.empty()) return "refusal without a message";
            if (Wrote(target)) return "refused after writing";
            break;
        case FlowEnding::kRefused:
        case FlowEnding::kCancelled:
        case FlowEnding::kNoAnswer:
        case FlowEnding::kNoneSeen:
        case FlowEnding::kNotRun:
            // Told by the command line in words of its own; nothing may have been written.
            if (Wrote(target)) return "wrote, then ended as " + std::string(FlowEndingName(ending));
            break;
        case FlowEnding::kBusy:
        case FlowEnding::kSuccess:
            return "an impossible ending";
        }
        if (seen.successShown) return "success shown for a failure";
    }
    if (seen.updating) return "g_updating left set";
    // Faults bend the link, never the frames: each must be one the boot loader accepts.
    if (target.controller.MalformedCount() != 0) return "the controller refused a malformed frame";
    if (seen.holdsController) return "the flow did not give its controller back";

    // Bounded: per page the worst a controller may cost before it counts as silent,
    // plus the fixed waits (identification, flash queries, the restart).
    uint64_t pages = 0;
    for (const Planned& image : drawn.plan) pages += (uint64_t{image.length} + kPage - 1) / kPage + 2;
    const uint64_t perPage = 200 + 50 * 200 + 69 * 4 * 20 * 200 + 200;
    const uint64_t bound = pages * perPage + 2 * 16 + 2000 + 4 * 200;
    if (seen.elapsedMs > bound) {
        return "took " + std::to_string(seen.elapsedMs) + " ms, bound " + std::to_string(bound);
    }
    return {};
}

} // namespace soak
