#include "cli/StationJournal.h"

#include "base/SystemFiles.h"
#include "diag/Trace.h"

#include <algorithm>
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

uint64_t JournalLineRoom(const std::string& port, const std::string& node, const JournalFile& file)
{
    // Backslashes take two bytes each in JSON, as a path's characters do at worst.
    const auto longest = [](size_t length) { return std::string(length, '\\'); };
    Visit worst;
    worst.port = port;
    worst.portFromPath = false;
    worst.node = node;
    // What comes back is a node of the same system: room for a longer one.
    worst.returnNode = longest(std::max<size_t>(node.size(), 256) + 64);
    worst.productId = 0xFFFF;
    worst.returnedProductId = 0xFFFF;
    worst.versionBefore = longest(64);
    worst.versionAfter = longest(64);
    worst.kind = "single-section";
    worst.verdict = VisitVerdict::kInterrupted;
    // Our own sentences, with a system's reason or a holder's name at most.
    worst.cause = longest(1024);
    worst.pagesCompared = UINT32_MAX;
    worst.pagesWritten = UINT32_MAX;
    worst.pagesVerified = UINT32_MAX;
    worst.elapsedMs = UINT64_MAX;
    const std::string line = JournalLine(worst, file, std::chrono::system_clock::time_point{})
                                 .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Its line end, and one before it where the file was left without one.
    return line.size() + 2;
}

int JournalDisk::Open(const std::string& path)
{
    return OpenFileForRecords(path);
}

bool JournalDisk::Size(int fd, uint64_t& size)
{
    return FileSizeOf(fd, size);
}

long long JournalDisk::ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t offset)
{
    return ReadFileAt(fd, buffer, count, offset);
}

FileRoom JournalDisk::Reserve(int fd, uint64_t size, uint64_t bytes)
{
    return ReserveFileRoom(fd, size, bytes);
}

bool JournalDisk::Append(int fd, const char* data, size_t size, size_t& written)
{
    return AppendToFile(fd, data, size, written);
}

bool JournalDisk::Sync(int fd)
{
    return SyncFile(fd);
}

bool JournalDisk::CutTo(int fd, uint64_t size)
{
    return CutFileTo(fd, size);
}

void JournalDisk::Close(int fd)
{
    CloseFile(fd);
}

namespace {

JournalDisk& SystemDisk()
{
    static JournalDisk disk;
    return disk;
}

} // namespace

Journal::Journal(JournalDisk* disk) : m_disk(disk != nullptr ? *disk : SystemDisk()) {}

Journal::~Journal()
{
    if (m_fd >= 0) m_disk.Close(m_fd);
}

bool Journal::Open(const std::string& path, std::string& error)
{
    errno = 0;
    m_fd = m_disk.Open(path);
    if (m_fd < 0) {
        const int why = errno;
        error = why == kNotRegularFile ? "not a regular file"
                : why == kFileHeld     ? "another program (another station?) has it open"
                                       : ErrnoText(why);
        return false;
    }
    const auto fail = [this, &error](const std::string& why) {
        error = why;
        m_disk.Close(m_fd);
        m_fd = -1;
        return false;
    };
    uint64_t size = 0;
    errno = 0;
    if (!m_disk.Size(m_fd, size)) return fail(ErrnoText(errno));
    if (size > 0) {
        // An earlier session's line torn by a crash or a power cut: ours start on a line of their own.
        uint8_t last = 0;
        errno = 0;
        if (m_disk.ReadAt(m_fd, &last, 1, size - 1) != 1) return fail(ErrnoText(errno));
        m_lineOpen = last != '\n';
    }
    // A session that could not keep a single line would touch controllers for nothing.
    errno = 0;
    switch (ReserveFromEnd(JournalLineRoom({}, {}, {}))) {
    case FileRoom::kReserved: break;
    case FileRoom::kUnsupported:
        m_roomUnsupported = true;
        Trace("the journal's file system sets no room aside: a line it cannot take is cut back instead\n");
        break;
    case FileRoom::kNone: return fail("no room for a line (" + ErrnoText(errno) + ")");
    }
    return true;
}

FileRoom Journal::ReserveFromEnd(uint64_t bytes)
{
    uint64_t size = 0;
    if (!m_disk.Size(m_fd, size)) return FileRoom::kNone;
    return m_disk.Reserve(m_fd, size, bytes);
}

bool Journal::Reserve(uint64_t bytes, std::string& error)
{
    if (m_roomUnsupported) return true;
    errno = 0;
    switch (ReserveFromEnd(m_reserved + bytes)) {
    case FileRoom::kReserved:
        m_reserved += bytes;
        return true;
    case FileRoom::kUnsupported:
        m_roomUnsupported = true;
        Trace("the journal's file system sets no room aside: a line it cannot take is cut back instead\n");
        return true;
    case FileRoom::kNone:
        break;
    }
    error = ErrnoText(errno);
    return false;
}

bool Journal::Append(const std::string& line, std::string& error, uint64_t reserved)
{
    // Written or not, the line is done with its room.
    m_reserved -= std::min(reserved, m_reserved);
    const std::string whole = (m_lineOpen ? "\n" : "") + line + "\n";
    errno = 0;
    uint64_t size = 0;
    if (!m_disk.Size(m_fd, size)) {
        error = ErrnoText(errno);
        return false;
    }
    // One write for the whole line: appended at once, never interleaved with another writer's.
    size_t written = 0;
    errno = 0;
    if (!m_disk.Append(m_fd, whole.data(), whole.size(), written)) {
        error = ErrnoText(errno);
        // The part a short write left would tear this line and glue the next one to it.
        if (written > 0) {
            if (m_disk.CutTo(m_fd, size) && m_disk.Sync(m_fd)) {
                // The cut gave back the room past the end too: the lines under way ask for theirs again.
                if (!m_roomUnsupported && m_reserved > 0) ReserveFromEnd(m_reserved);
            } else {
                Trace("a part of a journal line could not be cut back; the next line starts on a line of its own\n");
                m_lineOpen = true;
            }
        }
        return false;
    }
    m_lineOpen = false;
    errno = 0;
    if (!m_disk.Sync(m_fd)) {
        error = ErrnoText(errno);
        return false;
    }
    return true;
}
