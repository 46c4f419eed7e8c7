#pragma once

#include "protocol/BootFrame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint32_t kSectionHeaderSize = 28;
inline constexpr uint32_t kGamepadType = 0x7110;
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

// Anything larger is not a firmware file for this controller.
inline constexpr uint64_t kMaxFirmwareFileSize = 16 * 1024 * 1024;

// The firmware file as the update reads it: taken into memory once, when it is
// opened, so the bytes that were checked are the bytes that are written even if
// the file changes on disk meanwhile.
class FirmwareFile {
public:
    FirmwareFile() = default;
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    // Closes a file still open, then reads `path` whole. A FIFO, a device or a
    // folder is refused without blocking, and so is a file over the size limit.
    bool Open(const std::string& path);
    // The same for bytes already in memory (tests, fuzzing, the sample).
    bool OpenBytes(std::vector<uint8_t> bytes);
    void Close();
    bool IsOpen() const { return m_open; }
    uint64_t Size() const { return m_bytes.size(); }
    // Why the last Open failed, for a message; empty after a success.
    const std::string& Error() const { return m_error; }
    // The last Open failed because of what the path is, not because it could not be read.
    bool Refused() const { return m_refused; }

    // Copies up to `count` bytes at `offset`; returns how many there were. Bytes
    // of the buffer past those are left as they were.
    size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t count) const;
    // Copies exactly `count` bytes at `offset`, padding what lies past the end of
    // the file with kPadByte, so a checksum and the frames sent agree.
    void ReadPadded(uint64_t offset, uint8_t* buffer, size_t count) const;

private:
    bool m_open = false;
    bool m_refused = false;
    std::vector<uint8_t> m_bytes;
    std::string m_error;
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
    bool brokenFile = false; // the problem lies in the file, not in the controller's layout
};
UpdatePlan PlanUpdate(const SectionHeaders& sections, uint64_t fileSize, UpdateKind kind, uint32_t startOffset,
                      uint32_t eraseUnitSize);

// Reads headers `from`..2 as the update does, each after the image before it;
// the ones after a missing header count as missing too.
void ReadSectionHeaders(const FirmwareFile& file, SectionHeaders& sections, int from = 0);

// What the confirmation box asks about: "firmware V216.3", "firmware V42 beta3"
// (the beta of section 0 names a two-section pair).
std::string ConfirmationText(const SectionHeaders& sections, UpdateKind kind);
