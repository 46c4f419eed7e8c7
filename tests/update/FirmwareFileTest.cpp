/*
 * Checks the path from a firmware file on disk to the plan of what to flash. A file holds three
 * sections, each a 28-byte header followed directly by its image, so a header can be located only
 * through the sizes in the headers before it. ReadSectionHeaders collects the headers and how many
 * bytes of each arrived, FindFileProblems judges them against the file size for one kind of
 * update, and PlanUpdate turns them into file offsets, addresses and page counts or a refusal. The
 * two-section update uses images 0 and 1, the single-section update image 2. Further tests cover
 * header encoding and reads past the end of a file.
 */
#include "update/FirmwareFile.h"

#include "samplefw/FirmwareBuilder.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The shift is done on a 64-bit value; shifting a 32-bit 1 by 32 would be undefined.
constexpr uint64_t k4GiB = uint64_t{1} << 32;

FirmwareSection Section(size_t size, uint32_t loadAddr, uint32_t version, uint32_t seed)
{
    // image_size is left alone here, because BuildFirmwareFile writes it from the length of the
    // image. Tests that compare headers must fill it in themselves.
    FirmwareSection section;
    section.header.version = version;
    section.header.load_addr = loadAddr;
    section.header.pid = kGamepadType;
    section.image = PseudoRandomBytes(size, seed);
    return section;
}

// Sizes chosen off every page boundary; section 0's load address must be ignored.
std::vector<FirmwareSection> ThreeSections()
{
    // With 28-byte headers this puts header 1 at 10028, header 2 at 15056 and the end of the file
    // at 45084. In 4096-byte pages the images take 3, 2 and 8.
    return {Section(10000, 0x1234, 0x00120105, 1), Section(5000, 0x20000, 3, 2), Section(30000, 0x8000, 42, 3)};
}

// Holds copies of the headers and the size, not the open file, so it stays valid after the file on
// disk is replaced.
struct Loaded {
    SectionHeaders sections;
    uint64_t size = 0;
};

// The headers as the update reads them from a file on disk.
Loaded Load(const TempDir& dir, const std::vector<uint8_t>& bytes)
{
    // The name is fixed, so a second Load in the same directory overwrites the first file. Results
    // loaded earlier are unaffected.
    const std::string path = dir.Write("fw.dat", bytes);
    FirmwareFile file;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(file.Open(path));
    Loaded loaded;
    ReadSectionHeaders(file, loaded.sections);
    loaded.size = file.Size();
    return loaded;
}

bool SameHeader(const zq_firmware_header& a, const zq_firmware_header& b)
{
    return a.version == b.version && a.load_addr == b.load_addr && a.image_size == b.image_size && a.pid == b.pid &&
           a.reserved == b.reserved;
}

TEST(FirmwareHeader, LittleEndianBothWays)
{
    const uint8_t bytes[kSectionHeaderSize] = {
        0x05, 0x01, 0x12, 0x00, // version 0x00120105: 261, beta 0x12
        0x00, 0x00, 0x02, 0x80, // load_addr 0x80020000
        0x40, 0x9C, 0x00, 0x00, // image_size 40000
        0x10, 0x71, 0x00, 0x00, // pid 0x7110
        0x44, 0x33, 0x22, 0x11, 0xA5, 0xA5, 0xA5, 0xA5, 0xEF, 0xBE, 0xAD, 0xDE,
    };
    const zq_firmware_header header = zq_firmware_header::Parse(bytes);
    EXPECT_EQ(header.version, 0x00120105u);
    EXPECT_EQ(header.load_addr, 0x80020000u);
    EXPECT_EQ(header.image_size, 40000u);
    EXPECT_EQ(header.pid, 0x7110u);
    EXPECT_EQ(header.reserved[0], 0x11223344u);
    EXPECT_EQ(header.reserved[1], 0xA5A5A5A5u);
    EXPECT_EQ(header.reserved[2], 0xDEADBEEFu);

    uint8_t encoded[kSectionHeaderSize];
    // 0xCC does not occur in the expected bytes, so a byte that Encode leaves unwritten shows up
    // as a difference.
    std::fill(std::begin(encoded), std::end(encoded), 0xCC);
    header.Encode(encoded);
    EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), std::begin(encoded)));
}

TEST(FirmwareHeader, BuilderPutsHeadersWhereTheSizesSay)
{
    const auto sections = ThreeSections();
    const std::vector<uint8_t> file = BuildFirmwareFile(sections);
    // 84 is three headers of 28 bytes. Asserting the total first keeps the offsets below inside
    // the buffer.
    ASSERT_EQ(file.size(), 84u + 10000 + 5000 + 30000);
    const size_t at[3] = {0, 28 + 10000, 56 + 10000 + 5000};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const zq_firmware_header header = zq_firmware_header::Parse(file.data() + at[i]);
        EXPECT_EQ(header.image_size, sections[i].image.size());
        EXPECT_EQ(header.load_addr, sections[i].header.load_addr);
        EXPECT_TRUE(std::equal(sections[i].image.begin(), sections[i].image.end(), file.begin() + at[i] + 28));
    }
}

TEST(ReadSectionHeaders, WholeAndShortFiles)
{
    const auto sections = ThreeSections();
    const std::vector<uint8_t> whole = BuildFirmwareFile(sections);
    const size_t header1 = 28 + 10000;
    const size_t header2 = 56 + 10000 + 5000;
    struct Case {
        const char* name;
        size_t length;
        // Bytes of each header that arrived. A header cut short hides the place of the next one:
        // with 27 bytes of header 1, the size of image 1 is not known in full and header 2 counts
        // as 0. At length 100, header 1 would start at 10028, past the end, so it counts as 0 too.
        std::array<size_t, 3> bytesRead;
    };
    const Case cases[] = {
        {"whole", whole.size(), {28, 28, 28}},
        {"two sections only", header2, {28, 28, 0}},
        {"header 2 cut short", header2 + 10, {28, 28, 10}},
        {"header 2 without image", header2 + 28, {28, 28, 28}},
        {"ends with image 0", header1, {28, 0, 0}},
        {"header 1 one byte short", header1 + 27, {28, 27, 0}},
        {"inside image 0", 100, {28, 0, 0}},
        {"header 0 only", 28, {28, 0, 0}},
        {"header 0 cut short", 27, {27, 0, 0}},
        {"empty", 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const Loaded loaded = Load(dir, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.length)));
        EXPECT_EQ(loaded.sections.bytesRead, c.bytesRead);
        for (size_t i = 0; i < 3; ++i) {
            // The fields of a header that did not arrive whole are not checked; its byte count
            // already tells that it cannot be used.
            if (c.bytesRead[i] != 28) continue;
            zq_firmware_header expected = sections[i].header;
            // The sections given to the builder carry no size of their own, so the expected header
            // takes it from the image.
            expected.image_size = static_cast<uint32_t>(sections[i].image.size());
            EXPECT_TRUE(SameHeader(loaded.sections.headers[i], expected)) << "header " << i;
        }
    }
}

TEST(ReadSectionHeaders, FromOneTakesHeaderZeroAsAlreadyRead)
{
    const std::vector<uint8_t> file = BuildFirmwareFile(ThreeSections());
    TempDir dir;
    FirmwareFile firmware;
    ASSERT_TRUE(firmware.Open(dir.Write("fw.dat", file)));

    // As the selection leaves it: header 0 read; 1 and 2 still hold an earlier file's records.
    SectionHeaders sections;
    sections.headers[0] = zq_firmware_header::Parse(file.data());
    sections.bytesRead[0] = 28;
    // Stale sizes that would mislead a reader trusting them: with 77, header 2 would be sought at
    // 56 + 10000 + 77 = 10133, inside image 1, instead of at 15056.
    sections.headers[1].image_size = 77;
    sections.headers[2].image_size = 88;
    ReadSectionHeaders(firmware, sections, 1);
    EXPECT_EQ(sections.bytesRead, (std::array<size_t, 3>{28, 28, 28}));
    EXPECT_EQ(sections.headers[1].image_size, 5000u);
    EXPECT_EQ(sections.headers[1].load_addr, 0x20000u);
    EXPECT_EQ(sections.headers[2].image_size, 30000u);
    EXPECT_EQ(sections.headers[2].load_addr, 0x8000u);

    // A header 0 that did not arrive leaves no place to find the others at.
    SectionHeaders cut;
    // Counts 1 and 2 start at 28 to show that they are reset to 0, while the count of header 0
    // stays as the caller gave it.
    cut.bytesRead = {20, 28, 28};
    ReadSectionHeaders(firmware, cut, 1);
    EXPECT_EQ(cut.bytesRead, (std::array<size_t, 3>{20, 0, 0}));
}

// Headers as read, for checking files too large to write.
SectionHeaders Headers(std::array<uint32_t, 3> sizes, std::array<size_t, 3> bytesRead,
                       std::array<uint32_t, 3> loadAddr = {0, 0x20000, 0x8000})
{
    SectionHeaders s;
    // Sizes and byte counts are set independently and nothing ties them to a real file, so each
    // row must keep them consistent with its file size itself.
    for (size_t i = 0; i < 3; ++i) {
        s.headers[i].image_size = sizes[i];
        s.headers[i].load_addr = loadAddr[i];
        s.headers[i].pid = kGamepadType;
        s.bytesRead[i] = bytesRead[i];
    }
    return s;
}

TEST(FindFileProblems, ForBothKindsOfUpdate)
{
    constexpr uint32_t S0 = 10000, S1 = 5000, S2 = 30000;
    // 45084 bytes for the whole file and 15056 for the first two sections. Both are 64-bit, so
    // rows can add to them or set them beside sizes beyond 4 GiB.
    constexpr uint64_t kWhole = 84 + S0 + S1 + S2;
    constexpr uint64_t kTwo = 56 + S0 + S1;
    const std::array<size_t, 3> all = {28, 28, 28};
    const std::array<size_t, 3> noThird = {28, 28, 0};
    struct Case {
        const char* name;
        SectionHeaders sections;
        uint64_t fileSize;
        // Damage to image 2 leaves the two-section update sound. The reverse does not hold for
        // file offsets: a missing header 1 or an image 1 past the end fails both kinds, since
        // section 2 is found through them. A bad load address of image 1 fails only the kind that
        // flashes it.
        bool twoSectionSound;
        bool singleSectionSound;
    };
    // In the first 4 GiB row image 0 has 0xFFFFF000 bytes, so image 1 starts at 0xFFFFF038 and
    // ends at 0x1000003C0; cut to 32 bits that is 0x3C0 and would pass. Load addresses are judged
    // in whole pages: 5000 bytes at 0xFFFFF000 need a second page that would wrap to 0, while 4096
    // bytes there end exactly at the top and are accepted.
    const Case cases[] = {
        {"three sections", Headers({S0, S1, S2}, all), kWhole, true, true},
        {"bytes after image 2", Headers({S0, S1, S2}, all), kWhole + 100, true, true},
        {"two sections only", Headers({S0, S1, 0}, noThird), kTwo, true, false},
        {"header 2 cut short", Headers({S0, S1, 0}, {28, 28, 10}), kTwo + 10, true, false},
        {"image 2 one byte short", Headers({S0, S1, S2}, all), kWhole - 1, true, false},
        {"image 1 one byte short", Headers({S0, S1, 0}, noThird), kTwo - 1, false, false},
        {"image 1 far past the end", Headers({S0, 900000, S2}, all), kWhole, false, false},
        {"image 0 past the end", Headers({900000, S1, S2}, all), kWhole, false, false},
        {"header 1 missing", Headers({S0, 0, 0}, {28, 0, 0}), 28 + S0, false, false},
        {"header 1 cut short", Headers({S0, 0, 0}, {28, 27, 0}), 28 + S0 + 27, false, false},
        {"header 0 cut short", Headers({0, 0, 0}, {27, 0, 0}), 27, false, false},
        {"empty file", Headers({0, 0, 0}, {0, 0, 0}), 0, false, false},
        // Sizes whose offsets leave 32 bits, in a file big enough to hold them.
        {"image 1 ends past 4 GiB", Headers({0xFFFFF000, S1, S2}, all), 3 * k4GiB, false, false},
        {"image 2 ends past 4 GiB", Headers({S0, S1, 0xFFFFF000}, all), 3 * k4GiB, true, false},
        {"image 2 ends just below 4 GiB",
         Headers({S0, S1, static_cast<uint32_t>(0xFFFFFFFF - kWhole + S2)}, all, {0, 0x20000, 0}), k4GiB - 1, true,
         true},
        // A load address whose pages would wrap to controller address 0.
        {"image 1 runs past the top of the address space", Headers({S0, S1, S2}, all, {0, 0xFFFFF000, 0x8000}),
         kWhole, false, true},
        {"image 2 runs past the top of the address space", Headers({S0, S1, S2}, all, {0, 0x20000, 0xFFFFE000}),
         kWhole, true, false},
        {"image 1 ends at the top of the address space", Headers({S0, 4096, S2}, all, {0, 0xFFFFF000, 0x8000}),
         kWhole - S1 + 4096, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto two = FindFileProblems(c.sections, c.fileSize, UpdateKind::kTwoSection);
        const auto single = FindFileProblems(c.sections, c.fileSize, UpdateKind::kSingleSection);
        // An empty list means sound. On a mismatch the first problem is printed, and the test for
        // empty keeps index 0 from being read when there is none.
        EXPECT_EQ(two.empty(), c.twoSectionSound) << (two.empty() ? "" : two[0]);
        EXPECT_EQ(single.empty(), c.singleSectionSound) << (single.empty() ? "" : single[0]);
    }
}

TEST(FindFileProblems, AgreesWithAFileReadFromDisk)
{
    const std::vector<uint8_t> whole = BuildFirmwareFile(ThreeSections());
    TempDir dir;
    const Loaded full = Load(dir, whole);
    EXPECT_TRUE(FindFileProblems(full.sections, full.size, UpdateKind::kTwoSection).empty());
    EXPECT_TRUE(FindFileProblems(full.sections, full.size, UpdateKind::kSingleSection).empty());

    // The byte removed is the last of image 2. The three headers still arrive whole, so only the
    // comparison with the file size can notice the loss.
    const Loaded cut = Load(dir, std::vector<uint8_t>(whole.begin(), whole.end() - 1));
    EXPECT_TRUE(FindFileProblems(cut.sections, cut.size, UpdateKind::kTwoSection).empty());
    EXPECT_FALSE(FindFileProblems(cut.sections, cut.size, UpdateKind::kSingleSection).empty());
}

void ExpectImage(const ImagePlan& got, const ImagePlan& want)
{
    // EXPECT lets all four fields be compared even when the first differs; the letter tells which
    // one failed.
    EXPECT_EQ(got.fileOffset, want.fileOffset) << "F";
    EXPECT_EQ(got.address, want.address) << "A";
    EXPECT_EQ(got.length, want.length) << "T";
    EXPECT_EQ(got.pages, want.pages) << "N";
}

TEST(PlanUpdate, TwoSectionLayouts)
{
    TempDir dir;
    const Loaded file = Load(dir, BuildFirmwareFile(ThreeSections()));
    // Image 1 is always flashed whole, from its first byte, at its load address.
    const ImagePlan image1{56 + 10000, 0x20000, 5000, 2};
    struct Case {
        uint32_t startOffset;
        ImagePlan image0;
    };
    // The start offset skips bytes of image 0 in the file but leaves its address at 0. Pages are
    // the remaining length divided by 4096, rounded up: from 1808 there remain 8192 bytes, two
    // pages, and from 1807 there remain 8193, three pages. An offset equal to the size is still
    // accepted and leaves nothing to flash.
    const Case cases[] = {
        {0, {28, 0, 10000, 3}},
        {2048, {28 + 2048, 0, 7952, 2}},
        {1808, {28 + 1808, 0, 8192, 2}}, // T a whole number of pages
        {1807, {28 + 1807, 0, 8193, 3}}, // one byte more takes one page more
        {9999, {28 + 9999, 0, 1, 1}},
        {10000, {28 + 10000, 0, 0, 0}}, // nothing of image 0 left to flash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startOffset);
        const UpdatePlan plan = PlanUpdate(file.sections, file.size, UpdateKind::kTwoSection, c.startOffset, 4096);
        EXPECT_EQ(plan.problem, "");
        ASSERT_EQ(plan.images.size(), 2u);
        ExpectImage(plan.images[0], c.image0);
        ExpectImage(plan.images[1], image1);
    }
}

TEST(PlanUpdate, SingleSectionLayouts)
{
    TempDir dir;
    const Loaded file = Load(dir, BuildFirmwareFile(ThreeSections()));
    // Image 2 begins at 15084, after three headers and the two images before it.
    constexpr uint32_t F2 = 84 + 10000 + 5000;
    struct Case {
        uint32_t startOffset;
        ImagePlan image2;
    };
    // Here the offset applies to image 2, whose address stays at its load address 0x8000. From
    // 4096 there remain 25904 bytes: six pages hold 24576, so a seventh is needed.
    const Case cases[] = {
        {0, {F2, 0x8000, 30000, 8}},
        {4096, {F2 + 4096, 0x8000, 25904, 7}},
        {20000, {F2 + 20000, 0x8000, 10000, 3}}, // past image 0's size: only image 2's counts
        {25904, {F2 + 25904, 0x8000, 4096, 1}},
        {30000, {F2 + 30000, 0x8000, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startOffset);
        const UpdatePlan plan = PlanUpdate(file.sections, file.size, UpdateKind::kSingleSection, c.startOffset, 4096);
        EXPECT_EQ(plan.problem, "");
        ASSERT_EQ(plan.images.size(), 1u);
        ExpectImage(plan.images[0], c.image2);
    }
}

TEST(PlanUpdate, EmptyImageOneHasNoPages)
{
    TempDir dir;
    auto sections = ThreeSections();
    // The builder then writes size 0, and header 2 follows header 1 directly.
    sections[1].image.clear();
    const Loaded file = Load(dir, BuildFirmwareFile(sections));
    const UpdatePlan plan = PlanUpdate(file.sections, file.size, UpdateKind::kTwoSection, 0, 4096);
    // The empty image keeps its place in the plan with no length and no pages, so index 1 still
    // means image 1.
    ASSERT_EQ(plan.images.size(), 2u);
    ExpectImage(plan.images[1], {56 + 10000, 0x20000, 0, 0});
}

TEST(PlanUpdate, Refusals)
{
    TempDir dir;
    const std::vector<uint8_t> whole = BuildFirmwareFile(ThreeSections());
    const Loaded file = Load(dir, whole);
    // Ends with the last byte of image 1, so both images of a two-section update are present but
    // header 2 is not.
    const Loaded twoOnly = Load(dir, std::vector<uint8_t>(whole.begin(), whole.begin() + 56 + 10000 + 5000));
    const Loaded empty = Load(dir, {});
    struct Case {
        const char* name;
        // A reference, so the loaded results above must outlive the table.
        const Loaded& file;
        UpdateKind kind;
        uint32_t startOffset;
        uint32_t eraseUnit;
        // File faults come before layout faults: an empty file with erase unit 0 has both and must
        // be reported as broken.
        bool brokenFile; // the file is at fault, not the controller's layout
    };
    // The erase unit must be exactly 4096; even 8192 is refused. The offset limit belongs to the
    // image it applies to: 20000 is refused here against the 10000 bytes of image 0, though a
    // single-section update accepts it against the 30000 of image 2.
    const Case cases[] = {
        {"erase unit 0", file, UpdateKind::kTwoSection, 0, 0, false},
        {"erase unit 0, single", file, UpdateKind::kSingleSection, 0, 0, false},
        {"erase unit 2048", file, UpdateKind::kTwoSection, 0, 2048, false},
        {"erase unit 4095", file, UpdateKind::kTwoSection, 0, 4095, false},
        {"erase unit 4097", file, UpdateKind::kSingleSection, 0, 4097, false},
        {"erase unit 8192", file, UpdateKind::kSingleSection, 0, 8192, false},
        {"erase unit 0xFFFFFFFF", file, UpdateKind::kTwoSection, 0, 0xFFFFFFFF, false},
        {"start offset one past image 0", file, UpdateKind::kTwoSection, 10001, 4096, false},
        {"start offset past image 0, within image 2", file, UpdateKind::kTwoSection, 20000, 4096, false},
        {"start offset one past image 2", file, UpdateKind::kSingleSection, 30001, 4096, false},
        {"start offset 0xFFFFFFFF", file, UpdateKind::kSingleSection, 0xFFFFFFFF, 4096, false},
        {"no section 2", twoOnly, UpdateKind::kSingleSection, 0, 4096, true},
        // Found by fuzz_firmware: a file the checks refuse was planned as a layout problem.
        {"empty file", empty, UpdateKind::kTwoSection, 0, 4096, true},
        {"empty file, erase unit 0", empty, UpdateKind::kSingleSection, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdatePlan plan = PlanUpdate(c.file.sections, c.file.size, c.kind, c.startOffset, c.eraseUnit);
        EXPECT_NE(plan.problem, "");
        // A refusal carries no images, not even the one that would have been fine by itself.
        EXPECT_TRUE(plan.images.empty());
        EXPECT_EQ(plan.brokenFile, c.brokenFile);
    }
}

TEST(FirmwareFile, ReadPaddedFillsPastTheEndWithFF)
{
    TempDir dir;
    const std::vector<uint8_t> bytes = PseudoRandomBytes(100, 7);
    FirmwareFile file;
    ASSERT_TRUE(file.Open(dir.Write("fw.dat", bytes)));
    EXPECT_EQ(file.Size(), 100u);

    struct Case {
        uint64_t offset;
        size_t fromFile; // the rest must be 0xFF
    };
    // Offset 90 leaves 10 bytes of the file and 10 of padding. The last row guards against a
    // 64-bit offset being cut to 32 bits: it would become 10 and return 20 bytes of the file
    // instead of padding.
    const Case cases[] = {{0, 20}, {80, 20}, {90, 10}, {99, 1}, {100, 0}, {5000, 0}, {k4GiB + 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Filled with zeros beforehand, so a padding byte that is not written cannot pass for
        // 0xFF.
        std::vector<uint8_t> buffer(20, 0x00);
        file.ReadPadded(c.offset, buffer.data(), buffer.size());
        for (size_t i = 0; i < buffer.size(); ++i) {
            // `bytes` is indexed only below fromFile, so the narrowing cast is not reached for
            // offsets beyond the file.
            const uint8_t want = i < c.fromFile ? bytes[static_cast<size_t>(c.offset) + i] : kPadByte;
            EXPECT_EQ(buffer[i], want) << "byte " << i;
        }
    }

    // The plain read stops short and leaves the rest of the buffer alone.
    std::vector<uint8_t> buffer(20, 0xAB);
    EXPECT_EQ(file.ReadAt(90, buffer.data(), buffer.size()), 10u);
    EXPECT_TRUE(std::equal(bytes.begin() + 90, bytes.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 10, buffer.end(), [](uint8_t b) { return b == 0xAB; }));
}

TEST(FirmwareFile, OpenTakesOnlyRegularFilesAndReplacesTheLastOne)
{
    TempDir dir;
    FirmwareFile file;
    ASSERT_TRUE(file.Open(dir.Write("a.dat", std::vector<uint8_t>(10, 1))));
    // Opened over a.dat without closing it first; the size of 30 shows that the new file has taken
    // its place.
    ASSERT_TRUE(file.Open(dir.Write("b.dat", std::vector<uint8_t>(30, 2))));
    EXPECT_EQ(file.Size(), 30u);

    EXPECT_FALSE(file.Open((dir.Path() / "missing.dat").string()));
    // A failed Open also gives up the file held before, so b.dat cannot be read by mistake
    // afterwards.
    EXPECT_FALSE(file.IsOpen());
    // A directory exists but is not a regular file, so it is refused like a missing path.
    EXPECT_FALSE(file.Open(dir.Path().string()));
    EXPECT_FALSE(file.IsOpen());

    // A closed file reads nothing, so every byte is padding.
    uint8_t buffer[4] = {};
    file.ReadPadded(0, buffer, sizeof buffer);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == kPadByte; }));
}

} // namespace
