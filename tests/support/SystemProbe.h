#pragma once

#include <filesystem>

// Another opener of a file, as a second instance of the program would be: an
// exclusive advisory lock on Linux, an open that shares nothing on Windows.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool Locked() const { return m_locked; }

private:
    void* m_handle = nullptr;
    int m_fd = -1;
    bool m_locked = false;
};

inline bool CanLock(const std::filesystem::path& path)
{
    return HeldLock(path).Locked();
}

// How many of this process's descriptors are open on `file`. Linux counts them;
// Windows can only tell none from some, and answers 0 or 1.
int DescriptorsOpenOn(const std::filesystem::path& file);

// A fresh, empty directory under the system's temporary directory; empty on failure.
std::filesystem::path MakeTempDirectory(const char* prefix);
