#include "soak/SoakJudge.h"

#include "support/FlowRig.h"

#include "sim/SimChecksum.h"

#include <algorithm>

namespace soak {

namespace {

// Whether anything that writes reached `controller` from frame `from` on.
bool Wrote(const sim::SimController& controller, size_t from)
{
    const auto frames = controller.Frames();
    for (size_t i = from; i < frames.size(); ++i) {
        const int code = FrameCode(frames[i]);
        if (code == kCmdEraseFlash || code == kCmdWriteFlash || code == kCmdWriteStream) return true;
    }
    return false;
}

// Whether `controller` heard nothing but version requests from frame `from` on.
bool OnlyIdentified(const sim::SimController& controller, size_t from)
{
    const auto frames = controller.Frames();
    for (size_t i = from; i < frames.size(); ++i) {
        const WireFrame::Kind kind = DecodeFrame(frames[i]).kind;
        if (kind != WireFrame::Kind::kVersionRequest && kind != WireFrame::Kind::kVersionRetry) return false;
    }
    return true;
}

bool Erased(const std::vector<uint8_t>& flash)
{
    return std::all_of(flash.begin(), flash.end(), [](uint8_t byte) { return byte == 0xFF; });
}

} // namespace

std::string Judge(const std::vector<uint8_t>& file, const ControllerDraws& drawn, const Target& target,
                  const Seen& seen, int& collisions)
{
    const FlowEnding ending = seen.ending;
    const auto& told = seen.told;

    // The search takes the first supported controller it can open: with the drawn
    // one out of reach (its node cannot be opened, its path cannot be read) the
    // session may go to the second controller. Then the drawn one must have heard
    // nothing of the update (only, once the second has restarted, identification
    // when it is found), and the second is judged as the session's controller.
    const sim::SimController* judged = &target.controller;
    const std::vector<Planned>* plan = &drawn.plan;
    std::vector<uint8_t> before = drawn.before;
    size_t base = target.base;
    if (target.other != nullptr && (!Erased(target.other->Flash()) || Wrote(*target.other, 0))) {
        if (!OnlyIdentified(target.controller, target.base) || target.controller.Flash() != drawn.before) {
            return "the second controller was written, though the update reached the first";
        }
        judged = target.other;
        plan = &drawn.otherPlan;
        before.assign(target.other->Flash().size(), 0xFF);
        base = 0;
    }
    const auto flash = judged->Flash();
    if (target.elsewhere && Wrote(target.controller, target.elsewhereFrom)) {
        return "wrote while another process held the controller";
    }

    // Nothing outside the plan ever changes, whatever the ending.
    std::vector<bool> planned(flash.size() / kPage, false);
    for (const Planned& image : *plan) {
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

    if (ending == FlowEnding::kSuccess) {
        if (told.empty() || told.back() != "Updated successful!") return "success without its box";
        if (target.stopAsked && judged == &target.controller) {
            const auto frames = target.controller.Frames();
            bool restartSent = false;
            for (size_t i = base; !target.stopBeforeStart && i <= target.stopAtFrame && i < frames.size(); ++i) {
                restartSent = restartSent || FrameCode(frames[i]) == kCmdResetGamepad;
            }
            if (!restartSent) return "success, though a stop came before the restart";
        }
        // With the session on the second controller a stop, struck by the first's
        // reports, came either before the update or once the first was identified
        // after the second's restart.
        if (target.stopAsked && judged != &target.controller && target.stopBeforeStart) {
            return "success, though a stop came before the update";
        }
        for (const Planned& image : *plan) {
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
            if (Wrote(*judged, base)) return "refused after writing";
            break;
        case FlowEnding::kRefused:
        case FlowEnding::kCancelled:
        case FlowEnding::kNoAnswer:
        case FlowEnding::kNoneSeen:
        case FlowEnding::kNotRun:
            // Told by the command line in words of its own; nothing may have been written.
            if (Wrote(*judged, base)) return "wrote, then ended as " + std::string(FlowEndingName(ending));
            break;
        case FlowEnding::kBusy:
        case FlowEnding::kSuccess:
            return "an impossible ending";
        }
        if (seen.successShown) return "success shown for a failure";
    }
    if (seen.updating) return "g_updating left set";
    // Faults bend the link, never the frames: each must be one the boot loader accepts.
    if (judged->MalformedCount() != 0) return "the controller refused a malformed frame";
    if (seen.holdsController) return "the flow did not give its controller back";

    // Bounded: per page the worst a controller may cost before it counts as silent,
    // plus the fixed waits (identification, flash queries, the restart).
    uint64_t pages = 0;
    for (const Planned& image : *plan) pages += (uint64_t{image.length} + kPage - 1) / kPage + 2;
    // A page's checksum is waited for as long as a write: 20 reads.
    const uint64_t perPage = 20 * 200 + 50 * 200 + 69 * 4 * 20 * 200 + 20 * 200;
    // Two flash queries, the save-head, the image information and the restart wait 20 reads each at most.
    const uint64_t bound = pages * perPage + 2 * 16 + 2000 + 4 * 200 + 5 * 20 * 200;
    if (seen.elapsedMs > bound) {
        return "took " + std::to_string(seen.elapsedMs) + " ms, bound " + std::to_string(bound);
    }
    return {};
}

} // namespace soak
