#include "update/UpdateEngine.h"

#include "diag/Trace.h"
#include "hid/DeviceTable.h"
#include "update/VersionExchange.h"
#include "update/LangText.h"

#include <cstdio>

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
    m_versionAnswer = VersionAnswer::kNotAsked;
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

bool UpdateEngine::ReadVersion()
{
    // Any stray report long enough passes for a version reply, and its byte 7
    // would choose the sections written: the exchange takes a reply only on
    // evidence that no report sent unasked can give.
    VersionExchange exchange(m_hid, m_clock);
    uint8_t reply[kReportDataSize] = {};
    const VersionAnswer answer = exchange.Run(reply);
    if (answer == VersionAnswer::kTaken) TakeVersion(reply);
    m_versionAnswer = answer;
    return answer == VersionAnswer::kTaken;
}

std::string UpdateEngine::NoVersionCause() const
{
    const VersionAnswer answer = m_versionAnswer;
    return VersionAnswerCause(answer == VersionAnswer::kNotAsked ? VersionAnswer::kSilent : answer);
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
