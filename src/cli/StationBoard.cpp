#include "cli/StationBoard.h"

#include "cli/TerminalText.h"

#include <chrono>

#include <nlohmann/json.hpp>

std::string VisitEnding(const Visit& visit)
{
    std::string text = VisitVerdictName(visit.verdict);
    if (visit.verdict == VisitVerdict::kConfirmed && !visit.versionAfter.empty()) text += " " + visit.versionAfter;
    if (!visit.cause.empty()) text += ": " + visit.cause;
    return text;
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
    if (row.state == state) return;
    row.state = state;
    Draw();
}

bool StationBoard::Ended(const Visit& visit)
{
    const auto now = std::chrono::system_clock::now();
    const std::string line = JournalLine(visit, m_file, now).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    bool kept = true;
    if (m_outputs.journal != nullptr && !m_outputs.journal->Append(line, m_journalError)) kept = false;
    if (m_outputs.jsonLines != nullptr) *m_outputs.jsonLines << line << '\n' << std::flush;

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
        m_console.Line(ForTerminal(visit.port) + " (" + ForTerminal(visit.node) + "): " + ForTerminal(row.state));
    }
    return kept;
}

void StationBoard::Draw()
{
    if (!m_outputs.redraws) return;
    size_t width = 0;
    for (const Row& row : m_rows) width = std::max(width, ForTerminal(row.port).size());
    std::vector<std::string> lines;
    uint32_t running = 0;
    for (const Row& row : m_rows) {
        const std::string port = ForTerminal(row.port);
        lines.push_back(port + std::string(width - port.size() + 2, ' ') + ForTerminal(row.state));
        if (row.running) ++running;
    }
    lines.push_back("confirmed " + std::to_string(m_confirmed) + ", current " + std::to_string(m_current) +
                    ", returned " + std::to_string(m_returned) + ", failed " + std::to_string(m_failed) +
                    ", in progress " + std::to_string(running));
    m_console.Redraw(lines, m_drawn);
    m_drawn = lines.size();
}
