// One open HID interface: a single overlapped handle for both directions.

#include "hid/windows/WindowsHid.h"

#include "base/windows/WideText.h"

#include <algorithm>
#include <cstring>

namespace {

// A write has no time-out of its own in the protocol, but a device that stops
// taking reports must not hold the caller for ever.
constexpr DWORD kWriteBoundMs = 5000;

// The system's message for an error code, without its line break.
std::string ErrorText(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                             FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? Narrow(std::wstring_view(buffer, length)) : std::string();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

class WindowsConnection final : public HidConnection {
public:
    explicit WindowsConnection(HANDLE device) : m_device(device)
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
        OVERLAPPED request{};
        request.hEvent = m_writeEvent;
        ::ResetEvent(m_writeEvent);
        DWORD written = 0;
        const auto size = static_cast<DWORD>(length);
        if (!::WriteFile(m_device, report, size, &written, &request)) {
            if (::GetLastError() != ERROR_IO_PENDING) return Failed(::GetLastError());
            if (!Finish(request, kWriteBoundMs, written)) return Failed(::GetLastError());
        }
        return static_cast<int>(written);
    }

    int Read(uint8_t* data, size_t length, uint32_t timeoutMs) override
    {
        OVERLAPPED request{};
        request.hEvent = m_readEvent;
        ::ResetEvent(m_readEvent);
        DWORD got = 0;
        if (!::ReadFile(m_device, m_inbuffer, sizeof m_inbuffer, &got, &request)) {
            // Only a request that really started can bring a report.
            if (::GetLastError() != ERROR_IO_PENDING) return Failed(::GetLastError());
            const DWORD wait = ::WaitForSingleObject(m_readEvent, timeoutMs);
            if (wait == WAIT_TIMEOUT) {
                // The buffer and the request record stay ours until the request
                // has ended; one that completed meanwhile still counts.
                ::CancelIo(m_device);
                if (!::GetOverlappedResult(m_device, &request, &got, TRUE)) return 0;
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

    bool GetIds(uint16_t& vendorId, uint16_t& productId) override
    {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(m_device, &attributes)) return false;
        vendorId = attributes.VendorID;
        productId = attributes.ProductID;
        return true;
    }

    std::string LastError() const override { return m_error; }

private:
    int Failed(DWORD error)
    {
        m_error = ErrorText(error);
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
    HANDLE m_readEvent = nullptr;
    HANDLE m_writeEvent = nullptr;
    uint8_t m_inbuffer[128] = {};
    std::string m_error;
};

} // namespace

std::unique_ptr<HidConnection> WindowsHidBackend::Open(const std::string& path)
{
    const std::wstring wide = Widen(path);
    if (wide.empty()) return nullptr;
    HANDLE device = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        m_openError = ErrorText(::GetLastError());
        return nullptr;
    }
    auto connection = std::make_unique<WindowsConnection>(device);
    if (!connection->Usable()) return nullptr;
    return connection;
}

std::string WindowsHidBackend::LastOpenError()
{
    return m_openError;
}
