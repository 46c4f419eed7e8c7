#pragma once

#include "cli/Console.h"
#include "cli/StationJournal.h"
#include "cli/StationService.h"
#include "update/Station.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// What the station shows and keeps: on a terminal a line per port drawn again in
// place with a tally beneath; elsewhere a plain line per visit as it ends. Each
// ending goes to the journal first, and with --json to standard output; then to
// the service manager and the system's log, when there is one.
class StationBoard final : public StationObserver {
public:
    struct Outputs {
        Journal* journal = nullptr;        // none without --journal
        std::ostream* jsonLines = nullptr; // --json
        bool redraws = false;              // on a terminal that moves its cursor
        // Standard output, whatever goes there (the board or --json's lines): a
        // line it does not take is a record lost.
        std::ostream* out = nullptr;
        StationService* service = nullptr; // none when null
        bool records = false;              // each visit a record of the service's log too
    };

    StationBoard(Console& console, JournalFile file, Outputs outputs);

    void PortSeen(const std::string& port) override;
    void Stage(const std::string& port, VisitStage stage, uint32_t percent) override;
    bool Beginning(const std::string& port, const std::string& node) override;
    bool Ended(const Visit& visit) override;
    void Turned() override;

    // The station begins to look for controllers: the service manager hears it is ready.
    void Ready();
    // After something was written to standard output, with `why` the errno the
    // failed write left (a stream once failed writes no more, and sets none): the
    // first failure is kept, and no visit begins after it.
    void CheckOutput(int why);
    // "confirmed 1, current 0, returned 0, failed 0, in progress 1"
    std::string Tally() const;

    // What became of the journal ("has no room for another line: …", "could not be
    // written: …"), and why standard output took no more; empty while all is well.
    const std::string& JournalError() const { return m_journalError; }
    const std::string& OutputError() const { return m_outputError; }

private:
    struct Row {
        std::string port;
        std::string state;
        bool running = false;
    };
    Row& RowOf(const std::string& port);
    void Draw();
    // The service manager's status line, when the tally moved.
    void Report();

    Console& m_console;
    JournalFile m_file;
    Outputs m_outputs;
    std::vector<Row> m_rows; // in the order the ports were first seen
    size_t m_drawn = 0;
    uint32_t m_confirmed = 0;
    uint32_t m_current = 0;
    uint32_t m_returned = 0;
    uint32_t m_failed = 0; // failed, unplugged or interrupted
    std::map<std::string, uint64_t> m_rooms; // port -> the journal's room set aside for its visit's line
    std::string m_reported;                  // the last status told
    std::string m_journalError;
    std::string m_outputError;
};

// The ending as the board and the plain lines say it: "confirmed v2.16", "failed: CAUSE".
std::string VisitEnding(const Visit& visit);

// A journal line's fields as a record of the system's log: each key in capitals
// with underscores between its words (portFromPath: PORT_FROM_PATH), strings as
// they are, numbers and true/false as JSON writes them; a null field is left out.
std::vector<RecordField> RecordFields(const nlohmann::ordered_json& line);
