/*
 * Renders the platform's digest as text, two digits per byte, high half first: 0x0A becomes "0a".
 */
#include "base/Sha256.h"

std::string Sha256Hex(const uint8_t* data, size_t size)
{
    Sha256Digest digest{};
    if (!Sha256(data, size, digest)) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}
