#include "cli/TerminalToolkit.h"

#include "cli/TerminalText.h"

#include <algorithm>
#include <cctype>

TerminalToolkit::TerminalToolkit(Console& console, std::istream& in, bool assumeYes)
    : m_console(console), m_in(in), m_assumeYes(assumeYes)
{
}

BoxAnswer TerminalToolkit::MessageBox(const std::string& text, const std::string&, BoxButtons buttons)
{
    m_console.Line(ForTerminal(text, LineEnds::kKeep));
    if (buttons == BoxButtons::kOk) return BoxAnswer::kOk;
    if (m_assumeYes) {
        m_console.Line("Proceeding without asking (--yes).");
        return BoxAnswer::kOk;
    }

    m_console.Prompt("Proceed? [y/N] ");
    std::string answer;
    // End of input is no consent: a closed pipe must not start a flash.
    if (!std::getline(m_in, answer)) {
        m_console.Line("");
        return BoxAnswer::kCancel;
    }
    m_console.Answer(answer);
    answer.erase(std::remove_if(answer.begin(), answer.end(), [](unsigned char c) { return std::isspace(c); }),
                 answer.end());
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer == "y" || answer == "yes" ? BoxAnswer::kOk : BoxAnswer::kCancel;
}

std::optional<std::string> TerminalToolkit::ChooseFile(const std::string&, const std::string&, const std::string&)
{
    return m_file;
}
