#pragma once

#include "update/Station.h"

#include <chrono>
#include <string>

#include <nlohmann/json_fwd.hpp>

// The firmware file every line of a session names.
struct JournalFile {
    std::string path;
    std::string sha256;
};

// "2026-12-17T01:20:00.123Z"
std::string IsoUtc(std::chrono::system_clock::time_point when);

// One visit as the journal keeps it, and as --json prints it, its fields in this order.
nlohmann::ordered_json JournalLine(const Visit& visit, const JournalFile& file, std::chrono::system_clock::time_point ended);

// The journal on disk: opened for appending only, never truncated or rewritten;
// each line written whole and flushed to the disk before the next visit is told.
class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // False, with `error` set, when the file cannot be opened for appending.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_fd >= 0; }
    // One line with its line end; false, with `error` set, when it is not on the disk.
    bool Append(const std::string& line, std::string& error);

private:
    int m_fd = -1;
};
