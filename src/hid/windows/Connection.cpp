// One open HID interface: a single overlapped handle for both directions.

#include "hid/windows/WindowsHid.h"

#include "base/windows/SystemError.h"
#include "base/windows/WideText.h"
#include "diag/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

// A write has no time-out of its own in the protocol, but a device that stops
// taking reports must not hold the caller for ever.
constexpr DWORD kWriteBoundMs = 5000;


class WindowsConnection final : public HidConnection {
public:
    WindowsConnection(HANDLE device, ReportLengths lengths, std::function<bool(void*, uint16_t&, uint16_t&)> readIds)
        : m_device(device), m_lengths(lengths), m_readIds(std::move(readIds))
    {
        m_readEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_writeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~WindowsConnection() override
    {
        ::CancelIo(m_device);
        ::CloseHandle(m_device);
        if (m_readEvent) ::CloseHandle(m_readEvent);
        if (m_writeEvent) ::CloseHandle(m_writeEvent);
    }
    WindowsConnection(const WindowsConnection&) = delete;
    WindowsConnection& operator=(const WindowsConnection&) = delete;

    bool Usable() const { return m_readEvent != nullptr && m_writeEvent != nullptr; }

    int Write(const uint8_t* report, size_t length) override
    {
        // The class driver takes whole output reports only: a shorter one goes
        // out padded with zeros, and counts as written when all of it went.
        if (length > m_lengths.output) return Failed(ERROR_INVALID_USER_BUFFER);
        uint8_t outbuffer[kControllerReportLength] = {};
        std::memcpy(outbuffer, report, length);
        OVERLAPPED request{};
        request.hEvent = m_writeEvent;
        ::ResetEvent(m_writeEvent);
        DWORD written = 0;
        if (!::WriteFile(m_device, outbuffer, m_lengths.output, &written, &request)) {
            if (::GetLastError() != ERROR_IO_PENDING) return Failed(::GetLastError());
            if (!Finish(request, kWriteBoundMs, written)) return Failed(::GetLastError());
        }
        return static_cast<int>(written == m_lengths.output ? length : std::min<size_t>(written, length));
    }

    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        OVERLAPPED request{};
        request.hEvent = m_readEvent;
        ::ResetEvent(m_readEvent);
        DWORD got = 0;
        // One report per read: a larger buffer takes as many whole reports as fit.
        if (!::ReadFile(m_device, m_inbuffer, m_lengths.input, &got, &request)) {
            // Only a request that really started can bring a report.
            if (::GetLastError() != ERROR_IO_PENDING) return Failed(::GetLastError());
            const DWORD wait = ::WaitForSingleObject(m_readEvent, timeoutMs);
            if (wait == WAIT_TIMEOUT) {
                // The buffer and the request record stay ours until the request
                // has ended; one that completed meanwhile still counts.
                ::CancelIo(m_device);
                if (!::GetOverlappedResult(m_device, &request, &got, TRUE)) {
                    const DWORD error = ::GetLastError();
                    return CancelledReadTimedOut(error) ? 0 : Failed(error);
                }
            } else if (wait != WAIT_OBJECT_0 || !::GetOverlappedResult(m_device, &request, &got, FALSE)) {
                const DWORD error = ::GetLastError();
                ::CancelIo(m_device);
                ::GetOverlappedResult(m_device, &request, &got, TRUE);
                return Failed(error);
            }
        }
        // The report id leads every report on Windows; callers get the data only.
        if (got == 0) return 0;
        const size_t count = std::min<size_t>(length, got - 1);
        std::memcpy(data, m_inbuffer + 1, count);
        return static_cast<int>(count);
    }

    bool GetIds(uint16_t& vendorId, uint16_t& productId) override { return m_readIds(m_device, vendorId, productId); }

    std::string LastError() const override { return m_error; }

private:
    int Failed(DWORD error)
    {
        m_error = SystemErrorText(error);
        return -1;
    }

    // Waits a bounded time for a started request; cancels it and waits for its
    // end when the bound passes, so nothing writes into memory afterwards.
    bool Finish(OVERLAPPED& request, DWORD boundMs, DWORD& transferred)
    {
        if (::WaitForSingleObject(request.hEvent, boundMs) == WAIT_OBJECT_0 &&
            ::GetOverlappedResult(m_device, &request, &transferred, FALSE)) {
            return true;
        }
        ::CancelIo(m_device);
        return ::GetOverlappedResult(m_device, &request, &transferred, TRUE) != FALSE;
    }

    HANDLE m_device;
    ReportLengths m_lengths;
    std::function<bool(void*, uint16_t&, uint16_t&)> m_readIds;
    HANDLE m_readEvent = nullptr;
    HANDLE m_writeEvent = nullptr;
    uint8_t m_inbuffer[kControllerReportLength] = {};
    std::string m_error;
};

} // namespace

bool CancelledReadTimedOut(uint32_t error)
{
    // Anything but our own cancel ended the request: the device went, and says why.
    return error == ERROR_OPERATION_ABORTED;
}

std::unique_ptr<HidConnection> WindowsHidBackend::Open(const std::string& path)
{
    HANDLE device = m_calls.openFile(path, GENERIC_READ | GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
    if (device == nullptr) {
        m_openError = SystemErrorText(::GetLastError());
        return nullptr;
    }
    ReportLengths lengths;
    if (!m_calls.readLengths(device, lengths)) {
        m_openError = "its report lengths cannot be read: " + SystemErrorText(::GetLastError());
        ::CloseHandle(device);
        return nullptr;
    }
    DebugLineF("InputReportByteLength:%u OutputReportByteLength:%u\n", static_cast<unsigned>(lengths.input),
               static_cast<unsigned>(lengths.output));
    if (lengths.input != kControllerReportLength || lengths.output != kControllerReportLength) {
        m_openError = "its reports are " + std::to_string(lengths.input) + " bytes in and " +
                      std::to_string(lengths.output) + " out, where a controller's are " +
                      std::to_string(kControllerReportLength);
        ::CloseHandle(device);
        return nullptr;
    }
    auto connection = std::make_unique<WindowsConnection>(device, lengths, m_calls.readIds);
    if (!connection->Usable()) return nullptr;
    return connection;
}

std::string WindowsHidBackend::LastOpenError()
{
    return m_openError;
}
