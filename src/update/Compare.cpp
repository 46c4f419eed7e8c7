/*
 * Compares a firmware file with the controller's flash page by page, through checksums instead of
 * reading the flash back. The flash information query supplies the two numbers that PlanUpdate
 * needs to lay the file out; each planned page is then verified against a checksum computed from
 * the file. A stop returns early with what was found so far. DifferingRuns condenses the resulting
 * list for display.
 */
#include "update/Compare.h"

#include "base/Bytes.h"
#include "protocol/Checksum.h"

CompareResult ComparePages(BootSession& boot, const FirmwareFile& file, const SectionHeaders& sections,
                           UpdateKind kind, const CompareProgress& progress)
{
    CompareResult result;
    uint8_t info[16] = {};
    result.answered = boot.BootQuery(kCmdGetFlashInfo, nullptr, 0, 0, 0, info, sizeof info, 16);
    result.interrupted = boot.LinkState() == BootSession::Link::kStopped;
    // The layout is read from `info` only after this test, since without an answer the buffer
    // cannot be relied on.
    if (!result.answered || result.interrupted) return result;
    const UpdatePlan plan = PlanUpdate(sections, file.Size(), kind, GetLe32(info), GetLe32(info + 12));
    if (!plan.problem.empty()) {
        result.problem = plan.problem;
        return result;
    }
    result.images = plan.images;
    uint32_t total = 0;
    for (const ImagePlan& image : plan.images) total += image.pages;
    uint8_t page[kPageSize];
    for (size_t i = 0; i < plan.images.size(); ++i) {
        const ImagePlan& image = plan.images[i];
        // A single-section plan holds one image, at index 0, but that image is the file's section
        // 2.
        const int imageNumber = kind == UpdateKind::kSingleSection ? 2 : static_cast<int>(i);
        for (uint32_t k = 0; k < image.pages; ++k) {
            // Reads a whole page even where the image ends inside it; padding starts only at the
            // end of the file. The offset is computed in 64 bits so it cannot wrap.
            file.ReadPadded(uint64_t{image.fileOffset} + uint64_t{k} * kPageSize, page, kPageSize);
            const uint32_t address = image.address + k * kPageSize;
            const bool same = boot.BootVerifyBlock(kCmdGetFlashCrc, image.length, address, Crc16(page, kPageSize), 0);
            // A page left unasked is neither checked nor different.
            if (boot.LinkState() == BootSession::Link::kStopped) {
                result.interrupted = true;
                return result;
            }
            ++result.pagesChecked;
            if (!same) result.differing.push_back({imageNumber, k, address});
            if (progress) progress(result.pagesChecked, total);
        }
    }
    return result;
}

std::vector<PageRun> DifferingRuns(const std::vector<PageDifference>& differing)
{
    std::vector<PageRun> runs;
    for (const PageDifference& page : differing) {
        if (!runs.empty()) {
            PageRun& last = runs.back();
            // Pages 4, 5 and 7 of one image become a run of two from 4 and a run of one at 7. Only
            // the latest run is looked at, so the input must be in page order for neighbours to
            // join.
            if (last.image == page.image && uint64_t{last.firstPage} + last.pages == page.page) {
                ++last.pages;
                continue;
            }
        }
        runs.push_back({page.image, page.page, 1, page.address});
    }
    return runs;
}
