/*
 * Checks how a 4096-byte page is cut into 69 chunks and how rewriting it goes over the link. The
 * first tests pin the cutting as plain arithmetic, with no controller involved. The others run
 * RewritePage against a simulated controller: erase first, then the chunks in order, comparing the
 * result, the frames received and the final flash.
 */
#include "protocol/BootSession.h"
#include "protocol/PageWrite.h"

#include "support/SimRig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Gives failure messages a word instead of a bare enum value. A value outside the enum falls
// through to the question mark.
const char* KindName(ChunkKind kind)
{
    switch (kind) {
    case ChunkKind::kHeadPacket: return "head";
    case ChunkKind::kStreamPiece: return "piece";
    case ChunkKind::kTailPacket: return "tail";
    }
    return "?";
}

TEST(PageChunks, EachChunkByNumber)
{
    struct Case {
        uint32_t n;
        ChunkKind kind;
        uint32_t index;
        uint32_t offset;
        uint32_t size;
    };
    // A piece starts at 47 + 60 * index: piece 65 at 3947, piece 66 at 4007. It ends at 4067,
    // where the 29 bytes of the tail take over. Chunk numbers run one ahead of piece indexes
    // because the head is chunk 0.
    const Case cases[] = {
        {0, ChunkKind::kHeadPacket, 0, 0, 47},
        {1, ChunkKind::kStreamPiece, 0, 47, 60},
        {2, ChunkKind::kStreamPiece, 1, 107, 60},
        {34, ChunkKind::kStreamPiece, 33, 2027, 60},
        {66, ChunkKind::kStreamPiece, 65, 3947, 60},
        {67, ChunkKind::kStreamPiece, 66, 4007, 60},
        {68, ChunkKind::kTailPacket, 0, 4067, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chunk " << c.n);
        const PageChunk chunk = PageChunkAt(c.n);
        EXPECT_STREQ(KindName(chunk.kind), KindName(c.kind));
        EXPECT_EQ(chunk.index, c.index);
        EXPECT_EQ(chunk.offset, c.offset);
        EXPECT_EQ(chunk.size, c.size);
    }
}

TEST(PageChunks, TileThePageInOrder)
{
    ASSERT_EQ(kPageChunkCount, 69u);
    uint32_t next = 0;
    uint32_t pieces = 0;
    for (uint32_t n = 0; n < kPageChunkCount; ++n) {
        const PageChunk chunk = PageChunkAt(n);
        EXPECT_EQ(chunk.offset, next) << n;
        if (chunk.kind == ChunkKind::kStreamPiece) {
            EXPECT_EQ(chunk.index, pieces++) << n;
        }
        next += chunk.size;
    }
    // 47 + 67 * 60 + 29 = 4096. Together with the offset check in the loop this rules out gaps and
    // overlaps.
    EXPECT_EQ(next, 4096u);
    EXPECT_EQ(pieces, 67u);
}

std::vector<uint8_t> Pattern(uint8_t seed)
{
    std::vector<uint8_t> bytes(4096);
    // i * 13 alone repeats every 256 bytes; i >> 7 adds 2 for each such block, so data taken 256
    // bytes too early or too late does not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 7));
    return bytes;
}

// What each fault does to one page: the result, and how many frames reached the
// controller (erase, head, 67 pieces, tail when nothing goes wrong).
TEST(RewritePage, OutcomeAndFramesPerFault)
{
    struct Case {
        const char* name;
        void (*fault)(SimRig&);
        PageWriteResult result;
        size_t frames;
        uint8_t lastCode; // wire byte 2 of the last frame received
    };
    // A refusal and a silence are treated differently. A refused piece is sent up to four times,
    // so three refusals give 70 + 3 frames and four give erase, head and four tries, 6 in all.
    // Silence ends the page at once as a lost link, and the lost piece is not among the frames
    // received. A refused erase or head is not repeated.
    const Case cases[] = {
        {"none", [](SimRig&) {}, PageWriteResult::kWritten, 70, 0x03},
        {"erase refused", [](SimRig& r) { r.controller.RefuseNext(0x04, 1); }, PageWriteResult::kEraseFailed, 1,
         0x04},
        {"head refused", [](SimRig& r) { r.controller.RefuseNext(0x03, 1); },
         PageWriteResult::kHeadNotAcknowledged, 2, 0x03},
        {"a piece refused three times: sent four times", [](SimRig& r) { r.controller.RefuseNext(0x0B, 3); },
         PageWriteResult::kWritten, 73, 0x03},
        {"a piece refused four times", [](SimRig& r) { r.controller.RefuseNext(0x0B, 4); },
         PageWriteResult::kPieceGivenUp, 6, 0x0B},
        {"a piece lost on the wire: silence", [](SimRig& r) { r.controller.LoseNextRequests(0x0B, 1); },
         PageWriteResult::kLinkLost, 2, 0x03},
        {"unplugged", [](SimRig& r) { r.backend.Unplug(SimRig::kPath); }, PageWriteResult::kLinkLost, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        const auto page = Pattern(0x31);
        c.fault(rig);
        EXPECT_EQ(RewritePage(rig.boot, page.data(), 0x3000, 0x5000), c.result);
        const auto frames = rig.Frames();
        ASSERT_EQ(frames.size(), c.frames);
        if (!frames.empty()) {
            EXPECT_EQ(frames.back().at(2), c.lastCode);
        }
    }
}

// Every chunk lands at its place: the head and tail packets at their addresses,
// the pieces by index after the head.
TEST(RewritePage, WireCarriesEachChunkAtItsPlace)
{
    SimRig rig;
    const auto page = Pattern(0x5C);
    ASSERT_EQ(RewritePage(rig.boot, page.data(), 0x7000, 0x9000), PageWriteResult::kWritten);
    const auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 70u);

    // at is a wire offset, report id included. The top byte is widened before the shift because a
    // promoted int could overflow into its sign bit.
    const auto le32 = [](const std::vector<uint8_t>& f, size_t at) {
        return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
    };
    const auto& head = frames[1];
    EXPECT_EQ(head[2], 0x03);
    EXPECT_EQ(head[6], 47);
    EXPECT_EQ(le32(head, 10), 0x9000u);
    EXPECT_EQ(le32(head, 14), 0x7000u);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 47, head.begin() + 18));

    for (uint32_t piece = 0; piece < 67; ++piece) {
        const auto& f = frames[2 + piece];
        SCOPED_TRACE(piece);
        EXPECT_EQ(f[2], 0x0B);
        EXPECT_EQ(f[3], piece);
        // The data follows the report id and four header bytes. Piece 66 must match page bytes
        // 4007 to 4066.
        EXPECT_TRUE(std::equal(page.begin() + 47 + piece * 60, page.begin() + 107 + piece * 60, f.begin() + 5));
    }

    const auto& tail = frames[69];
    EXPECT_EQ(tail[6], 29);
    EXPECT_EQ(le32(tail, 14), 0x7000u + 4067);
    EXPECT_TRUE(std::equal(page.begin() + 4067, page.end(), tail.begin() + 18));
    const auto flash = rig.controller.Flash();
    EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + 0x7000));
}

} // namespace
