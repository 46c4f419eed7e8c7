#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 of `size` bytes from the system's own crypto library; false when
// that library could not give it.
bool Sha256(const uint8_t* data, size_t size, Sha256Digest& digest);

// The same as 64 lower-case hex digits; empty when it could not be had.
std::string Sha256Hex(const uint8_t* data, size_t size);
