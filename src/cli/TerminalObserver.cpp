#include "cli/TerminalObserver.h"

#include "cli/TerminalText.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// Longer than any answer a person types; a line past it is taken as no.
constexpr size_t kLongestAnswer = 64;
// How far the rest of an overlong line is skipped: a terminal ends a line
// within its 4 KiB buffer, and an endless stream (/dev/zero) ends none.
constexpr size_t kLongestLine = 4096;

enum class Read { kLine, kTooLong, kEnd };

Read ReadAnswer(std::istream& in, std::string& answer)
{
    using Traits = std::istream::traits_type;
    for (Traits::int_type c = in.get(); !Traits::eq_int_type(c, Traits::eof()); c = in.get()) {
        if (c == '\n') return Read::kLine;
        if (answer.size() == kLongestAnswer) return Read::kTooLong;
        answer.push_back(Traits::to_char_type(c));
    }
    return answer.empty() ? Read::kEnd : Read::kLine;
}

// False when the line did not end in reach: what follows cannot be told apart from it.
bool SkipRestOfLine(std::istream& in)
{
    using Traits = std::istream::traits_type;
    for (size_t skipped = 0; skipped < kLongestLine; ++skipped) {
        const Traits::int_type c = in.get();
        if (Traits::eq_int_type(c, Traits::eof()) || c == '\n') return true;
    }
    return false;
}

} // namespace

TerminalObserver::TerminalObserver(Console& console, std::istream& in, bool assumeYes)
    : m_console(console), m_in(in), m_assumeYes(assumeYes)
{
}

void TerminalObserver::Tell(FlowEnding, const std::string& text)
{
    m_console.Line(ForTerminal(text, LineEnds::kKeep));
}

bool TerminalObserver::Confirm(const std::string& text)
{
    m_console.Line(ForTerminal(text, LineEnds::kKeep));
    if (m_assumeYes) {
        m_console.Line("Proceeding without asking (--yes).");
        return true;
    }

    m_console.Prompt("Proceed? [y/N] ");
    std::string answer;
    const Read read = m_inputSpent ? Read::kEnd : ReadAnswer(m_in, answer);
    // End of input is no consent: a closed pipe must not start a flash.
    if (read == Read::kEnd) {
        m_console.Line("");
        return false;
    }
    if (read == Read::kTooLong) {
        m_console.Answer(ForTerminal(answer) + "...");
        m_console.Line("That answer is too long; taken as no.");
        // Neither a later question nor the shell after us may take its rest as an answer.
        m_inputSpent = !SkipRestOfLine(m_in);
        return false;
    }
    m_console.Answer(ForTerminal(answer));
    answer.erase(std::remove_if(answer.begin(), answer.end(), [](unsigned char c) { return std::isspace(c); }),
                 answer.end());
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes";
}
