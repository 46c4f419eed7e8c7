/*
 * Erases one flash page and refills it through BootSession, sending chunks in the order
 * PageChunkAt gives. A failed erase or packet ends the page at once, while a failed stream piece
 * is sent again a limited number of times. After a failure the session's link state is consulted
 * first, so a lost link or a stop is not reported as a fault of the page.
 */
#include "protocol/PageWrite.h"

#include "protocol/BootSession.h"
#include "protocol/Checksum.h"

namespace {

bool LinkLost(const BootSession& boot)
{
    return boot.LinkState() != BootSession::Link::kOk;
}

PageWriteResult Unless(const BootSession& boot, PageWriteResult result)
{
    return LinkLost(boot) ? PageWriteResult::kLinkLost : result;
}

} // namespace

PageWriteResult RewritePage(BootSession& boot, const uint8_t* page, uint32_t address, uint32_t total)
{
    if (!boot.BootEraseFlash(address, kPageSize)) return Unless(boot, PageWriteResult::kEraseFailed);
    // Counts failures of the current piece only. With a limit of 3, a piece is sent at most 4
    // times: the fourth failure makes this 4 and gives the page up.
    int resends = 0;
    for (uint32_t n = 0; n < kPageChunkCount;) {
        const PageChunk chunk = PageChunkAt(n);
        const uint8_t* data = page + chunk.offset;
        switch (chunk.kind) {
        case ChunkKind::kHeadPacket:
            if (!boot.BootWritePacket(data, address + chunk.offset, chunk.size, total)) {
                return Unless(boot, PageWriteResult::kHeadNotAcknowledged);
            }
            break;
        case ChunkKind::kStreamPiece:
            if (!boot.BootWriteStream(data, chunk.index, Sum8(data, chunk.size))) {
                if (LinkLost(boot)) return PageWriteResult::kLinkLost;
                if (++resends > kStreamResendLimit) return PageWriteResult::kPieceGivenUp;
                // Skips the ++n below, so PageChunkAt yields this piece again.
                continue; // the same piece again
            }
            resends = 0;
            break;
        case ChunkKind::kTailPacket:
            if (!boot.BootWritePacket(data, address + chunk.offset, chunk.size, total)) {
                return Unless(boot, PageWriteResult::kTailNotAcknowledged);
            }
            break;
        }
        ++n;
    }
    return PageWriteResult::kWritten;
}
