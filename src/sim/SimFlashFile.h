#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file that keeps the simulated flash between runs (--sim-flash). It must be
// a regular file, not a symbolic link, no larger than the flash, and never the
// firmware file being flashed (the same device and inode, whatever the name); it
// is held under an exclusive lock from loading to saving, so two runs cannot both
// write it.
class SimFlashFile {
public:
    enum class Status { kLoaded, kRefused, kBusy };
    // kLoadOnly, for a reader that never saves: a missing file is blank flash and
    // is not created, and a read-only file will do.
    enum class Access { kLoadAndSave, kLoadOnly };

    SimFlashFile() = default;
    ~SimFlashFile();
    SimFlashFile(const SimFlashFile&) = delete;
    SimFlashFile& operator=(const SimFlashFile&) = delete;

    // Opens `path`, creating it when missing, and reads what it holds into
    // `bytes`. Anything but kLoaded leaves `error` set and the file untouched.
    Status Load(const std::string& path, uint32_t flashSize, const std::string& firmwarePath,
                std::vector<uint8_t>& bytes, std::string& error, Access access = Access::kLoadAndSave);
    // Writes the whole flash back over the file loaded; false with `error` set.
    bool Save(const std::vector<uint8_t>& flash, std::string& error);
    void Close();

private:
    int m_fd = -1;
    std::string m_path;
};
