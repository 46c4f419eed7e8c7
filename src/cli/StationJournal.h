#pragma once

#include "base/SystemFiles.h"
#include "update/Station.h"

#include <chrono>
#include <cstdint>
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

// The most a line of a visit on `port` that began at `node` can take, its line end
// included: its fields as they will be, the ones not yet known at their longest.
uint64_t JournalLineRoom(const std::string& port, const std::string& node, const JournalFile& file);

// The calls the journal makes on its file: the system's (base/SystemFiles.h) by
// default; a test overrides one to fail where it wants.
class JournalDisk {
public:
    virtual ~JournalDisk() = default;
    virtual int Open(const std::string& path);
    virtual bool Size(int fd, uint64_t& size);
    virtual long long ReadAt(int fd, uint8_t* buffer, size_t count, uint64_t offset);
    virtual FileRoom Reserve(int fd, uint64_t size, uint64_t bytes);
    virtual bool Append(int fd, const char* data, size_t size, size_t& written);
    virtual bool Sync(int fd);
    virtual bool CutTo(int fd, uint64_t size);
    virtual void Close(int fd);
};

// The journal on disk: opened for appending only and held while open, never
// emptied or rewritten; each line written whole and flushed to the disk before
// the next visit is told. Room for a visit's line is set aside before the visit
// begins, so a disk that fills meanwhile cannot take it; a line that fails all
// the same (a file system that sets no room aside, a failing disk) is cut back to
// nothing, and a line after a part that could not be cut, or after a torn line of
// an earlier session, starts on a line of its own.
class Journal {
public:
    explicit Journal(JournalDisk* disk = nullptr); // the system's calls when null
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // False, with `error` set, when the file cannot be opened for appending or has
    // no room for one more line.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_fd >= 0; }
    // Sets `bytes` aside for a line to come, beside the room already set aside;
    // false, with `error` set, when the disk has not got them.
    bool Reserve(uint64_t bytes, std::string& error);
    // One line with its line end, into the room `reserved` for it (given back
    // whether or not it is kept); false, with `error` set, when it is not on the
    // disk, and then no part of it is left in the file.
    bool Append(const std::string& line, std::string& error, uint64_t reserved = 0);

private:
    // The room for every line to come, from the end of the file as it is now.
    FileRoom ReserveFromEnd(uint64_t bytes);

    JournalDisk& m_disk;
    int m_fd = -1;
    uint64_t m_reserved = 0;     // set aside for lines not yet written
    bool m_roomUnsupported = false; // the file system sets no room aside
    bool m_lineOpen = false;     // the file does not end with a line end
};
