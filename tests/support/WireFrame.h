#pragma once

#include <cstdint>
#include <vector>

// The tests' own reading of a report the controller received (report id first).
// The offsets are written out here, not taken from the code under test, so a
// field the program puts in the wrong place shows.
struct WireFrame {
    enum class Kind {
        kUnknown,        // not a frame the boot loader or the version request knows
        kStandard,       // 0x05, then the 16-byte header and the payload
        kStream,         // the compact frame of code 0x0B
        kVersionRequest, // 0x05 0x21
        kVersionRetry,   // 0x05 0x00 0x1D 0x01 0x00 0x00
    };
    Kind kind = Kind::kUnknown;
    int code = -1; // command code; 0x0B for a stream piece, 0x21 and 0x1D for the version's frames
    uint16_t params = 0;
    uint16_t dataLen = 0;
    uint16_t dataCrc = 0;
    uint32_t totalLen = 0;
    uint32_t address = 0;
    uint8_t index = 0; // stream piece
    uint8_t sum = 0;   // stream piece
    std::vector<uint8_t> payload; // data_len bytes (at most 47), or a piece's 60
    std::vector<uint8_t> padding; // a standard frame's bytes after its payload, up to byte 63
};

inline uint32_t WireLe(const std::vector<uint8_t>& wire, size_t at, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        const size_t index = at + static_cast<size_t>(i);
        value = (value << 8) | (index < wire.size() ? wire[index] : 0u);
    }
    return value;
}

inline WireFrame DecodeFrame(const std::vector<uint8_t>& wire)
{
    WireFrame frame;
    // wire[0] is the report id; the frame starts at wire[1].
    if (wire.size() < 4 || wire[1] != 0x05) return frame;
    if (wire[2] == 0x21) {
        frame.kind = WireFrame::Kind::kVersionRequest;
        frame.code = 0x21;
        return frame;
    }
    if (wire[2] == 0x00 && wire[3] == 0x1D) {
        frame.kind = WireFrame::Kind::kVersionRetry;
        frame.code = 0x1D;
        return frame;
    }
    if (wire[2] == 0x0B) {
        frame.kind = WireFrame::Kind::kStream;
        frame.code = 0x0B;
        frame.index = wire[3];
        frame.sum = wire.size() > 4 ? wire[4] : 0;
        for (size_t i = 5; i < wire.size() && i < 65; ++i) frame.payload.push_back(wire[i]);
        return frame;
    }
    frame.kind = WireFrame::Kind::kStandard;
    frame.code = static_cast<int>(WireLe(wire, 2, 2));
    frame.params = static_cast<uint16_t>(WireLe(wire, 4, 2));
    frame.dataLen = static_cast<uint16_t>(WireLe(wire, 6, 2));
    frame.dataCrc = static_cast<uint16_t>(WireLe(wire, 8, 2));
    frame.totalLen = WireLe(wire, 10, 4);
    frame.address = WireLe(wire, 14, 4);
    const size_t end = 18 + (frame.dataLen < 47 ? frame.dataLen : 47u);
    for (size_t i = 18; i < end && i < wire.size(); ++i) frame.payload.push_back(wire[i]);
    for (size_t i = end; i < wire.size() && i < 65; ++i) frame.padding.push_back(wire[i]);
    return frame;
}

inline std::vector<WireFrame> DecodeFrames(const std::vector<std::vector<uint8_t>>& wires)
{
    std::vector<WireFrame> frames;
    frames.reserve(wires.size());
    for (const auto& wire : wires) frames.push_back(DecodeFrame(wire));
    return frames;
}
