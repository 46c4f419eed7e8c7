#include "update/UpdateEngine.h"

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "protocol/VersionRequest.h"
#include "update/LangText.h"

#include <cstdio>
#include <cstring>

UpdateEngine::UpdateEngine(HidBackend& backend, Options options)
    : m_clock(options.clock != nullptr ? *options.clock : SystemClock::Instance()),
      m_language(options.language ? std::move(options.language) : LanguageProvider(GetUserDefaultUILanguage)),
      m_inhibitor(options.inhibitor != nullptr ? *options.inhibitor : SystemInhibitor()),
      m_hid(backend, m_updating),
      m_boot(m_hid, m_clock),
      m_threads(std::move(options.startThread))
{
    m_boot.SetStopSource(std::move(options.stopAsked));
}

UpdateEngine::~UpdateEngine()
{
    // The update's thread reaches this object; it must outlive it.
    m_threads.Wait();
}

void UpdateEngine::ForgetIdentification()
{
    m_version = kVersionNotRead;
    m_newDevFormat = 0;
}

bool UpdateEngine::Identify()
{
    // From the claim on, the update's identification is the one it goes by: an
    // arrival before the flow takes the controller must not forget it.
    if (m_updating != 0 || m_ownsDevice || m_starting || m_flowRunning) return m_hid.IsOpen();
    if (!m_hid.FindDevice()) return false;
    ForgetIdentification();
    if (!m_hid.OpenDevice()) return false;
    if (m_hid.g_seen710C != 0) ReadVersion();
    return true;
}

namespace {

// The bytes a version reply's meaning rests on: the version in either layout, and
// byte 7 with the layout and the beta.
bool SameVersion(const uint8_t* a, const uint8_t* b)
{
    return a[4] == b[4] && a[6] == b[6] && a[7] == b[7];
}

// The version reply has no mark of its own, but it is never laid out as a
// boot-loader reply, and without byte 7 its layout, and so the kind, is unknown.
bool MayBeVersionReply(const uint8_t* report, size_t length)
{
    return !IsBootLoaderReply(report) && length >= kVersionReplyMinLength;
}

// The last report that may be a version reply, waiting for a second to agree.
class Candidate {
public:
    bool Held() const { return m_held; }
    bool AgreesWith(const uint8_t* report) const { return m_held && SameVersion(m_bytes, report); }
    // A report that disagrees drops the one held: one of the two is no version
    // reply, and only the newer may still find a later one to agree with.
    void Take(const uint8_t* report)
    {
        if (AgreesWith(report)) return;
        if (m_held) {
            Trace("dropped a version reply the next one contradicts: ");
            DumpHex(m_bytes, kReportDataSize);
        }
        std::memcpy(m_bytes, report, kReportDataSize);
        m_held = true;
    }
    const uint8_t* Bytes() const { return m_bytes; }

private:
    uint8_t m_bytes[kReportDataSize] = {};
    bool m_held = false;
};

} // namespace

void UpdateEngine::AskVersion(const BootSession::DroppedReport& dropped)
{
    m_boot.DropStaleReplies(dropped);
    uint8_t WrtBuf[65] = {};
    WrtBuf[0] = kFrameId;
    WrtBuf[1] = kVersionRequestCode;
    m_hid.WriteHidReport(WrtBuf, 0, 64);
}

bool UpdateEngine::ReadVersion()
{
    // Any stray report long enough passes for a version reply, and its byte 7
    // would choose the sections written. So the kind is taken only from two
    // replies that agree, the second read after the request was sent again and
    // the input drained between: one stray report cannot be both. A reply to an
    // earlier request found by the drain stands for that request's answer, so a
    // stray read in its place is not confirmed by a second stray alike.
    Candidate candidate;
    // A reply still on its way from an earlier session (an update killed during a
    // long erase) is no answer to this identification at all.
    AskVersion({});
    int requests = 1;
    const auto drained = [&candidate](const uint8_t* report, size_t length) {
        if (MayBeVersionReply(report, length)) candidate.Take(report);
    };

    // Bounded in reads and requests, so a controller that never answers, or never
    // answers alike, cannot hold its caller for good. A reply is waited for as
    // long as any command's: a loaded host, a hub or Wine holds one back well
    // past a read's time-out, and a late reply is no silent controller.
    int failedInARow = 0;
    for (int attempt = 0; attempt < kVersionReadAttempts; ++attempt) {
        Trace("读取版本\n");
        const uint32_t result = m_hid.ReadHid(m_hid.readbuffer, 64);
        if (result != 0) {
            DebugLineF("recv() failed with error code 0x%x\n", result);
            const bool lastRead = ++failedInARow == kVersionSilentReads || attempt + 1 == kVersionReadAttempts;
            if (lastRead) break;
            // A retry whose answer will not be read would only be left over for the next command.
            m_hid.WriteHid(kVersionRetryFrame, sizeof kVersionRetryFrame);
            continue;
        }
        failedInARow = 0;
        const bool lastRead = attempt + 1 == kVersionReadAttempts;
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
        if (requests > 1 && candidate.AgreesWith(m_hid.readbuffer)) {
            TakeVersion(m_hid.readbuffer);
            return true;
        }
        candidate.Take(m_hid.readbuffer);
        // A request whose answer will not be read would only be left over.
        if (requests == kVersionRequests || lastRead) break;
        AskVersion(drained);
        ++requests;
    }
    if (candidate.Held()) {
        Trace("no two version replies agreed; the last: ");
        DumpHex(candidate.Bytes(), kReportDataSize);
    }
    return false;
}

void UpdateEngine::TakeVersion(const uint8_t* reply)
{
    const uint8_t b7 = reply[7];
    const bool wholeNumber = (b7 & 0xF0) == 0x80;
    m_wholeNumberReply = wholeNumber;
    if (wholeNumber) {
        m_newDevFormat = 1;
        m_version = reply[6];
    } else {
        m_version = reply[4];
    }
    if ((b7 & 0x01) != 0) m_beta = b7 & 0x0F;
}

std::string UpdateEngine::VersionText() const
{
    const uint32_t version = m_version;
    const uint32_t beta = m_beta;
    char text[64];
    if (m_wholeNumberReply) {
        std::snprintf(text, sizeof text, "v%x", version);
    } else {
        std::snprintf(text, sizeof text, "v%.2f", version / 100.0);
    }
    std::string result = text;
    if (beta != 0) {
        std::snprintf(text, sizeof text, " beta%x", beta);
        result += text;
    }
    return result;
}

uint16_t UpdateEngine::ProductId() const
{
    return m_hid.g_found710E != 0 ? kProduct710E : kProduct710C;
}

bool UpdateEngine::Claim()
{
    bool expected = false;
    return m_flowRunning.compare_exchange_strong(expected, true);
}

bool UpdateEngine::Start(const FirmwareFile& file, SectionHeaders& sections, UpdateObserver& observer,
                         UpdateLog* log)
{
    m_starting = true;
    const bool started = m_threads.Start([this, &file, &sections, &observer, log] {
        // An update already under way (the latch) is not joined by a second one.
        if (m_updating == 0) Run(file, sections, observer, log);
        m_starting = false;
        GiveBackClaim();
    });
    if (!started) m_starting = false;
    return started;
}

CompareResult UpdateEngine::Compare(const FirmwareFile& file, const SectionHeaders& sections, UpdateKind kind,
                                    const CompareProgress& progress)
{
    return ComparePages(m_boot, file, sections, kind, progress);
}

UpdateOutcome UpdateEngine::LastOutcome() const
{
    std::lock_guard lock(m_outcomeMutex);
    UpdateOutcome outcome = m_outcome;
    outcome.ending = m_lastEnding.load();
    return outcome;
}
