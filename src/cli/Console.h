#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// The terminal's output, shared by the window-side code, the worker thread and
// the trace. On a terminal the progress is one bar redrawn in place; anywhere
// else it is a plain line per change, for logs and scripts.
class Console {
public:
    Console(std::ostream& out, std::ostream& err, bool outIsTerminal, bool errIsTerminal = false);

    void Line(std::string_view text);   // standard output, with a line end
    void Prompt(std::string_view text); // standard output, no line end
    // Closes a prompt's line: on a terminal the user's Enter has done it; elsewhere
    // the answer read is echoed, so a log shows what was answered.
    void Answer(std::string_view text);
    void Error(std::string_view text);  // standard error, with a line end
    void TraceReport(std::string_view report); // standard error, as it came
    // 0 puts the bar back to its start, as the window does after a restart.
    void Progress(uint32_t percent);
    // The same bar for someone watching only: on standard output when it is a
    // terminal, else on standard error when that is one, else nowhere.
    void TerminalProgress(uint32_t percent);

    // Lines drawn again in place on a terminal: the cursor first goes back up over
    // the `previous` lines the last call drew.
    void Redraw(const std::vector<std::string>& lines, size_t previous);
    bool OutIsTerminal() const { return m_terminal; }

    static constexpr int kBarWidth = 40;

private:
    void EndBarLocked();
    // False when the bar stays as it is (0 takes it down).
    bool BarMovesLocked(uint32_t& percent);
    void DrawBarLocked(std::ostream& stream, uint32_t percent);

    std::mutex m_mutex;
    std::ostream& m_out;
    std::ostream& m_err;
    bool m_terminal;
    bool m_errTerminal;
    std::ostream* m_bar = nullptr; // the stream with a bar line left open
    uint32_t m_percent = 0;
};
