#include "update/FirmwareFile.h"

#include "base/Bytes.h"
#include "base/SystemFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

zq_firmware_header zq_firmware_header::Parse(const uint8_t bytes[kSectionHeaderSize])
{
    zq_firmware_header header;
    header.version = GetLe32(bytes);
    header.load_addr = GetLe32(bytes + 4);
    header.image_size = GetLe32(bytes + 8);
    header.pid = GetLe32(bytes + 12);
    for (size_t i = 0; i < header.reserved.size(); ++i) header.reserved[i] = GetLe32(bytes + 16 + 4 * i);
    return header;
}

void zq_firmware_header::Encode(uint8_t bytes[kSectionHeaderSize]) const
{
    PutLe32(bytes, version);
    PutLe32(bytes + 4, load_addr);
    PutLe32(bytes + 8, image_size);
    PutLe32(bytes + 12, pid);
    for (size_t i = 0; i < reserved.size(); ++i) PutLe32(bytes + 16 + 4 * i, reserved[i]);
}

namespace {

constexpr const char* kTooLarge = "it is larger than 16 MiB, so it is not a firmware file for this controller";
constexpr size_t kShrinkSlack = 4096;

} // namespace

bool FirmwareFile::Open(const std::string& path)
{
    Close();
    const auto fail = [this](std::string reason, bool refused) {
        m_bytes.clear();
        m_error = std::move(reason);
        m_refused = refused;
        return false;
    };
    const int fd = OpenFileForRead(path);
    if (fd < 0) return errno == kNotRegularFile ? fail("it is not a regular file", true) : fail(FileErrorText(errno), false);
    struct FdCloser {
        int fd;
        ~FdCloser() { CloseFile(fd); }
    } closer{fd};
    uint64_t size = 0;
    if (!FileSizeOf(fd, size)) return fail(FileErrorText(errno), false);
    if (size > kMaxFirmwareFileSize) return fail(kTooLarge, true);

    // One byte more than the limit tells a file that grew since its size was taken.
    m_bytes.resize(static_cast<size_t>(size) + 1);
    size_t done = 0;
    for (;;) {
        if (done == m_bytes.size()) {
            if (done > kMaxFirmwareFileSize) return fail(kTooLarge, true);
            m_bytes.resize(std::min<size_t>(done * 2, kMaxFirmwareFileSize + 1));
        }
        const long long n = ReadFileAt(fd, m_bytes.data() + done, m_bytes.size() - done, done);
        if (n < 0) return fail(FileErrorText(errno), false);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    m_bytes.resize(done);
    // Only a file that shrank while it was read leaves room worth giving back: the
    // usual one byte is not worth a copy of the whole file.
    if (m_bytes.capacity() - done > kShrinkSlack) m_bytes.shrink_to_fit();
    m_open = true;
    return true;
}

bool FirmwareFile::OpenBytes(std::vector<uint8_t> bytes)
{
    Close();
    if (bytes.size() > kMaxFirmwareFileSize) {
        m_error = kTooLarge;
        m_refused = true;
        return false;
    }
    m_bytes = std::move(bytes);
    m_open = true;
    return true;
}

void FirmwareFile::Close()
{
    m_open = false;
    m_refused = false;
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_error.clear();
}

size_t FirmwareFile::ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const
{
    if (!m_open || offset >= m_bytes.size()) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, m_bytes.size() - offset));
    std::memcpy(buffer, m_bytes.data() + offset, n);
    return n;
}

void FirmwareFile::ReadPadded(uint64_t offset, uint8_t* buffer, size_t count) const
{
    const size_t got = ReadAt(offset, buffer, count);
    std::fill(buffer + got, buffer + count, kPadByte);
}

void ReadSectionHeaders(const FirmwareFile& file, SectionHeaders& sections, int from)
{
    uint64_t offset = 0;
    bool missing = false;
    for (size_t i = 0; i < sections.headers.size(); ++i) {
        if (static_cast<int>(i) < from) {
            missing = missing || !sections.Complete(static_cast<int>(i));
        } else if (missing) {
            sections.bytesRead[i] = 0;
        } else {
            uint8_t bytes[kSectionHeaderSize] = {};
            sections.bytesRead[i] = file.ReadAt(offset, bytes, kSectionHeaderSize);
            missing = sections.bytesRead[i] != kSectionHeaderSize;
            if (!missing) sections.headers[i] = zq_firmware_header::Parse(bytes);
        }
        offset += kSectionHeaderSize + uint64_t{sections.headers[i].image_size};
    }
}

namespace {

constexpr uint64_t kAddressSpace = uint64_t{1} << 32;

// File offsets of header i, computed wide so no size can wrap them.
uint64_t HeaderOffset(const SectionHeaders& s, int index)
{
    uint64_t offset = 0;
    for (int i = 0; i < index; ++i) offset += kSectionHeaderSize + uint64_t{s.headers[static_cast<size_t>(i)].image_size};
    return offset;
}

void CheckSection(const SectionHeaders& s, uint64_t fileSize, int index, bool imageNeeded,
                  std::vector<std::string>& problems)
{
    const std::string name = "section " + std::to_string(index);
    if (!s.Complete(index)) {
        problems.push_back("the header of " + name + " is missing or cut short (" +
                           std::to_string(s.bytesRead[static_cast<size_t>(index)]) + " of 28 bytes)");
        return;
    }
    if (!imageNeeded) return;
    const uint64_t imageStart = HeaderOffset(s, index) + kSectionHeaderSize;
    const uint64_t imageEnd = imageStart + s.headers[static_cast<size_t>(index)].image_size;
    if (imageEnd > fileSize) {
        problems.push_back("the image of " + name + " runs past the end of the file (" + std::to_string(imageEnd) +
                           " > " + std::to_string(fileSize) + " bytes)");
    }
    if (imageEnd > kAddressSpace) problems.push_back("the file offsets of " + name + " overflow 32 bits");
    if (index > 0) {
        const zq_firmware_header& h = s.headers[static_cast<size_t>(index)];
        const uint64_t pages = (uint64_t{h.image_size} + kPageSize - 1) / kPageSize;
        if (uint64_t{h.load_addr} + pages * kPageSize > kAddressSpace) {
            problems.push_back("the image of " + name + " runs past the end of the 32-bit address space");
        }
    }
}

} // namespace

std::vector<std::string> FindFileProblems(const SectionHeaders& sections, uint64_t fileSize, UpdateKind kind)
{
    std::vector<std::string> problems;
    CheckSection(sections, fileSize, 0, kind == UpdateKind::kTwoSection, problems);
    if (!problems.empty()) return problems;
    // Every update computes its offsets from section 1's header.
    CheckSection(sections, fileSize, 1, kind == UpdateKind::kTwoSection, problems);
    if (!problems.empty() || kind == UpdateKind::kTwoSection) return problems;
    CheckSection(sections, fileSize, 2, true, problems);
    return problems;
}

UpdatePlan PlanUpdate(const SectionHeaders& sections, uint64_t fileSize, UpdateKind kind, uint32_t startOffset,
                      uint32_t eraseUnitSize)
{
    UpdatePlan plan;
    const std::vector<std::string> problems = FindFileProblems(sections, fileSize, kind);
    if (!problems.empty()) {
        plan.problem = problems.front();
        plan.brokenFile = true;
        return plan;
    }
    // The writing loops step by the erase unit while pages are written and
    // verified as 4096 bytes; any other unit would leave bytes unwritten.
    if (eraseUnitSize != kPageSize) {
        plan.problem = "the controller's erase unit is " + std::to_string(eraseUnitSize) + " bytes, not 4096";
        return plan;
    }
    const auto pagesOf = [](uint32_t length) { return static_cast<uint32_t>((uint64_t{length} + kPageSize - 1) / kPageSize); };
    const int first = kind == UpdateKind::kTwoSection ? 0 : 2;
    const zq_firmware_header& head = sections.headers[static_cast<size_t>(first)];
    if (startOffset > head.image_size) {
        plan.problem = "the controller's start offset " + std::to_string(startOffset) + " lies past the end of image " +
                       std::to_string(first) + " (" + std::to_string(head.image_size) + " bytes)";
        return plan;
    }
    ImagePlan image;
    image.fileOffset = static_cast<uint32_t>(HeaderOffset(sections, first) + kSectionHeaderSize + startOffset);
    image.address = first == 0 ? 0 : head.load_addr;
    image.length = head.image_size - startOffset;
    image.pages = pagesOf(image.length);
    plan.images.push_back(image);
    if (kind == UpdateKind::kTwoSection) {
        const zq_firmware_header& second = sections.headers[1];
        ImagePlan image1;
        image1.fileOffset = static_cast<uint32_t>(HeaderOffset(sections, 1) + kSectionHeaderSize);
        image1.address = second.load_addr;
        image1.length = second.image_size;
        image1.pages = pagesOf(second.image_size);
        plan.images.push_back(image1);
        // Pages are erased whole: an image sharing a page with the other would
        // erase what the other wrote. Image 0 starts at address 0.
        const uint64_t firstPageOf1 = image1.address / kPageSize;
        if (image1.pages > 0 && image.pages > 0 && firstPageOf1 < image.pages) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the image of section 1 at 0x%08X shares flash pages with image 0 (0x00000000-0x%08llX)",
                          image1.address, static_cast<unsigned long long>(uint64_t{image.pages} * kPageSize - 1));
            plan.problem = text;
            plan.brokenFile = true;
            plan.images.clear();
        }
    }
    return plan;
}

std::string ConfirmationText(const SectionHeaders& sections, UpdateKind kind)
{
    char text[96];
    if (kind == UpdateKind::kTwoSection) {
        const uint32_t beta = sections.headers[0].version >> 16;
        const unsigned v0 = sections.headers[0].version & 0xFFFF;
        const unsigned v1 = sections.headers[1].version & 0xFFFF;
        if (beta != 0) {
            std::snprintf(text, sizeof text, "firmware V%d.%d beta%x", v0, v1, beta);
        } else {
            std::snprintf(text, sizeof text, "firmware V%d.%d", v0, v1);
        }
    } else {
        const uint32_t beta = sections.headers[2].version >> 16;
        const unsigned v2 = sections.headers[2].version & 0xFFFF;
        if (beta != 0) {
            std::snprintf(text, sizeof text, "firmware V%d beta%x", v2, beta);
        } else {
            std::snprintf(text, sizeof text, "firmware V%d", v2);
        }
    }
    return text;
}
