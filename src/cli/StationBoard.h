#pragma once

#include "cli/Console.h"
#include "cli/StationJournal.h"
#include "update/Station.h"

#include <ostream>
#include <string>
#include <vector>

// What the station shows and keeps: on a terminal a line per port drawn again in
// place with a tally beneath; elsewhere a plain line per visit as it ends. Each
// ending goes to the journal first, and with --json to standard output.
class StationBoard final : public StationObserver {
public:
    struct Outputs {
        Journal* journal = nullptr;      // none without --journal
        std::ostream* jsonLines = nullptr; // --json
        bool redraws = false;            // on a terminal that moves its cursor
    };

    StationBoard(Console& console, JournalFile file, Outputs outputs);

    void PortSeen(const std::string& port) override;
    void Stage(const std::string& port, VisitStage stage, uint32_t percent) override;
    bool Ended(const Visit& visit) override;

    // Why the last record could not be kept; empty while every one was.
    const std::string& JournalError() const { return m_journalError; }

private:
    struct Row {
        std::string port;
        std::string state;
        bool running = false;
    };
    Row& RowOf(const std::string& port);
    void Draw();

    Console& m_console;
    JournalFile m_file;
    Outputs m_outputs;
    std::vector<Row> m_rows; // in the order the ports were first seen
    size_t m_drawn = 0;
    uint32_t m_confirmed = 0;
    uint32_t m_current = 0;
    uint32_t m_returned = 0;
    uint32_t m_failed = 0; // failed, unplugged or interrupted
    std::string m_journalError;
};

// The ending as the board and the plain lines say it: "confirmed v2.16", "failed: CAUSE".
std::string VisitEnding(const Visit& visit);
