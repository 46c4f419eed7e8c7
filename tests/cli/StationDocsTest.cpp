// docs/station.md is written by hand: its journal table, its example line and its
// verdicts must name exactly what the journal writes, in the journal's order.
#include "cli/StationJournal.h"

#include "support/FileText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The `names` of a text, in order.
std::vector<std::string> Quoted(const std::string& text)
{
    std::vector<std::string> names;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        names.push_back(text.substr(open + 1, close - open - 1));
        open = close;
    }
    return names;
}

struct JournalSection {
    std::vector<std::string> fields;   // the table's first column, in order
    std::vector<std::string> verdicts; // as the `verdict` row gives them
    std::vector<std::string> example;  // the keys of the example line, in order
};

// Read line by line: the example line is long enough to exhaust std::regex's recursion.
JournalSection ReadJournalSection(const std::string& page)
{
    JournalSection read;
    std::istringstream lines(page);
    bool inSection = false;
    bool inExample = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## The journal";
        if (!inSection) continue;
        if (line.rfind("```", 0) == 0) {
            inExample = line == "```json";
            continue;
        }
        if (inExample) {
            const nlohmann::ordered_json example = nlohmann::ordered_json::parse(line, nullptr, false);
            if (example.is_object()) {
                for (const auto& item : example.items()) read.example.push_back(item.key());
            }
            continue;
        }
        if (line.rfind("| `", 0) != 0) continue;
        const size_t split = line.find(" | ");
        if (split == std::string::npos) continue;
        const std::vector<std::string> names = Quoted(line.substr(0, split));
        read.fields.insert(read.fields.end(), names.begin(), names.end());
        if (names == std::vector<std::string>{"verdict"}) read.verdicts = Quoted(line.substr(split));
    }
    return read;
}

TEST(StationDocs, TheJournalTableNamesEveryFieldTheJournalWrites)
{
    const JournalSection documented = ReadJournalSection(ReadFile(MORVANE_SOURCE_DIR "/docs/station.md"));
    std::vector<std::string> written;
    const nlohmann::ordered_json line = JournalLine(Visit{}, JournalFile{"f.dat", "00"}, {});
    for (const auto& item : line.items()) written.push_back(item.key());
    ASSERT_FALSE(written.empty());

    EXPECT_EQ(documented.fields, written);
    EXPECT_EQ(documented.example, written);

    std::set<std::string> verdicts;
    for (const VisitVerdict verdict : {VisitVerdict::kConfirmed, VisitVerdict::kCurrent, VisitVerdict::kReturned,
                                       VisitVerdict::kUnplugged, VisitVerdict::kFailed, VisitVerdict::kInterrupted}) {
        verdicts.insert(VisitVerdictName(verdict));
    }
    EXPECT_EQ(std::set<std::string>(documented.verdicts.begin(), documented.verdicts.end()), verdicts);
    EXPECT_EQ(documented.verdicts.size(), verdicts.size());
}

} // namespace
