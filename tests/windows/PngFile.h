#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes 8-bit RGB pixels (rows top to bottom) as a PNG, uncompressed inside
// its zlib stream: no library needed, and any viewer reads it.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);
