#pragma once

#include "base/Clock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace sim {

// What the boot loader reports in its flash information record, and how much flash it has.
struct FlashLayout {
    uint32_t startOffset = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t eraseUnitSize = 4096;
    uint32_t flashSize = 256 * 1024;
};

using Report = std::array<uint8_t, 64>;

// Error status the boot loader puts in a reply's cmd field when it refuses a frame.
inline constexpr uint16_t kRefusedStatus = 0x0001;

// Plays a controller in its boot loader against an in-memory flash. Flash
// behaves like NOR: erase sets bytes to 0xFF and a write can only clear bits,
// so a page written without its erase comes out wrong, as on the real part.
// Every report it receives is recorded, and it misbehaves on request.
class SimController {
public:
    SimController(Clock& clock, FlashLayout layout = {});

    // Transport side: one output report (report id first) in, input reports out.
    // Deliver waits on the clock at most timeoutMs; 64 bytes or 0 on time-out.
    void Receive(const uint8_t* report, size_t length);
    int Deliver(uint8_t* out, size_t length, uint32_t timeoutMs);

    // Called after a restart's acknowledgement has gone out; the backend uses
    // it to take the device off the bus and bring it back.
    std::function<void()> m_onRestart;

    // --- State for tests ---
    std::vector<std::vector<uint8_t>> Frames() const; // wire bytes of every report received
    std::vector<uint64_t> FrameTimesMs() const;       // the clock's time as each of them came in
    void ClearFrames();
    // Frames refused for what they carried (a field out of place, a wrong checksum),
    // not for a fault asked for: a correct program never sends one.
    int MalformedCount() const;
    std::vector<uint8_t> Flash() const;
    void LoadFlash(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> ImageInfo() const; // payload of the last image information record
    int RestartCount() const;
    size_t PendingReplies() const;
    FlashLayout Layout() const;

    // --- Behaviour ---
    void SetVersionReply(const Report& reply);

    // --- Faults ---
    void DropNextReplies(int count);      // replies that never come
    void DropRepliesTo(uint8_t code, int count); // the next `count` replies to one command never come
    void GarbleNextReplies(int count);    // byte 1 not 0x05: not a boot-loader reply at all
    // The next `count` replies arrive cut to their first `bytes` bytes, as a short input report.
    void ShortenNextReplies(int count, size_t bytes);
    void MisdirectNextReplies(int count); // header answers another command
    void MisaddressNextReplies(int count); // checksum replies echo another address
    // A stale acknowledgement of `code`, sent ahead of the reply to the next frame:
    // a reply that was still on its way when the next command went out.
    void QueueLeftoverReply(uint8_t code);
    void SendBeforeNextReply(const Report& report); // any report, the same way
    void DuplicateRepliesTo(uint8_t code, int count); // answered twice: the copy is left over for the next command
    void QueueRawReport(const Report& report); // any input report, as the device would send it
    // Reports that answer nothing asked, of the kinds a version reply can be mistaken for.
    enum class Stray {
        kUnknown,     // content of no known layout, its byte 7 naming the other layout
        kUnknownCode, // laid out as a boot-loader reply, to a code the boot loader does not have
        kGarbledAck,  // a write acknowledgement whose frame id was garbled on the way
        kOtherLayout, // this controller's version reply, laid out in the other layout
    };
    Report MakeStray(Stray kind) const;
    // `reply`'s version laid out in the other layout: what a controller of the other kind would answer.
    static Report OtherLayout(const Report& reply);
    // One stray report, sent ahead of the reply to the report numbered `report`
    // (0 = the next one received from now).
    void SendStrayBefore(uint64_t report, Stray kind);
    // `count` strays alike, one ahead of each reply to the reports numbered from `report` on.
    void SendStraysBefore(uint64_t report, int count, Stray kind);
    // `report`, sent unasked every `everyMs` from now on for the whole session, as
    // a device busy in its application sends its input; 0 stops it.
    void StreamReports(const Report& report, uint32_t everyMs);
    // Each version reply, drawn from `seed`, is either this controller's or its
    // version in the other layout, at even odds.
    void DisagreeAtRandom(uint64_t seed);
    void SetEraseDelayMs(uint32_t ms);    // the erase acknowledgement comes this late
    // Replies to the queries (flash information, save-head, page checksum, image
    // information, and the version: code 0x21 for its request and retries; `code`
    // alone when not 0) come this late, as on a loaded host, a hub or a VM.
    void SetQueryDelayMs(uint32_t ms, uint8_t code = 0);
    // Every reply takes this long to be made and sent, as a USB round trip does
    // (the benchmark's latency model; 0, the default, answers at once).
    void SetReplyLatencyMs(uint32_t ms);
    uint64_t RepliesMade() const;         // replies made so far, lost or tampered ones included
    void StallAfterFrames(int frames);    // answers this many more frames, then nothing
    void SetWritesStick(bool stick);      // false: writes are acknowledged but change nothing
    void SetAckSaveHead(bool ack);        // false: the save-head command goes unanswered
    // The next `count` frames of command `code` are refused with an error status
    // and not carried out (code 0x0B: stream pieces).
    void RefuseNext(uint8_t code, int count);
    // The next `count` requests of command `code` (0: any) are lost on the wire:
    // neither recorded nor carried out nor answered.
    void LoseNextRequests(uint8_t code, int count);
    void SetAnswerVersion(bool answer);   // false: version requests and retries go unanswered
    // At most `limit` version requests in a row (0: no limit) answered by one
    // report sent ahead of a reply that never came; the next such report is held back.
    void LimitLoneStrays(int limit);
    // Runs `action` just before the report numbered `report` (0 = the next one
    // received from now) is taken in, so a fault can strike mid-update. The action
    // may call this controller and its bus.
    void AtReport(uint64_t report, std::function<void()> action);
    // Runs `action` once, just before the next frame of command `code` is taken in.
    void BeforeFrameOf(uint8_t code, std::function<void()> action);

    // Acknowledgements lost on their way back: the frame is carried out, its reply
    // never comes. By report number (0 = the next one received from now), or the
    // next `count` frames of `code` at flash `address` (a stream piece's address is
    // where it lands).
    void LoseAckOfReport(uint64_t report);
    void LoseAcksOf(uint8_t code, uint32_t address, int count);
    // The next `count` frames of `code` at `address` are refused with an error
    // status and not carried out.
    void RefuseAt(uint8_t code, uint32_t address, int count);

    // What one read does with the report it would take, decided read by read
    // (the fuzzer's hold on the link): take it, lose it, hold it back, or take
    // other bytes in its place, sent unasked when no report waits.
    struct ReadTamper {
        enum class Kind { kDeliver, kDrop, kDelay, kReplace };
        Kind kind = Kind::kDeliver;
        uint32_t delayMs = 0; // kDelay
        Report bytes{};       // kReplace
        size_t length = 64;   // kReplace: how many of `bytes` the report carries
    };
    // Asked once at the start of every read; it must not call this controller.
    void SetReadTamper(std::function<ReadTamper()> tamper);

private:
    struct Pending {
        uint64_t readyAt = 0;
        Report bytes{};
        size_t length = 64; // a short input report carries fewer
    };

    void HandleFrame(const uint8_t* frame, size_t length, std::vector<Pending>& out);
    void HandleStream(const uint8_t* frame, std::vector<Pending>& out);
    Pending MakeReply(uint16_t code, uint32_t address, const uint8_t* payload, uint32_t payloadLength,
                      uint16_t status = 0) const;
    void Program(uint32_t address, const uint8_t* data, uint32_t length);
    void Enqueue(Pending reply);
    // Streamed reports due by now join the queue in their time's place. Caller holds m_mutex.
    void QueueStreamed(uint64_t now);
    void ApplyTamper(const ReadTamper& tamper);
    bool LoseAck(uint64_t number);

    struct Handled {
        uint16_t code = 0;
        uint32_t address = 0;
    };
    // A fault that strikes the next `count` frames of one code at one address.
    struct Targeted {
        uint16_t code = 0;
        uint32_t address = 0;
        int count = 0;
    };
    static bool Strike(std::vector<Targeted>& faults, const Handled& frame);

    Clock& m_clock;
    mutable std::mutex m_mutex;
    FlashLayout m_layout;
    std::vector<uint8_t> m_flash;
    std::deque<Pending> m_replies;
    std::vector<Report> m_beforeNext;
    std::vector<std::vector<uint8_t>> m_frames;
    std::vector<uint64_t> m_frameTimes;
    Report m_versionReply{};
    std::vector<uint8_t> m_imageInfo;
    uint32_t m_streamBase = 0;
    uint32_t m_areaAddress = 0; // page and total_len of the last checksum request
    uint32_t m_areaLength = 0;
    uint32_t m_pageAddress = 0; // address and total_len of the last opening packet
    uint32_t m_pageTotal = 0;
    int m_malformed = 0;
    Handled m_handled;
    std::set<uint64_t> m_lostAckFrames;
    std::vector<Targeted> m_ackLosses;
    std::vector<Targeted> m_refusalsAt;
    std::vector<std::pair<uint8_t, std::function<void()>>> m_beforeCode;
    bool m_ackSaveHead = true;
    bool m_writesStick = true;
    bool m_restartPending = false;
    int m_restarts = 0;
    int m_drop = 0;
    uint8_t m_dropCode = 0;
    int m_dropCodeCount = 0;
    uint8_t m_duplicateCode = 0;
    int m_duplicateCount = 0;
    int m_garble = 0;
    int m_shorten = 0;
    size_t m_shortLength = 0;
    int m_misdirect = 0;
    int m_misaddress = 0;
    int m_stallAfter = -1;
    uint64_t m_received = 0; // reports taken in, lost ones included
    std::vector<std::pair<uint64_t, std::function<void()>>> m_scheduled;
    uint8_t m_refuseCode = 0;
    int m_refuseCount = 0;
    uint8_t m_loseCode = 0;
    int m_loseCount = 0;
    bool m_answerVersion = true;
    int m_loneStrayLimit = 0;
    int m_loneStrays = 0;
    uint32_t m_eraseDelayMs = 0;
    uint32_t m_queryDelayMs = 0;
    uint8_t m_queryDelayCode = 0;
    uint32_t m_replyLatencyMs = 0;
    uint64_t m_repliesMade = 0;
    std::function<ReadTamper()> m_readTamper;
    Report m_streamed{};
    uint32_t m_streamEveryMs = 0;
    uint64_t m_streamNextAt = 0;
    bool m_disagree = false;
    uint64_t m_disagreeState = 0;
};

} // namespace sim
