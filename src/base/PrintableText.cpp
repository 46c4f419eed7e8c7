/*
 * Walks text one UTF-8 sequence at a time: SequenceLength validates and decodes, then Printable
 * copies the sequence, writes a short escape, or hands its bytes to Escape. A byte that starts no
 * valid sequence is escaped alone and the walk resumes at the next byte, so one bad byte cannot
 * swallow the good text after it.
 */
#include "base/PrintableText.h"

#include <cstdint>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at `at`, 0 when there is none.
size_t SequenceLength(std::string_view text, size_t at, uint32_t& codePoint)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    size_t length = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    // C0 and C1 could only start overlong forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (byte(at + i) & 0x3Fu);
    }
    // The minimum catches overlong forms: E0 80 AF decodes to 0x2F, below 0x800, and is refused.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

void Escape(std::string& out, uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

} // namespace

std::string Printable(std::string_view text, LineEnds lineEnds)
{
    if (lineEnds == LineEnds::kKeepTrailing) {
        // Only the final run of line ends is spared: "a\nb\r\n" keeps its closing CR LF, while the
        // inner line feed becomes a visible \n.
        const size_t body = text.find_last_not_of("\r\n") + 1; // npos + 1 is 0: nothing but line ends
        return Printable(text.substr(0, body), LineEnds::kEscape) + std::string(text.substr(body));
    }
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = SequenceLength(text, at, codePoint);
        if (length == 0) {
            Escape(out, static_cast<uint8_t>(text[at++]));
            continue;
        }
        const bool lineEnd = codePoint == '\n' || codePoint == '\r';
        if (lineEnd && lineEnds == LineEnds::kKeep) {
            out += text[at++];
        } else if (codePoint == '\n') {
            out += "\\n";
            ++at;
        } else if (codePoint == '\r') {
            out += "\\r";
            ++at;
        } else if (codePoint == '\t') {
            out += "\\t";
            ++at;
        } else if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F)) {
            // C1 controls take two bytes: U+009B is stored as C2 9B and comes out as \xC2\x9B.
            for (size_t i = 0; i < length; ++i) Escape(out, static_cast<uint8_t>(text[at + i]));
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}
