#include "hid/Hid.h"

#include <algorithm>
#include <cstring>

int CHid::OpenDevice()
{
    std::string path;
    {
        std::lock_guard lock(m_ioMutex);
        path = m_DevicePath;
    }
    // Opened outside the lock so a read in flight is not held up by a slow open.
    std::unique_ptr<HidConnection> device = path.empty() ? nullptr : m_backend.Open(path);

    std::lock_guard lock(m_ioMutex);
    // The old handle closes here, once no transfer is using it.
    m_hDev = std::move(device);
    if (!m_hDev) return 0;
    m_readTimeout = kOpenReadTimeoutMs;
    return 1;
}

uint32_t CHid::ReadHid(uint8_t* destination, uint8_t length)
{
    std::lock_guard lock(m_ioMutex);
    if (!m_hDev) return kReadNotOpen;
    const size_t wanted = std::min<size_t>(length, kReportDataSize);

    // The read is synchronous into this frame's own buffer: once it returns,
    // nothing can still write into it, even after a time-out.
    uint8_t inbuffer[kReportDataSize] = {};
    const int received = m_hDev->Read(inbuffer, kReportDataSize, m_readTimeout);
    if (received == 0) return kReadTimeout;
    if (received < 0) return kReadFailed;
    // Bytes a short report did not carry read as zero, never as an older reply.
    std::memcpy(destination, inbuffer, wanted);
    return kReadOk;
}

int CHid::WriteHid(const uint8_t* frame, uint8_t length)
{
    std::lock_guard lock(m_ioMutex);
    const size_t count = std::min<size_t>(length, kReportDataSize);
    hidOutBuffer[0] = 0;
    if (count > 0) std::memcpy(hidOutBuffer + 1, frame, count);
    if (!m_hDev) return 0;
    return m_hDev->Write(hidOutBuffer, kReportWireSize) == static_cast<int>(kReportWireSize) ? 1 : 0;
}

int CHid::WriteHidReport(const uint8_t* data, uint8_t reportId, uint8_t length)
{
    std::lock_guard lock(m_ioMutex);
    const size_t count = std::min<size_t>(length, kReportDataSize);
    uint8_t outbuffer[128] = {};
    outbuffer[0] = reportId;
    if (count > 0) std::memcpy(outbuffer + 1, data, count);
    if (!m_hDev) return 0;
    return m_hDev->Write(outbuffer, count + 1) == static_cast<int>(count + 1) ? 1 : 0;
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
