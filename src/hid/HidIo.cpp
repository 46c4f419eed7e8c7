#include "hid/Hid.h"

#include <algorithm>
#include <cstring>

int CHid::OpenDevice()
{
    std::string path;
    std::unique_ptr<HidConnection> found;
    {
        std::lock_guard lock(m_ioMutex);
        path = m_DevicePath;
        if (!path.empty() && m_searchPath == path) found = std::move(m_searchHandle);
        m_searchHandle.reset();
        m_searchPath.clear();
    }
    // A controller another process is updating must not hear from us. Asked while
    // the search's handle is still open, so this look is never the first opener.
    std::string holder;
    const bool held = !path.empty() && m_backend.HeldElsewhere(path, holder);
    if (held) found.reset();
    // Opened outside the lock so a read in flight is not held up by a slow open.
    std::unique_ptr<HidConnection> device =
        path.empty() || held ? nullptr : found ? std::move(found) : m_backend.Open(path);
    const std::string openError = device || path.empty() || held ? std::string() : m_backend.LastOpenError();

    std::lock_guard lock(m_ioMutex);
    m_heldBy = holder;
    if (!device && !openError.empty()) m_lastError = "open " + path + ": " + openError;
    // The old handle closes here, once no transfer is using it.
    m_hDev = std::move(device);
    if (!m_hDev) return 0;
    m_openPath = path;
    m_readTimeout = kOpenReadTimeoutMs;
    return 1;
}

bool CHid::LockDevice(std::string& holder)
{
    std::string path;
    {
        std::lock_guard lock(m_ioMutex);
        // Not open (another update may have kept us out): the lock still says who holds it.
        path = m_hDev ? m_openPath : m_DevicePath;
    }
    if (path.empty()) return false;
    std::unique_ptr<DeviceLock> taken = m_backend.LockExclusive(path, holder);
    std::lock_guard lock(m_ioMutex);
    m_lock = std::move(taken);
    return m_lock != nullptr;
}

void CHid::UnlockDevice()
{
    std::lock_guard lock(m_ioMutex);
    m_lock.reset();
}

std::string CHid::HeldBy() const
{
    std::lock_guard lock(m_ioMutex);
    return m_heldBy;
}

std::string CHid::LastError() const
{
    std::lock_guard lock(m_ioMutex);
    return m_lastError;
}

// Caller holds m_ioMutex.
void CHid::NoteFailure(const char* what)
{
    const std::string reason = m_hDev ? m_hDev->LastError() : std::string();
    if (!reason.empty()) m_lastError = std::string(what) + ": " + reason;
}

uint32_t CHid::ReadHid(uint8_t* destination, uint8_t length)
{
    std::lock_guard lock(m_ioMutex);
    return ReadWithin(destination, length, m_readTimeout);
}

uint32_t CHid::PollHid(uint8_t* destination, uint8_t length)
{
    std::lock_guard lock(m_ioMutex);
    return ReadWithin(destination, length, 0);
}

uint32_t CHid::ReadHidWithin(uint8_t* destination, uint8_t length, uint32_t timeoutMs)
{
    std::lock_guard lock(m_ioMutex);
    return ReadWithin(destination, length, timeoutMs);
}

// Caller holds m_ioMutex.
uint32_t CHid::ReadWithin(uint8_t* destination, uint8_t length, uint32_t timeoutMs)
{
    if (!m_hDev) return kReadNotOpen;
    const size_t wanted = std::min<size_t>(length, kReportDataSize);

    // The read is synchronous into this frame's own buffer: once it returns,
    // nothing can still write into it, even after a time-out.
    uint8_t inbuffer[kReportDataSize] = {};
    const int received = m_hDev->Read(inbuffer, kReportDataSize, timeoutMs);
    if (received == 0) return kReadTimeout;
    if (received < 0) {
        NoteFailure("read");
        return kReadFailed;
    }
    // Bytes a short report did not carry read as zero, never as an older reply.
    std::memcpy(destination, inbuffer, wanted);
    m_lastReadLength = std::min(static_cast<size_t>(received), kReportDataSize);
    return kReadOk;
}

int CHid::WriteHid(const uint8_t* frame, uint8_t length)
{
    std::lock_guard lock(m_ioMutex);
    const size_t count = std::min<size_t>(length, kReportDataSize);
    hidOutBuffer[0] = 0;
    if (count > 0) std::memcpy(hidOutBuffer + 1, frame, count);
    if (!m_hDev) return 0;
    if (m_hDev->Write(hidOutBuffer, kReportWireSize) == static_cast<int>(kReportWireSize)) return 1;
    NoteFailure("write");
    return 0;
}

int CHid::WriteHidReport(const uint8_t* data, uint8_t reportId, uint8_t length)
{
    std::lock_guard lock(m_ioMutex);
    const size_t count = std::min<size_t>(length, kReportDataSize);
    uint8_t outbuffer[128] = {};
    outbuffer[0] = reportId;
    if (count > 0) std::memcpy(outbuffer + 1, data, count);
    if (!m_hDev) return 0;
    if (m_hDev->Write(outbuffer, count + 1) == static_cast<int>(count + 1)) return 1;
    NoteFailure("write");
    return 0;
}

size_t CHid::LastReadLength() const
{
    std::lock_guard lock(m_ioMutex);
    return m_lastReadLength;
}

std::string CHid::DevicePath() const
{
    std::lock_guard lock(m_ioMutex);
    return m_DevicePath;
}

uint32_t CHid::ReadTimeout() const
{
    std::lock_guard lock(m_ioMutex);
    return m_readTimeout;
}

bool CHid::IsOpen() const
{
    std::lock_guard lock(m_ioMutex);
    return m_hDev != nullptr;
}
