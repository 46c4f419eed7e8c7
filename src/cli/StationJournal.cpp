#include "cli/StationJournal.h"

#include "base/SystemFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

namespace {

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string Hex4(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

std::string ErrnoText(int error)
{
    return error != 0 ? FileErrorText(error) : "unknown error";
}

} // namespace

std::string IsoUtc(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    int64_t days = ms / 86400000;
    int64_t inDay = ms % 86400000;
    if (inDay < 0) {
        inDay += 86400000;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(inDay / 3600000), static_cast<long long>(inDay / 60000 % 60),
                  static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
    return text;
}

nlohmann::ordered_json JournalLine(const Visit& visit, const JournalFile& file, std::chrono::system_clock::time_point ended)
{
    const auto textOrNull = [](const std::string& text) { return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text); };
    return {
        {"time", IsoUtc(ended)},
        {"port", visit.port},
        {"portFromPath", visit.portFromPath},
        {"node", visit.node},
        {"returnNode", textOrNull(visit.returnNode)},
        {"productId", Hex4(visit.productId)},
        {"returnedProductId", visit.returnedProductId != 0 ? nlohmann::ordered_json(Hex4(visit.returnedProductId)) : nlohmann::ordered_json()},
        {"versionBefore", textOrNull(visit.versionBefore)},
        {"versionAfter", textOrNull(visit.versionAfter)},
        {"kind", visit.kind.empty() ? "unknown" : visit.kind},
        {"verdict", VisitVerdictName(visit.verdict)},
        {"cause", textOrNull(visit.cause)},
        {"pagesCompared", visit.pagesCompared},
        {"pagesWritten", visit.pagesWritten},
        {"pagesVerified", visit.pagesVerified},
        {"elapsedMs", visit.elapsedMs},
        {"file", file.path},
        {"sha256", file.sha256},
    };
}

Journal::~Journal()
{
    if (m_fd >= 0) CloseFile(m_fd);
}

bool Journal::Open(const std::string& path, std::string& error)
{
    errno = 0;
    m_fd = OpenFileForAppend(path);
    if (m_fd >= 0) return true;
    error = errno == kNotRegularFile ? "not a regular file" : ErrnoText(errno);
    return false;
}

bool Journal::Append(const std::string& line, std::string& error)
{
    const std::string whole = line + "\n";
    errno = 0;
    // One write for the whole line: appended at once, never interleaved with another writer's.
    if (!WriteAllToFile(m_fd, whole.data(), whole.size()) || !SyncFile(m_fd)) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}
