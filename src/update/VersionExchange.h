#pragma once

#include "base/Clock.h"
#include "hid/Hid.h"
#include "protocol/BootSession.h"
#include "update/VersionAnswer.h"

#include <cstdint>

// Asks the open controller for its version so that no report it sends unasked
// can pass for the reply, however many and however alike. The genuine reply
// comes once per request and only after it; a stray comes whether or not we
// asked. So a run of requests counts only when the input is quiet before it,
// every request brings exactly one report that may be a version reply, nothing
// more arrives in a quiet spell after the last, and every reply is alike.
class VersionExchange {
public:
    // Requests in one run, each answered before the next: a controller whose
    // replies vary gives this many alike only by a chance of 2^-24.
    static constexpr int kRequestsPerRun = 24;
    // Runs ended by a wait that timed out, at most: a lost reply, or a leftover
    // report or disagreement it explains, spoils only the run it strikes.
    static constexpr int kRuns = 4;
    // Requests one identification sends at most. A run cut short by a report sent
    // unasked costs only the requests it sent, so a controller that speaks unasked
    // for a while is still asked until it has been quiet for a whole run.
    static constexpr int kRequestsInAll = kRuns * kRequestsPerRun;
    // Nothing may arrive for this long before a run: longer than any stream of
    // reports a controller sends on its own (every 5 to 50 ms).
    static constexpr uint32_t kQuietMs = 60;
    // A controller that is never quiet this long cannot be asked.
    static constexpr uint32_t kQuietWithinMs = 2000;
    // Each request is waited for as long as any command's reply.
    static constexpr uint32_t kReplyBoundMs = BootSession::kSilenceBoundMs;
    // Two runs in a row whose first request went unanswered: the controller is silent.
    static constexpr int kMuteRuns = 2;
    // Reports one wait sets aside at most: a controller that sends more than this
    // can hide any reply, and a flood must end by its number where it takes no time.
    static constexpr int kSetAsideLimit = BootSession::kStaleDropLimit;

    VersionExchange(CHid& hid, Clock& clock) : m_hid(hid), m_clock(clock) {}

    // `reply` receives the reply taken, when the answer is kTaken.
    VersionAnswer Run(uint8_t reply[kReportDataSize]);

private:
    enum class RunEnd { kAlike, kDisagreed, kSurplus, kLost, kMute, kGone };
    enum class Quiet { kQuiet, kReport, kNever, kGone };
    enum class Arrival { kReport, kNone, kFlood, kGone };
    static constexpr uint64_t kWaitingOnly = 0;

    RunEnd AskRun(bool retry, uint8_t reply[kReportDataSize]);
    // Listens until nothing that may be a version reply has come for `spellMs`,
    // dropping what comes; gives up `withinMs` after it began. With `firstEnds`,
    // the first such report ends the listening.
    Quiet AwaitQuiet(uint32_t spellMs, uint32_t withinMs, bool firstEnds);
    // The first report until `deadline` that may be a version reply; others are traced and skipped.
    // kWaitingOnly: only a report already there, none waited for.
    Arrival AwaitReport(uint64_t deadline, bool traceReads);
    void Ask(bool retry);

    CHid& m_hid;
    Clock& m_clock;
    int m_sent = 0;
};
