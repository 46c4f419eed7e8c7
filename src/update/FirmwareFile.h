#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kSectionHeaderSize = 28;
inline constexpr uint32_t kGamepadType = 0x7110;
inline constexpr uint32_t kPageSize = 4096;
// What bytes past the end of the file read as: erased flash.
inline constexpr uint8_t kPadByte = 0xFF;

// One section header of a firmware file.
struct zq_firmware_header {
    uint32_t version = 0; // bits 0-15 the version number, 16-31 the beta number
    uint32_t load_addr = 0;
    uint32_t image_size = 0;
    uint32_t pid = 0;
    std::array<uint32_t, 3> reserved{};

    static zq_firmware_header Parse(const uint8_t bytes[kSectionHeaderSize]);
    void Encode(uint8_t bytes[kSectionHeaderSize]) const;
};

// The firmware file as the update reads it: seek and read, a page at a time.
class FirmwareFile {
public:
    FirmwareFile() = default;
    ~FirmwareFile();
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    // Closes a file still open, then opens `path` for reading.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Size() const;

    // Reads up to `count` bytes at `offset`; returns how many arrived. Bytes of
    // the buffer past those are left as they were.
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const;
    // Reads exactly `count` bytes at `offset`, padding what lies past the end of
    // the file with kPadByte, so a checksum and the frames sent agree.
    void ReadPadded(uint64_t offset, uint8_t* buffer, size_t count) const;

private:
    int m_fd = -1;
};

enum class UpdateKind { kTwoSection, kSingleSection };

// Where one image lies in the file and on the controller.
struct ImagePlan {
    uint32_t fileOffset = 0; // F: first byte flashed
    uint32_t address = 0;    // A: controller address of the first page
    uint32_t length = 0;     // T: bytes to flash
    uint32_t pages = 0;      // N
};

// The section headers as read, with how many bytes of each arrived.
struct SectionHeaders {
    std::array<zq_firmware_header, 3> headers{};
    std::array<size_t, 3> bytesRead{};

    bool Complete(int index) const { return bytesRead[static_cast<size_t>(index)] == kSectionHeaderSize; }
};

// Structural problems of a file for one kind of update; empty when sound.
// Everything is checked against the file's size before a byte reaches the controller.
std::vector<std::string> FindFileProblems(const SectionHeaders& sections, uint64_t fileSize, UpdateKind kind);

// The images an update writes, for the layout the controller reported. Fails
// (empty result, problem set) when the layout cannot be honoured.
struct UpdatePlan {
    std::vector<ImagePlan> images; // image 0 and 1, or image 2
    std::string problem;
};
UpdatePlan PlanUpdate(const SectionHeaders& sections, uint64_t fileSize, UpdateKind kind, uint32_t startOffset,
                      uint32_t eraseUnitSize);

// Reads headers `from`..2 as the update does, each after the image before it;
// the ones after a missing header count as missing too.
void ReadSectionHeaders(const FirmwareFile& file, SectionHeaders& sections, int from = 0);
