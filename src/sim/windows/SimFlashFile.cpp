/*
 * Loads the simulated flash from an ordinary file and writes it back whole. Load keeps the path
 * that Save later writes to, so Load has to come first. Nothing stays open between the two calls:
 * each opens the file for itself.
 */
#include "sim/SimFlashFile.h"

#include "base/SystemFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>

// The Windows build checks the file's kind, its size and its identity with the
// firmware file; it takes no lock, and a failed read or save is an error as on Linux.

SimFlashFile::~SimFlashFile()
{
    Close();
}

void SimFlashFile::Close()
{
    CloseFile(m_fd);
    m_fd = -1;
}

SimFlashFile::Status SimFlashFile::Load(const std::string& path, uint32_t flashSize, const std::string& firmwarePath,
                                        std::vector<uint8_t>& bytes, std::string& error, Access)
{
    namespace fs = std::filesystem;
    Close();
    m_path = path;
    const auto refuse = [&](Status status, const std::string& why) {
        error = "Cannot use " + path + " as the simulated flash: " + why + ".";
        return status;
    };
    std::error_code failure;
    const fs::path file = fs::u8path(path);
    // A missing file is no refusal: bytes ends up empty and the status is kLoaded.
    const bool exists = fs::exists(file, failure);
    if (exists && !fs::is_regular_file(file, failure)) return refuse(Status::kRefused, "it is not a regular file");
    // This compares the files themselves, not the spelling of their paths, so a relative path or a
    // hard link to the firmware file is refused too.
    if (exists && !firmwarePath.empty() && fs::equivalent(file, fs::u8path(firmwarePath), failure)) {
        return refuse(Status::kRefused, "it is the firmware file");
    }
    // On failure file_size returns the largest uint64_t, which the next check refuses.
    const uint64_t size = exists ? fs::file_size(file, failure) : 0;
    if (size > flashSize) {
        return refuse(Status::kRefused, "it holds " + std::to_string(size) +
                                            " bytes, more than the simulated flash's " + std::to_string(flashSize));
    }
    bytes.clear();
    if (exists) {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) return refuse(Status::kRefused, "reading it failed");
    }
    return Status::kLoaded;
}

bool SimFlashFile::Save(const std::vector<uint8_t>& flash, std::string& error)
{
    std::ofstream out(std::filesystem::u8path(m_path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    // Closing flushes the last buffered bytes, so the stream is tested only afterwards; a full
    // disk may show up no earlier.
    out.close();
    if (!out) {
        error = "Cannot save the simulated flash to " + m_path + ".";
        return false;
    }
    return true;
}
