/*
 * Writes text and a progress bar to two streams so that output from several threads does not mix.
 * The output methods take the mutex and then call the Locked helpers, which rely on it being held
 * and must not lock it again. The stream with an unfinished bar is remembered, so that other text
 * can close that line first.
 */
#include "cli/Console.h"

#include "cli/TerminalText.h"

#include <algorithm>
#include <string>

Console::Console(std::ostream& out, std::ostream& err, bool outIsTerminal, bool errIsTerminal)
    : m_out(out), m_err(err), m_terminal(outIsTerminal), m_errTerminal(errIsTerminal)
{
}

// A bar line left open would swallow the start of the next line.
void Console::EndBarLocked()
{
    // The line end goes to the stream that holds the bar, which may not be the one about to be
    // written.
    if (m_bar == nullptr) return;
    *m_bar << '\n';
    m_bar = nullptr;
}

void Console::Line(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    EndBarLocked();
    m_out << text << '\n' << std::flush;
}

void Console::Prompt(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    EndBarLocked();
    // Without a line end the text could stay in the buffer while the program waits for the answer,
    // so it is flushed.
    m_out << text << std::flush;
}

void Console::Answer(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (!m_terminal) m_out << text << '\n' << std::flush;
}

void Console::Error(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    EndBarLocked();
    m_err << text << '\n' << std::flush;
}

void Console::TraceReport(std::string_view report)
{
    std::lock_guard lock(m_mutex);
    EndBarLocked();
    // Trace lines carry device and file names as they came.
    m_err << ForTerminal(report, LineEnds::kKeepTrailing) << std::flush;
}

bool Console::BarMovesLocked(uint32_t& percent)
{
    // Changes the caller's value too: above 100, the count of dashes in DrawBarLocked would drop
    // below zero.
    percent = std::min<uint32_t>(percent, 100);
    if (percent == 0) {
        EndBarLocked();
        m_percent = 0;
        return false;
    }
    // Closing the bar does not reset m_percent, so after a text line the bar comes back only when
    // the value changes.
    if (percent == m_percent) return false;
    m_percent = percent;
    return true;
}

void Console::DrawBarLocked(std::ostream& stream, uint32_t percent)
{
    if (m_bar != nullptr && m_bar != &stream) EndBarLocked();
    // Rounds down: 99 fills 39 of the 40 places, and only 100 fills them all.
    const auto filled = static_cast<size_t>(percent * kBarWidth / 100);
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    const std::string number = std::to_string(percent);
    // The number is padded to three places so that each drawing has the same width and fully
    // covers the one before.
    stream << "\r[" << bar << "] " << std::string(3 - number.size(), ' ') << number << '%' << std::flush;
    m_bar = &stream;
}

void Console::Progress(uint32_t percent)
{
    std::lock_guard lock(m_mutex);
    if (!BarMovesLocked(percent)) return;
    if (!m_terminal) {
        m_out << "progress " << percent << "%\n" << std::flush;
        return;
    }
    DrawBarLocked(m_out, percent);
}

void Console::TerminalProgress(uint32_t percent)
{
    std::lock_guard lock(m_mutex);
    if (!m_terminal && !m_errTerminal) return;
    if (!BarMovesLocked(percent)) return;
    DrawBarLocked(m_terminal ? m_out : m_err, percent);
}

void Console::Redraw(const std::vector<std::string>& lines, size_t previous)
{
    std::lock_guard lock(m_mutex);
    EndBarLocked();
    // Skipped for 0 because terminals commonly take a count of 0 as 1 and would move up a line.
    if (previous > 0) m_out << "\x1b[" << previous << 'A';
    // Erasing to the end of the line removes what a longer earlier text left there.
    for (const std::string& line : lines) m_out << '\r' << line << "\x1b[K\n";
    m_out << std::flush;
}
