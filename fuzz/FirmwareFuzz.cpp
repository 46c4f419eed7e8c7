// The firmware file and its planning. Input: start offset (4 bytes), erase unit
// XOR 4096 (4 bytes, so zeros mean the usual 4096), then the file's bytes.
// Every result is checked against what the headers say, computed here apart
// from the product's code.
#include "FuzzCheck.h"

#include "base/Bytes.h"
#include "update/FirmwareFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Fuzzes header reading, problem reports, update plans and padded page reads against a second
// model of the same bytes. ReadByHand builds that model once per input, and CheckHeaders holds two
// ways of reading the headers to it. For both update kinds, Sound then says whether the file is
// usable, and CheckPlan derives the refusal or the exact images the plan must give. The model adds
// in 64 bits, so sums of 32-bit header fields cannot wrap and hide an error.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// Rounds up to whole pages: 0 gives 0, 1 and 4096 give 1, 4097 gives 2.
uint64_t PagesOf(uint64_t length)
{
    return (length + kPageSize - 1) / kPageSize;
}

struct Expected {
    std::array<bool, 3> complete{};
    std::array<uint64_t, 3> headerAt{}; // file offset of each header
    std::array<zq_firmware_header, 3> headers{};
};

// Walks the chain of headers, each lying straight after the previous image. With 28-byte headers
// and a first image of 100 bytes, header 1 is at 128.
Expected ReadByHand(const std::vector<uint8_t>& file)
{
    Expected e;
    uint64_t at = 0;
    bool before = true;
    for (size_t i = 0; i < 3; ++i) {
        e.headerAt[i] = at;
        // Settled before any field is read, since GetLe32 below indexes the file directly.
        e.complete[i] = before && at + kSectionHeaderSize <= file.size();
        if (e.complete[i]) {
            e.headers[i].version = GetLe32(&file[at]);
            e.headers[i].load_addr = GetLe32(&file[at + 4]);
            e.headers[i].image_size = GetLe32(&file[at + 8]);
            e.headers[i].pid = GetLe32(&file[at + 12]);
        }
        before = e.complete[i];
        // An incomplete header keeps image_size 0, so the position moves on by the header size
        // alone.
        at += kSectionHeaderSize + uint64_t{e.headers[i].image_size};
    }
    return e;
}

void CheckHeaders(const SectionHeaders& got, const Expected& e, uint64_t fileSize)
{
    for (size_t i = 0; i < 3; ++i) {
        FUZZ_REQUIRE(got.Complete(static_cast<int>(i)) == e.complete[i]);
        FUZZ_REQUIRE(got.bytesRead[i] <= kSectionHeaderSize);
        if (e.complete[i]) {
            FUZZ_REQUIRE(got.headers[i].version == e.headers[i].version);
            FUZZ_REQUIRE(got.headers[i].load_addr == e.headers[i].load_addr);
            FUZZ_REQUIRE(got.headers[i].image_size == e.headers[i].image_size);
            FUZZ_REQUIRE(got.headers[i].pid == e.headers[i].pid);
        } else if (i == 0 || e.complete[i - 1]) {
            // The first missing header: what there was of it.
            const uint64_t left = e.headerAt[i] < fileSize ? fileSize - e.headerAt[i] : 0;
            // A 40-byte file with an empty image 0 leaves 12 bytes for header 1, and header 2 must
            // then report 0. A header placed past the end counts as 0 bytes left, not a wrapped
            // difference.
            FUZZ_REQUIRE(got.bytesRead[i] == std::min<uint64_t>(left, kSectionHeaderSize));
        } else {
            FUZZ_REQUIRE(got.bytesRead[i] == 0);
        }
    }
}

// Whether image `index` lies whole inside the file and its offsets and pages fit 32 bits.
bool ImageFits(const Expected& e, size_t index, uint64_t fileSize)
{
    const uint64_t end = e.headerAt[index] + kSectionHeaderSize + e.headers[index].image_size;
    if (end > fileSize || end > kAddressSpace) return false;
    if (index == 0) return true; // image 0 always starts at address 0
    // The rounded page count matters here, not the length: at 0xFFFFF000 an image of 4096 bytes
    // just fits, one of 4097 does not.
    return uint64_t{e.headers[index].load_addr} + PagesOf(e.headers[index].image_size) * kPageSize <= kAddressSpace;
}

// The single-section kind uses only image 2 but still needs headers 0 and 1, because their sizes
// locate header 2. The two-section kind ignores header 2.
bool Sound(const Expected& e, uint64_t fileSize, UpdateKind kind)
{
    if (kind == UpdateKind::kTwoSection) {
        return e.complete[0] && e.complete[1] && ImageFits(e, 0, fileSize) && ImageFits(e, 1, fileSize);
    }
    return e.complete[0] && e.complete[1] && e.complete[2] && ImageFits(e, 2, fileSize);
}

// The refusals are tested in a fixed order, which decides brokenFile: an unsound file sets it, a
// wrong erase unit or start offset does not, and overlapping images set it. A file with
// overlapping images and a wrong erase unit must therefore come back with brokenFile false.
void CheckPlan(const UpdatePlan& plan, const Expected& e, uint64_t fileSize, UpdateKind kind, uint32_t startOffset,
               uint32_t eraseUnit, bool sound)
{
    if (!sound) {
        FUZZ_REQUIRE(!plan.problem.empty() && plan.images.empty());
        FUZZ_REQUIRE(plan.brokenFile);
        return;
    }
    const size_t first = kind == UpdateKind::kTwoSection ? 0 : 2;
    // Also keeps the length subtraction below from wrapping. An offset equal to the image size is
    // allowed and leaves an image of zero pages.
    if (eraseUnit != kPageSize || startOffset > e.headers[first].image_size) {
        FUZZ_REQUIRE(!plan.problem.empty() && plan.images.empty() && !plan.brokenFile);
        return;
    }

    std::vector<ImagePlan> want;
    const uint64_t head = e.headerAt[first] + kSectionHeaderSize + startOffset;
    // The start offset moves the file position and shortens the length, but the flash address
    // stays. For image 0 of 10000 bytes and an offset of 1000: file offset 1028, length 9000, 3
    // pages.
    want.push_back({static_cast<uint32_t>(head), first == 0 ? 0 : e.headers[first].load_addr,
                    e.headers[first].image_size - startOffset, 0});
    if (kind == UpdateKind::kTwoSection) {
        want.push_back({static_cast<uint32_t>(e.headerAt[1] + kSectionHeaderSize), e.headers[1].load_addr,
                        e.headers[1].image_size, 0});
    }
    for (ImagePlan& image : want) image.pages = static_cast<uint32_t>(PagesOf(image.length));

    // Pages an image touches: an unaligned one reaches into the page after its last.
    const auto span = [](const ImagePlan& image) {
        const uint64_t firstPage = image.address / kPageSize;
        // Address 0x1800 with one page gives pages 1 to 2. Callers must rule out zero pages first,
        // since at address 0 the - 1 would wrap.
        const uint64_t lastPage = (uint64_t{image.address} + uint64_t{image.pages} * kPageSize - 1) / kPageSize;
        return std::pair{firstPage, lastPage};
    };
    // One comparison is enough because image 0 starts at address 0: if it fills pages 0 to 2,
    // image 1 is clear from 0x3000 on and overlaps at 0x2FFF.
    const bool overlap = want.size() == 2 && want[0].pages > 0 && want[1].pages > 0 &&
                         span(want[1]).first <= span(want[0]).second;
    if (overlap) {
        FUZZ_REQUIRE(!plan.problem.empty() && plan.images.empty() && plan.brokenFile);
        return;
    }

    FUZZ_REQUIRE(plan.problem.empty());
    FUZZ_REQUIRE(plan.images.size() == want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const ImagePlan& got = plan.images[i];
        FUZZ_REQUIRE(got.fileOffset == want[i].fileOffset);
        FUZZ_REQUIRE(got.address == want[i].address);
        FUZZ_REQUIRE(got.length == want[i].length);
        FUZZ_REQUIRE(got.pages == want[i].pages);
        // Inside the file, no 32-bit wrap of the addresses written.
        FUZZ_REQUIRE(uint64_t{got.fileOffset} + got.length <= fileSize);
        FUZZ_REQUIRE(uint64_t{got.address} + uint64_t{got.pages} * kPageSize <= kAddressSpace);
    }
    // Checks the plan's own images for disjoint pages in either order, without relying on image 0
    // coming first.
    if (plan.images.size() == 2 && plan.images[0].pages > 0 && plan.images[1].pages > 0) {
        const auto a = span(plan.images[0]);
        const auto b = span(plan.images[1]);
        FUZZ_REQUIRE(a.second < b.first || b.second < a.first);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint32_t startOffset = in.Le32();
    const uint32_t eraseUnit = in.Le32() ^ kPageSize;
    std::vector<uint8_t> bytes(in.Rest(), in.Rest() + in.RestSize());

    FirmwareFile file;
    // Opening must succeed for any bytes, an empty file included; faults in the content are
    // reported later.
    FUZZ_REQUIRE(file.OpenBytes(bytes));
    FUZZ_REQUIRE(file.Size() == bytes.size());
    const Expected e = ReadByHand(bytes);

    SectionHeaders all;
    ReadSectionHeaders(file, all);
    CheckHeaders(all, e, bytes.size());

    // The way the update reads them: header 0 at the selection, the others in the flow.
    SectionHeaders later;
    uint8_t header0[kSectionHeaderSize] = {};
    later.bytesRead[0] = file.ReadAt(0, header0, kSectionHeaderSize);
    // Header 0 has to be in place before the next call, as its image size tells where header 1
    // starts.
    if (later.Complete(0)) later.headers[0] = zq_firmware_header::Parse(header0);
    ReadSectionHeaders(file, later, 1);
    CheckHeaders(later, e, bytes.size());

    for (const UpdateKind kind : {UpdateKind::kTwoSection, UpdateKind::kSingleSection}) {
        const std::vector<std::string> problems = FindFileProblems(all, bytes.size(), kind);
        const bool sound = Sound(e, bytes.size(), kind);
        // Holds both ways: a sound file must raise no problem, and an unsound one must raise at
        // least one.
        FUZZ_REQUIRE(problems.empty() == sound);
        for (const std::string& problem : problems) FUZZ_REQUIRE(!problem.empty());
        const UpdatePlan plan = PlanUpdate(all, bytes.size(), kind, startOffset, eraseUnit);
        CheckPlan(plan, e, bytes.size(), kind, startOffset, eraseUnit, sound);

        // Every planned page reads whole, padded with 0xFF past the end of the file.
        uint8_t page[kPageSize];
        // A refused plan has no images, so this loop then does nothing.
        for (const ImagePlan& image : plan.images) {
            for (uint32_t k = 0; k < image.pages; ++k) {
                const uint64_t at = uint64_t{image.fileOffset} + uint64_t{k} * kPageSize;
                file.ReadPadded(at, page, kPageSize);
                // Cannot wrap: k is below the page count, so at lies before the image's end, which
                // CheckPlan has shown to be inside the file. The comparison runs to the end of the
                // file, not of the image, so the last page of a short image 0 also holds the
                // header that follows it.
                const size_t inFile = static_cast<size_t>(std::min<uint64_t>(kPageSize, bytes.size() - at));
                FUZZ_REQUIRE(std::memcmp(page, bytes.data() + at, inFile) == 0);
                FUZZ_REQUIRE(std::all_of(page + inFile, page + kPageSize, [](uint8_t b) { return b == kPadByte; }));
            }
        }
    }
    return 0;
}
