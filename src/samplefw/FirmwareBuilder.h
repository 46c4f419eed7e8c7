#pragma once

#include "update/FirmwareFile.h"

#include <cstdint>
#include <vector>

// Writing firmware files: for the bundled sample and for test fixtures.
struct FirmwareSection {
    zq_firmware_header header; // image_size is taken from `image`
    std::vector<uint8_t> image;
};

std::vector<uint8_t> BuildFirmwareFile(const std::vector<FirmwareSection>& sections);

// The bundled sample: three sections, for both kinds of update, with images that
// end off a page boundary, the last one at the end of the file. Always the same bytes.
std::vector<FirmwareSection> SampleFirmwareSections();

// Deterministic filler bytes.
std::vector<uint8_t> PseudoRandomBytes(size_t count, uint32_t seed);
