#pragma once

#include "cli/Console.h"
#include "update/UpdateEngine.h"

#include <istream>
#include <string>

// An update told on a terminal: progress on the console, the confirmation a y/N
// question on the input, the ending's words printed.
class TerminalObserver final : public UpdateObserver {
public:
    TerminalObserver(Console& console, std::istream& in, bool assumeYes);

    void Progress(uint32_t percent) override { m_console.Progress(percent); }
    bool Confirm(const std::string& text) override;
    void Tell(FlowEnding ending, const std::string& text) override;

private:
    Console& m_console;
    std::istream& m_in;
    bool m_assumeYes;
    bool m_inputSpent = false; // an overlong line never ended: nothing more is read
};
