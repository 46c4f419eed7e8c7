/*
 * Lays firmware sections end to end, each an encoded header directly followed by its image, and
 * makes the repeatable images of the sample. Nothing pads or separates the sections, so a reader
 * finds the next header only through image_size.
 */
#include "samplefw/FirmwareBuilder.h"

std::vector<uint8_t> BuildFirmwareFile(const std::vector<FirmwareSection>& sections)
{
    std::vector<uint8_t> file;
    for (const FirmwareSection& section : sections) {
        // Works on a copy, so the caller's header keeps its own image_size and the file gets the
        // image's real length.
        zq_firmware_header header = section.header;
        header.image_size = static_cast<uint32_t>(section.image.size());
        uint8_t bytes[kSectionHeaderSize];
        header.Encode(bytes);
        file.insert(file.end(), bytes, bytes + kSectionHeaderSize);
        file.insert(file.end(), section.image.begin(), section.image.end());
    }
    return file;
}

std::vector<uint8_t> PseudoRandomBytes(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    // Shifts and XORs can never leave a zero state, so a seed of 0 would give only zero bytes.
    uint32_t x = seed != 0 ? seed : 0x9E3779B9;
    for (uint8_t& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x >> 7);
    }
    return bytes;
}

std::vector<FirmwareSection> SampleFirmwareSections()
{
    std::vector<FirmwareSection> sections(3);
    sections[0].header.version = 216;
    sections[0].header.pid = kGamepadType;
    sections[0].image = PseudoRandomBytes(40000, 0x0A11CE00);
    sections[1].header.version = 3;
    sections[1].header.load_addr = 0x20000;
    sections[1].header.pid = kGamepadType;
    sections[1].image = PseudoRandomBytes(20000, 0x0A11CE01);
    sections[2].header.version = 42;
    sections[2].header.load_addr = 0x8000;
    sections[2].header.pid = kGamepadType;
    sections[2].image = PseudoRandomBytes(30000, 0x0A11CE02);
    return sections;
}
