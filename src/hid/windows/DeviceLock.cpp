#include "hid/windows/DeviceLock.h"

#include "hid/InterfacePath.h"
#include "hid/windows/WindowsHid.h"

#include "diag/UpdateLog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The mutex is machine-wide, as the controller is. The holder's record stays in
// its session: a Global mapping needs a privilege ordinary users lack, so an
// update in another session is named only as "another process".
constexpr wchar_t kMutexPrefix[] = L"Global\\morvane-update-lock-";
constexpr wchar_t kRecordPrefix[] = L"Local\\morvane-update-holder-";
// The holder's process id (4 bytes, little-endian), then its program's name, NUL-ended.
constexpr size_t kRecordSize = 4 + 256;

// Object names take no backslash and are bounded in length; a path may be
// longer, so a hash of it names the lock.
std::wstring KeyName(const std::string& path)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : InterfacePathKey(path)) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::wstring name(16, L'0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<wchar_t>(digits[(hash >> (60 - 4 * i)) & 0xF]);
    return name;
}

std::string ProgramName()
{
    // The whole path, however long: one cut at MAX_PATH would leave no name at all.
    const std::string path = RunningExecutablePath();
    std::string_view name = path;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

// The record handle, held as long as the lock; null when it cannot be made.
HANDLE Publish(const std::wstring& key)
{
    HANDLE record = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kRecordSize,
                                         (kRecordPrefix + key).c_str());
    if (record == nullptr) return nullptr;
    auto* view = static_cast<uint8_t*>(::MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, kRecordSize));
    if (view == nullptr) {
        ::CloseHandle(record);
        return nullptr;
    }
    const std::string name = ProgramName();
    const size_t count = std::min(name.size(), kRecordSize - 5);
    std::memcpy(view + 4, name.data(), count);
    view[4 + count] = 0;
    const DWORD pid = ::GetCurrentProcessId();
    for (size_t i = 0; i < 4; ++i) view[i] = static_cast<uint8_t>(pid >> (8 * i));
    ::UnmapViewOfFile(view);
    return record;
}

// "morvane-update, process 1234", as on Linux; "another process" without a record.
std::string Holder(const std::wstring& key)
{
    std::string holder = "another process";
    HANDLE record = ::OpenFileMappingW(FILE_MAP_READ, FALSE, (kRecordPrefix + key).c_str());
    if (record == nullptr) return holder;
    if (const auto* view = static_cast<const uint8_t*>(::MapViewOfFile(record, FILE_MAP_READ, 0, 0, kRecordSize))) {
        uint32_t pid = 0;
        for (size_t i = 0; i < 4; ++i) pid |= static_cast<uint32_t>(view[i]) << (8 * i);
        const auto* name = reinterpret_cast<const char*>(view + 4);
        const std::string program(name, ::strnlen(name, kRecordSize - 4));
        if (pid != 0) {
            holder = "process " + std::to_string(pid);
            if (!program.empty()) holder = program + ", " + holder;
        }
        ::UnmapViewOfFile(view);
    }
    ::CloseHandle(record);
    return holder;
}

class MutexHeld final : public DeviceLock {
public:
    MutexHeld(HANDLE mutex, HANDLE record) : m_mutex(mutex), m_record(record), m_taker(::GetCurrentThreadId()) {}
    ~MutexHeld() override
    {
        if (m_record != nullptr) ::CloseHandle(m_record);
        // Only the taking thread can release, and another thread's release would
        // drop a hold of its own: elsewhere the mutex stays with its taker until
        // that thread ends, and is then abandoned, so free.
        if (::GetCurrentThreadId() == m_taker) ::ReleaseMutex(m_mutex);
        ::CloseHandle(m_mutex);
    }
    MutexHeld(const MutexHeld&) = delete;
    MutexHeld& operator=(const MutexHeld&) = delete;

private:
    HANDLE m_mutex;
    HANDLE m_record;
    DWORD m_taker;
};

} // namespace

std::unique_ptr<DeviceLock> LockPathExclusive(const std::string& path, std::string& holder)
{
    const std::wstring key = KeyName(path);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (kMutexPrefix + key).c_str());
    if (mutex == nullptr) {
        // Another user's update: the mutex is there but not ours to open.
        if (::GetLastError() == ERROR_ACCESS_DENIED) {
            holder = Holder(key);
            return nullptr;
        }
        // No lock to be had, as on Linux when the node cannot be opened for one.
        return std::make_unique<DeviceLock>();
    }
    const DWORD wait = ::WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) return std::make_unique<MutexHeld>(mutex, Publish(key));
    ::CloseHandle(mutex);
    if (wait != WAIT_TIMEOUT) return std::make_unique<DeviceLock>();
    holder = Holder(key);
    return nullptr;
}

bool PathLockedElsewhere(const std::string& path, std::string& holder)
{
    const std::wstring key = KeyName(path);
    HANDLE mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (kMutexPrefix + key).c_str());
    if (mutex == nullptr) {
        if (::GetLastError() != ERROR_ACCESS_DENIED) return false; // no update has made it
        holder = Holder(key);
        return true;
    }
    // Taking it for a moment is the only way to ask; this thread's own hold is no hold elsewhere.
    const DWORD wait = ::WaitForSingleObject(mutex, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ::ReleaseMutex(mutex);
    const bool held = wait == WAIT_TIMEOUT;
    if (held) holder = Holder(key);
    ::CloseHandle(mutex);
    return held;
}

std::unique_ptr<DeviceLock> WindowsHidBackend::LockExclusive(const std::string& path, std::string& holder)
{
    return LockPathExclusive(path, holder);
}

bool WindowsHidBackend::HeldElsewhere(const std::string& path, std::string& holder)
{
    return PathLockedElsewhere(path, holder);
}
