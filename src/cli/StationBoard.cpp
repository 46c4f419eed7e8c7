#include "cli/StationBoard.h"

#include "cli/TerminalText.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <nlohmann/json.hpp>

namespace {

// syslog's levels: a visit that went well is information; one that did not is worth a look.
int PriorityOf(VisitVerdict verdict)
{
    switch (verdict) {
    case VisitVerdict::kConfirmed:
    case VisitVerdict::kCurrent:
    case VisitVerdict::kReturned: return 6; // LOG_INFO
    case VisitVerdict::kUnplugged:
    case VisitVerdict::kInterrupted: return 5; // LOG_NOTICE
    case VisitVerdict::kFailed: return 4;      // LOG_WARNING
    }
    return 4;
}

} // namespace

std::string VisitEnding(const Visit& visit)
{
    std::string text = VisitVerdictName(visit.verdict);
    if (visit.verdict == VisitVerdict::kConfirmed && !visit.versionAfter.empty()) text += " " + visit.versionAfter;
    if (!visit.cause.empty()) text += ": " + visit.cause;
    return text;
}

std::vector<RecordField> RecordFields(const nlohmann::ordered_json& line)
{
    std::vector<RecordField> fields;
    for (const auto& [key, value] : line.items()) {
        if (value.is_null()) continue;
        std::string name;
        for (const char c : key) {
            if (std::isupper(static_cast<unsigned char>(c)) != 0) name += '_';
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        fields.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
    return fields;
}

StationBoard::StationBoard(Console& console, JournalFile file, Outputs outputs)
    : m_console(console), m_file(std::move(file)), m_outputs(outputs)
{
}

StationBoard::Row& StationBoard::RowOf(const std::string& port)
{
    for (Row& row : m_rows) {
        if (row.port == port) return row;
    }
    return m_rows.emplace_back(Row{port, "waiting", false});
}

void StationBoard::PortSeen(const std::string& port)
{
    RowOf(port);
    Draw();
}

void StationBoard::Stage(const std::string& port, VisitStage stage, uint32_t percent)
{
    Row& row = RowOf(port);
    std::string state;
    switch (stage) {
    case VisitStage::kIdentifying: state = "identifying"; break;
    case VisitStage::kComparing: state = "comparing " + std::to_string(percent) + " %"; break;
    case VisitStage::kWriting: state = std::to_string(percent) + " %"; break;
    case VisitStage::kRestarting: state = "restarting"; break;
    case VisitStage::kConfirming: state = "confirming " + std::to_string(percent) + " %"; break;
    }
    row.running = true;
    Report();
    if (row.state == state) return;
    row.state = state;
    Draw();
}

bool StationBoard::Beginning(const std::string& port, const std::string& node)
{
    if (!m_journalError.empty() || !m_outputError.empty()) return false;
    if (m_outputs.journal == nullptr) return true;
    const uint64_t room = JournalLineRoom(port, node, m_file);
    if (std::string why; !m_outputs.journal->Reserve(room, why)) {
        m_journalError = "has no room for another line: " + why;
        return false;
    }
    m_rooms[port] = room;
    return true;
}

bool StationBoard::Ended(const Visit& visit)
{
    const auto now = std::chrono::system_clock::now();
    const nlohmann::ordered_json fields = JournalLine(visit, m_file, now);
    const std::string line = fields.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    uint64_t room = 0;
    if (const auto reserved = m_rooms.find(visit.port); reserved != m_rooms.end()) {
        room = reserved->second;
        m_rooms.erase(reserved);
    }
    bool kept = true;
    if (m_outputs.journal != nullptr) {
        if (std::string why; !m_outputs.journal->Append(line, why, room)) {
            kept = false;
            if (m_journalError.empty()) m_journalError = "could not be written: " + why;
        }
    }
    if (m_outputs.jsonLines != nullptr) {
        errno = 0;
        *m_outputs.jsonLines << line << '\n' << std::flush;
        CheckOutput(errno);
    }

    switch (visit.verdict) {
    case VisitVerdict::kConfirmed: ++m_confirmed; break;
    case VisitVerdict::kCurrent: ++m_current; break;
    case VisitVerdict::kReturned: ++m_returned; break;
    case VisitVerdict::kFailed:
    case VisitVerdict::kUnplugged:
    case VisitVerdict::kInterrupted: ++m_failed; break;
    }
    Row& row = RowOf(visit.port);
    row.state = VisitEnding(visit);
    row.running = false;
    if (m_outputs.redraws) {
        Draw();
    } else {
        errno = 0;
        m_console.Line(ForTerminal(visit.port) + " (" + ForTerminal(visit.node) + "): " + ForTerminal(row.state));
        CheckOutput(errno);
    }
    if (m_outputs.service != nullptr && m_outputs.records) {
        m_outputs.service->Record(visit.port + " (" + visit.node + "): " + row.state, PriorityOf(visit.verdict),
                                  RecordFields(fields));
    }
    Report();
    return kept && m_outputError.empty();
}

void StationBoard::Turned()
{
    if (m_outputs.service != nullptr) m_outputs.service->Alive();
}

void StationBoard::Ready()
{
    if (m_outputs.service == nullptr) return;
    m_reported = Tally();
    m_outputs.service->Ready(m_reported);
}

void StationBoard::CheckOutput(int why)
{
    if (m_outputs.out == nullptr || *m_outputs.out || !m_outputError.empty()) return;
    m_outputError = why != 0 ? std::strerror(why) : "unknown error";
}

std::string StationBoard::Tally() const
{
    uint32_t running = 0;
    for (const Row& row : m_rows) {
        if (row.running) ++running;
    }
    return "confirmed " + std::to_string(m_confirmed) + ", current " + std::to_string(m_current) + ", returned " +
           std::to_string(m_returned) + ", failed " + std::to_string(m_failed) + ", in progress " +
           std::to_string(running);
}

void StationBoard::Report()
{
    if (m_outputs.service == nullptr) return;
    std::string tally = Tally();
    if (tally == m_reported) return;
    m_outputs.service->Status(tally);
    m_reported = std::move(tally);
}

void StationBoard::Draw()
{
    if (!m_outputs.redraws) return;
    size_t width = 0;
    for (const Row& row : m_rows) width = std::max(width, ForTerminal(row.port).size());
    std::vector<std::string> lines;
    for (const Row& row : m_rows) {
        const std::string port = ForTerminal(row.port);
        lines.push_back(port + std::string(width - port.size() + 2, ' ') + ForTerminal(row.state));
    }
    lines.push_back(Tally());
    errno = 0;
    m_console.Redraw(lines, m_drawn);
    CheckOutput(errno);
    m_drawn = lines.size();
}
