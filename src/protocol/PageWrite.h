#pragma once

#include "protocol/BootFrame.h"

#include <cstdint>

class BootSession;

// A page goes to the boot loader as a checked packet that fills one frame, a run
// of stream pieces placed by their index after it, and a checked packet for the
// bytes that remain.
inline constexpr uint32_t kHeadPacketSize = kFrameMaxPayload;
inline constexpr uint32_t kStreamPieceCount = 67;
inline constexpr uint32_t kTailPacketOffset = kHeadPacketSize + kStreamPieceCount * kStreamPieceSize;
inline constexpr uint32_t kTailPacketSize = kPageSize - kTailPacketOffset;
inline constexpr uint32_t kPageChunkCount = kStreamPieceCount + 2;
static_assert(kTailPacketSize > 0 && kTailPacketSize <= kFrameMaxPayload, "the tail must fit one packet");

// How often an unacknowledged stream piece is sent again before the page is given up.
inline constexpr int kStreamResendLimit = 3;

enum class ChunkKind { kHeadPacket, kStreamPiece, kTailPacket };

struct PageChunk {
    ChunkKind kind = ChunkKind::kHeadPacket;
    uint32_t index = 0;  // a stream piece's index on the wire; 0 for the packets
    uint32_t offset = 0; // from the page's start, in the page and in flash alike
    uint32_t size = 0;
};

// The n-th of the kPageChunkCount chunks, in the order they are sent.
constexpr PageChunk PageChunkAt(uint32_t n)
{
    if (n == 0) return {ChunkKind::kHeadPacket, 0, 0, kHeadPacketSize};
    if (n <= kStreamPieceCount) {
        const uint32_t index = n - 1;
        return {ChunkKind::kStreamPiece, index, kHeadPacketSize + index * kStreamPieceSize, kStreamPieceSize};
    }
    return {ChunkKind::kTailPacket, 0, kTailPacketOffset, kTailPacketSize};
}

enum class PageWriteResult {
    kWritten,
    kEraseFailed,         // refused or unanswered: BootSession::EraseRefused tells which
    kHeadNotAcknowledged, // the rest of the page was not sent
    kPieceGivenUp,        // a stream piece stayed unacknowledged through every resend
    kTailNotAcknowledged,
    kLinkLost,            // the controller is gone or silent, or a stop was asked: nothing more is sent
};

// Erases the page at `address` and writes the kPageSize bytes of `page` into
// it; `total` is the image's length, which the packets carry.
PageWriteResult RewritePage(BootSession& boot, const uint8_t* page, uint32_t address, uint32_t total);
