#pragma once

#include "CliFixture.h"

#include <fstream>
#include <string>
#include <vector>

// A station run in process: controllers plugged into named ports of the test's
// bus, and the journal it writes in the test's folder.
class StationFixture : public CliFixture {
protected:
    sim::SimController& Plug(const std::string& path, const std::string& port)
    {
        sim::SimController& controller = bus->AddController(path, 0x710C);
        bus->SetPort(path, port);
        return controller;
    }

    std::vector<std::string> JournalLines() const
    {
        std::ifstream in(journal, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    const std::string journal = (dir.Path() / "journal.jsonl").string();
};
