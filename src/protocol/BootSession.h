#pragma once

#include "base/Clock.h"
#include "hid/Hid.h"
#include "protocol/BootFrame.h"

#include <atomic>
#include <cstdint>
#include <functional>

// The boot-loader commands of an update, spoken over CHid. One command at a
// time: each sends one frame and reads until a matching reply or its budget ends.
class BootSession {
public:
    // Reads any command but the erase makes before it gives up: a loaded host, a
    // hub, Wine or a VM can hold a reply back well past one read's time-out.
    static constexpr int kWriteReadBudget = 20;
    // What the user meets: a controller that answers no command for 4 s (20 reads
    // of the open device's 200 ms) is silent, and the update ends.
    static constexpr uint32_t kSilenceBoundMs = kWriteReadBudget * kOpenReadTimeoutMs;
    // An erase may keep the boot loader silent for several read time-outs.
    static constexpr int kEraseReadBudget = 50;
    // What the user meets: an erase is waited for up to 10 s (50 reads of 200 ms).
    static constexpr uint32_t kEraseBoundMs = kEraseReadBudget * kOpenReadTimeoutMs;
    // The user documentation gives these figures in seconds.
    static_assert(kSilenceBoundMs == 4000 && kEraseBoundMs == 10000, "the documented bounds changed");
    static constexpr uint32_t kResetDelayMs = 2000;

    // Reports dropped before a command at most; a controller that keeps sending
    // more than this is not one the session can talk to anyway.
    static constexpr int kStaleDropLimit = 64;

    BootSession(CHid& hid, Clock& clock) : m_hid(hid), m_clock(clock) {}

    // What the controller's side of the link has shown since the last ResetLink,
    // or that we stopped using it. Sticky: once gone, silent or stopped, every
    // later command only confirms it.
    enum class Link {
        kOk,
        kSilent,  // nothing received for a command's whole read budget
        kGone,    // a read or write failed: unplugged, or the handle is dead
        kStopped, // a stop was asked: commands after it are not sent
    };
    Link LinkState() const { return m_link; }
    void ResetLink();

    // A stop, asked from any thread (a window closing, a signal): the command
    // under way ends as usual, and every later one returns failure unsent, so
    // the stop lands on a command boundary. It is never taken back.
    void RequestStop() { m_stopRequested = true; }
    // Asked before each command as well: true once is a RequestStop.
    void SetStopSource(std::function<bool()> stopAsked) { m_stopAsked = std::move(stopAsked); }
    bool StopRequested() const { return m_stopRequested || (m_stopAsked && m_stopAsked()); }
    // The last BootEraseFlash ended on a reply that refused the erase.
    bool EraseRefused() const { return m_eraseRefused; }
    // The last read for a reply brought nothing before its time-out.
    bool LastReadTimedOut() const { return m_lastReadStatus == kReadTimeout; }

    // Shared senders; both return the transport's write result.
    int SendBootFrame(const uint8_t* data, uint32_t len, uint32_t address, uint32_t total, uint16_t cmd,
                      uint16_t params);
    int SendCheckedFrame(const uint8_t* data, uint32_t len, uint32_t address, uint32_t total, uint16_t cmd,
                         uint16_t params);

    // Reads and drops reports already waiting, so that no late reply to an
    // earlier command is taken for the answer to the next one. `show`, when
    // set, is shown each one (its bytes and the length it carried) first.
    using DroppedReport = std::function<void(const uint8_t* report, size_t length)>;
    void DropStaleReplies(const DroppedReport& show = {});

    bool BootQuery(uint8_t code, const uint8_t* data, uint32_t len, uint32_t address, uint32_t total, uint8_t* out,
                   uint32_t outLen, uint32_t waitMs);
    bool BootVerifyBlock(uint8_t code, uint32_t total, uint32_t address, uint16_t expectedCrc, uint32_t waitMs);
    int BootEraseFlash(uint32_t address, uint32_t size);
    int BootWritePacket(const uint8_t* data, uint32_t address, uint32_t len, uint32_t total);
    int BootWriteStream(const uint8_t* data, uint32_t index, uint32_t sum);
    bool BootSetImageInfo(uint8_t code, const uint8_t* data, uint16_t crc, uint32_t len);
    int ResetGamepad();

private:
    // What a command's wait for its reply came to.
    enum class Answer {
        kTaken,   // its reply, now in readbuffer
        kRefused, // its reply with an error status: waiting longer cannot help
        kNone,    // nothing of its own within the budget
    };
    // How a report for another command (or another address) is traced before it is dropped.
    enum class Foreign { kQuiet, kShortLine, kLongLineAndDump };
    struct ReplyWait {
        uint8_t code = 0;
        int budget = kWriteReadBudget;
        Foreign foreign = Foreign::kShortLine;
        bool refusalEnds = true;
        bool checkAddress = false; // the reply must echo `address` (page checksums)
        uint32_t address = 0;
        bool silenceIsTheLinks = true; // false: a budget of silence leaves the link's verdict to later commands
    };

    int SendStandardFrame(const uint8_t* data, uint32_t len, uint32_t address, uint32_t total, uint16_t cmd,
                          uint16_t params, bool checked);
    // The one bounded reader every command waits with: reads until the reply
    // `wait` names, dropping others, for at most its budget of reads. A reply
    // already there is taken by the first read, so a quiet machine pays nothing.
    Answer AwaitReply(const ReplyWait& wait);
    // A write command's acknowledgement: reports for other commands traced and dumped.
    int AwaitWriteAck(uint8_t code);
    int SendFrameReport(const uint8_t frame[kFrameSize]);
    // One read into readbuffer, with what it says about the link noted.
    uint32_t ReadReply();
    int NoteWrite(int written);
    // True when a stop has been asked: the command must not be sent.
    bool Stopping();
    // A failed command after a whole budget of silence.
    void NoteSilence();

    CHid& m_hid;
    Clock& m_clock;
    Link m_link = Link::kOk;
    int m_silentReads = 0;
    bool m_eraseRefused = false;
    uint32_t m_lastReadStatus = kReadOk;
    std::atomic<bool> m_stopRequested{false};
    std::function<bool()> m_stopAsked;
};
