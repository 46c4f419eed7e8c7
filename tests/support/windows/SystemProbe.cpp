#include "support/SystemProbe.h"

#include <windows.h>

#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

HANDLE OpenSharingNothing(const fs::path& path)
{
    return ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

HeldLock::HeldLock(const fs::path& path)
{
    // As a second instance holds its log: readers welcome, writers not.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        m_handle = handle;
        m_locked = true;
    }
}

HeldLock::~HeldLock()
{
    if (m_handle != nullptr) ::CloseHandle(static_cast<HANDLE>(m_handle));
}

int DescriptorsOpenOn(const fs::path& file)
{
    // Every open of ours shares less than everything, so an open that shares
    // nothing fails exactly while one is in place.
    HANDLE handle = OpenSharingNothing(file);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
    ::CloseHandle(handle);
    return 0;
}

fs::path MakeTempDirectory(const char* prefix)
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = fs::temp_directory_path() / (std::string(prefix) + std::to_string(random() % 1000000000));
        std::error_code ec;
        if (fs::create_directory(path, ec)) return path;
    }
    return {};
}
