// Arrivals and removals of HID interfaces through RegisterDeviceNotification.

#include "hid/windows/WindowsHid.h"

#include "hid/windows/HidApi.h"

#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"MorvaneUpdateDeviceEvents";
constexpr wchar_t kWatcherClass[] = L"MorvaneUpdateDeviceWatcher";

HDEVNOTIFY RegisterHidInterfaces(HWND window)
{
    DEV_BROADCAST_DEVICEINTERFACE_W NotificationFilter{};
    NotificationFilter.dbcc_size = sizeof NotificationFilter;
    NotificationFilter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    NotificationFilter.dbcc_classguid = kHidInterfaceClass;
    return ::RegisterDeviceNotificationW(window, &NotificationFilter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

// A message-only window of class `name`, on the calling thread; null when none can be made.
HWND CreateMessageWindow(const wchar_t* name, WNDPROC procedure)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = name;
    ::RegisterClassW(&windowClass); // a second window finds the class already there
    return ::CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
}

// Notifications for a window whose own procedure handles WM_DEVICECHANGE (the dialog).
class WindowRegistration final : public DeviceMonitor {
public:
    explicit WindowRegistration(HDEVNOTIFY registration) : m_registration(registration) {}
    ~WindowRegistration() override { ::UnregisterDeviceNotification(m_registration); }
    WindowRegistration(const WindowRegistration&) = delete;
    WindowRegistration& operator=(const WindowRegistration&) = delete;

    int Fd() const override { return -1; }
    std::vector<uint32_t> TakeEvents() override { return {}; }

private:
    HDEVNOTIFY m_registration;
};

// A message-only window of its own, for the terminal: its messages are pumped
// when the events are asked for or waited on, on the thread that created it.
class MessageWindowMonitor final : public DeviceMonitor {
public:
    static std::unique_ptr<MessageWindowMonitor> Create()
    {
        auto monitor = std::unique_ptr<MessageWindowMonitor>(new MessageWindowMonitor);
        monitor->m_window = CreateMessageWindow(kWindowClass, &MessageWindowMonitor::Procedure);
        if (monitor->m_window == nullptr) return nullptr;
        ::SetWindowLongPtrW(monitor->m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(monitor.get()));
        monitor->m_registration = RegisterHidInterfaces(monitor->m_window);
        if (monitor->m_registration == nullptr) return nullptr;
        return monitor;
    }

    ~MessageWindowMonitor() override
    {
        SetWaker(nullptr);
        if (m_registration) ::UnregisterDeviceNotification(m_registration);
        if (m_window) ::DestroyWindow(m_window);
    }
    MessageWindowMonitor(const MessageWindowMonitor&) = delete;
    MessageWindowMonitor& operator=(const MessageWindowMonitor&) = delete;

    int Fd() const override { return -1; }

    std::vector<uint32_t> TakeEvents() override
    {
        Pump();
        std::vector<uint32_t> events;
        events.swap(m_events);
        return events;
    }

    bool Waitable() const override { return true; }

    // The system sends each notification to the window and waits for the pump.
    bool MustBeAnswered() const override { return true; }

    bool WaitForEvents(uint32_t timeoutMs) override
    {
        Pump();
        if (!m_events.empty()) return true;
        // The system sends its notification, which is delivered by the pump after
        // the wake-up; anything else that wakes the wait ends this slice early.
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT);
        Pump();
        return !m_events.empty();
    }

    // The window's notifications reach it only while its own thread pumps, so a
    // thread of the watcher's own, with a window of its own registered alike, tells
    // a waiter that is blocked elsewhere. The waiter then takes the events here.
    bool SetWaker(std::function<void()> waker) override
    {
        if (m_watcher.joinable()) {
            if (m_watcherThreadId != 0) ::PostThreadMessageW(m_watcherThreadId, WM_QUIT, 0, 0);
            m_watcher.join();
            m_watcherThreadId = 0;
        }
        if (!waker) return false;
        std::promise<DWORD> started;
        std::future<DWORD> threadId = started.get_future();
        try {
            m_watcher = std::thread([wake = std::move(waker), started = std::move(started)]() mutable {
                Watch(wake, started);
            });
        } catch (const std::system_error&) {
            return false;
        }
        m_watcherThreadId = threadId.get();
        if (m_watcherThreadId == 0) {
            m_watcher.join();
            return false;
        }
        return true;
    }

private:
    MessageWindowMonitor() = default;

    static void Watch(const std::function<void()>& wake, std::promise<DWORD>& started)
    {
        HWND window = CreateMessageWindow(kWatcherClass, &MessageWindowMonitor::WatcherProcedure);
        HDEVNOTIFY registration = window != nullptr ? RegisterHidInterfaces(window) : nullptr;
        if (registration == nullptr) {
            if (window != nullptr) ::DestroyWindow(window);
            started.set_value(0);
            return;
        }
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&wake));
        // The queue exists once the window does, so the quit posted to this thread is never lost.
        started.set_value(::GetCurrentThreadId());
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
        ::UnregisterDeviceNotification(registration);
        ::DestroyWindow(window);
    }

    static LRESULT CALLBACK WatcherProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_DEVICECHANGE) {
            const auto event = static_cast<uint32_t>(wParam & 0xFFFF);
            const auto* wake =
                reinterpret_cast<const std::function<void()>*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
            if (wake != nullptr && (event == kDeviceArrival || event == kDeviceRemoveComplete)) (*wake)();
            return TRUE;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    void Pump()
    {
        MSG message;
        while (::PeekMessageW(&message, m_window, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* monitor = reinterpret_cast<MessageWindowMonitor*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && monitor != nullptr) {
            const auto event = static_cast<uint32_t>(wParam & 0xFFFF);
            if (event == kDeviceArrival || event == kDeviceRemoveComplete) {
                monitor->m_events.push_back(event);
                // A message-only window misses the system-wide broadcast that follows.
                monitor->m_events.push_back(kDevNodesChanged);
            }
            return TRUE;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
    HDEVNOTIFY m_registration = nullptr;
    std::vector<uint32_t> m_events;
    std::thread m_watcher;
    DWORD m_watcherThreadId = 0;
};

} // namespace

std::unique_ptr<DeviceMonitor> WindowsHidBackend::CreateMonitor()
{
    if (m_notifyWindow != nullptr) {
        HDEVNOTIFY registration = RegisterHidInterfaces(static_cast<HWND>(m_notifyWindow));
        if (registration == nullptr) return nullptr;
        return std::make_unique<WindowRegistration>(registration);
    }
    return MessageWindowMonitor::Create();
}
