#include "update/VersionExchange.h"

#include "diag/Trace.h"
#include "protocol/BootFrame.h"
#include "protocol/VersionRequest.h"

#include <algorithm>
#include <cstring>

namespace {

// The bytes a version reply's meaning rests on: the version in either layout, and
// byte 7 with the layout and the beta.
bool SameVersion(const uint8_t* a, const uint8_t* b)
{
    return a[4] == b[4] && a[6] == b[6] && a[7] == b[7];
}

} // namespace

const char* VersionAnswerCause(VersionAnswer answer)
{
    switch (answer) {
    case VersionAnswer::kNotAsked:
    case VersionAnswer::kTaken:
        return "";
    case VersionAnswer::kSilent: return "no version reply, so the sections it takes are unknown";
    case VersionAnswer::kDisagreed: return "its version replies did not agree, so the sections it takes are unknown";
    case VersionAnswer::kUnasked:
        return "it sent reports unasked, so no version reply could be told from them and the sections it takes are "
               "unknown";
    case VersionAnswer::kGone: return "unplugged while it was asked for its version";
    }
    return "";
}

void VersionExchange::Ask(bool retry)
{
    ++m_sent;
    // The write's result is not looked at: a controller that is gone fails the reads that follow.
    if (retry) {
        m_hid.WriteHid(kVersionRetryFrame, sizeof kVersionRetryFrame);
        return;
    }
    uint8_t WrtBuf[65] = {};
    WrtBuf[0] = kFrameId;
    WrtBuf[1] = kVersionRequestCode;
    m_hid.WriteHidReport(WrtBuf, 0, 64);
}

VersionExchange::Arrival VersionExchange::AwaitReport(uint64_t deadline, bool traceReads)
{
    const bool waiting = deadline == kWaitingOnly;
    for (int setAside = 0;; ++setAside) {
        if (setAside == kSetAsideLimit) return Arrival::kFlood;
        uint32_t wait = 0;
        if (!waiting) {
            const uint64_t now = m_clock.NowMs();
            if (now >= deadline) return Arrival::kNone;
            wait = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kOpenReadTimeoutMs));
        }
        if (traceReads) Trace("读取版本\n");
        const uint32_t result = m_hid.ReadHidWithin(m_hid.readbuffer, 64, wait);
        if (result == kReadTimeout) {
            if (waiting) return Arrival::kNone;
            if (traceReads) DebugLineF("recv() failed with error code 0x%x\n", result);
            --setAside;
            continue;
        }
        if (result != kReadOk) {
            DebugLineF("recv() failed with error code 0x%x\n", result);
            return Arrival::kGone;
        }
        // Laid out as a boot-loader reply, or too short to carry byte 7 with the
        // layout: whatever it is, it cannot be taken for the version, nor passed off as one.
        if (IsBootLoaderReply(m_hid.readbuffer)) {
            Trace("skipped a boot-loader reply: ");
            DumpHex(m_hid.readbuffer, kReportDataSize);
            continue;
        }
        if (const size_t carried = m_hid.LastReadLength(); carried < kVersionReplyMinLength) {
            Trace("skipped a report of %u bytes: ", static_cast<unsigned>(carried));
            DumpHex(m_hid.readbuffer, static_cast<uint32_t>(carried));
            continue;
        }
        return Arrival::kReport;
    }
}

VersionExchange::Quiet VersionExchange::AwaitQuiet(uint32_t spellMs, uint32_t withinMs, bool firstEnds)
{
    const uint64_t start = m_clock.NowMs();
    const uint64_t giveUp = start + withinMs;
    uint64_t spellEnds = start + spellMs;
    for (int dropped = 0;; ++dropped) {
        // Past a full input queue's worth (64) and as many again, it is no leftover.
        if (spellEnds > giveUp || dropped == 2 * kSetAsideLimit) return Quiet::kNever;
        switch (AwaitReport(spellEnds, false)) {
        case Arrival::kNone: return Quiet::kQuiet;
        case Arrival::kGone: return Quiet::kGone;
        case Arrival::kFlood: return Quiet::kNever;
        case Arrival::kReport: break;
        }
        Trace("a report no request of ours asked for: ");
        DumpHex(m_hid.readbuffer, kReportDataSize);
        if (firstEnds) return Quiet::kReport;
        spellEnds = m_clock.NowMs() + spellMs;
    }
}

VersionExchange::RunEnd VersionExchange::AskRun(bool retry, uint8_t reply[kReportDataSize])
{
    bool alike = true;
    uint64_t slowestMs = 0;
    for (int request = 0; request < kRequestsPerRun; ++request) {
        // A reply cannot come before its request: what is already waiting was sent
        // unasked (a burst of reports takes one request's place after another).
        if (request > 0) {
            switch (AwaitReport(kWaitingOnly, false)) {
            case Arrival::kGone: return RunEnd::kGone;
            case Arrival::kNone: break;
            case Arrival::kReport:
                Trace("a report no request of ours asked for: ");
                DumpHex(m_hid.readbuffer, kReportDataSize);
                return RunEnd::kSurplus;
            case Arrival::kFlood: return RunEnd::kSurplus;
            }
        }
        Ask(retry && request == 0);
        const uint64_t sent = m_clock.NowMs();
        switch (AwaitReport(sent + kReplyBoundMs, true)) {
        case Arrival::kGone: return RunEnd::kGone;
        case Arrival::kNone: return request == 0 ? RunEnd::kMute : RunEnd::kLost;
        case Arrival::kFlood: return RunEnd::kSurplus;
        case Arrival::kReport: break;
        }
        slowestMs = std::max(slowestMs, m_clock.NowMs() - sent);
        if (request == 0) {
            std::memcpy(reply, m_hid.readbuffer, kReportDataSize);
        } else if (alike && !SameVersion(reply, m_hid.readbuffer)) {
            alike = false;
            Trace("version replies that disagree: ");
            DumpHex(reply, kReportDataSize);
            DumpHex(m_hid.readbuffer, kReportDataSize);
        }
    }
    // One report more than we asked for means a stray took some request's place.
    // The controller has shown how long it takes to answer; a stray paced slower
    // than the spell would slip past it, so the spell is at least twice the slowest.
    const uint32_t spell = static_cast<uint32_t>(std::clamp<uint64_t>(2 * slowestMs, kQuietMs, kReplyBoundMs));
    switch (AwaitQuiet(spell, spell, true)) {
    case Quiet::kGone: return RunEnd::kGone;
    case Quiet::kReport:
    case Quiet::kNever: return RunEnd::kSurplus;
    case Quiet::kQuiet: break;
    }
    return alike ? RunEnd::kAlike : RunEnd::kDisagreed;
}

VersionAnswer VersionExchange::Run(uint8_t reply[kReportDataSize])
{
    bool unasked = false;
    bool disagreed = false;
    bool retry = false;
    int mute = 0;
    int timedOut = 0;
    VersionAnswer answer = VersionAnswer::kSilent;
    while (timedOut < kRuns && m_sent + kRequestsPerRun <= kRequestsInAll) {
        // A reply still on its way from an earlier session (an update killed during
        // a long erase) is drained here, and is no answer to this identification.
        const Quiet quiet = AwaitQuiet(kQuietMs, kQuietWithinMs, false);
        if (quiet == Quiet::kGone) {
            answer = VersionAnswer::kGone;
            break;
        }
        if (quiet == Quiet::kNever) {
            answer = VersionAnswer::kUnasked;
            break;
        }
        const RunEnd end = AskRun(retry, reply);
        retry = false;
        if (end == RunEnd::kAlike) return VersionAnswer::kTaken;
        if (end == RunEnd::kGone) {
            answer = VersionAnswer::kGone;
            break;
        }
        mute = end == RunEnd::kMute ? mute + 1 : 0;
        if (end == RunEnd::kMute || end == RunEnd::kLost) ++timedOut;
        unasked = unasked || end == RunEnd::kSurplus;
        disagreed = disagreed || end == RunEnd::kDisagreed;
        // A read that got nothing is answered with the retry frame, as the next run's first request.
        retry = end == RunEnd::kMute || end == RunEnd::kLost;
        answer = unasked ? VersionAnswer::kUnasked : disagreed ? VersionAnswer::kDisagreed : VersionAnswer::kSilent;
        // Whatever came before, a controller that no longer answers at all is silent.
        if (mute == kMuteRuns) {
            answer = VersionAnswer::kSilent;
            break;
        }
    }
    Trace("no version: %s\n", VersionAnswerCause(answer));
    return answer;
}
