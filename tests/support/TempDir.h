/*
 * Ties a directory's life to an object in a test: construction creates it, whole binary files are
 * written and read back inside it, and destruction deletes the tree.
 */
#pragma once

#include "support/SystemProbe.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// A fresh directory for one test, removed with it.
class TempDir {
public:
    TempDir() : m_path(MakeTempDirectory("morvane-")) {}
    ~TempDir()
    {
        // With the error_code overload a failed removal does not throw out of the destructor. An
        // empty path means no directory was made.
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path file = m_path / name;
        // The stream closes on return, so the caller gets the path of a flushed file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

    std::vector<uint8_t> Read(const std::string& name) const
    {
        std::ifstream in(m_path / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_path;
};
