// Arrivals and removals of HID interfaces through RegisterDeviceNotification.

#include "hid/windows/WindowsHid.h"

#include "hid/windows/HidApi.h"

#include <vector>

namespace {

constexpr wchar_t kWindowClass[] = L"MorvaneUpdateDeviceEvents";

HDEVNOTIFY RegisterHidInterfaces(HWND window)
{
    DEV_BROADCAST_DEVICEINTERFACE_W NotificationFilter{};
    NotificationFilter.dbcc_size = sizeof NotificationFilter;
    NotificationFilter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    NotificationFilter.dbcc_classguid = kHidInterfaceClass;
    return ::RegisterDeviceNotificationW(window, &NotificationFilter, DEVICE_NOTIFY_WINDOW_HANDLE);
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
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &MessageWindowMonitor::Procedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        ::RegisterClassW(&windowClass); // a second monitor finds the class already there
        auto monitor = std::unique_ptr<MessageWindowMonitor>(new MessageWindowMonitor);
        monitor->m_window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                                              nullptr);
        if (monitor->m_window == nullptr) return nullptr;
        ::SetWindowLongPtrW(monitor->m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(monitor.get()));
        monitor->m_registration = RegisterHidInterfaces(monitor->m_window);
        if (monitor->m_registration == nullptr) return nullptr;
        return monitor;
    }

    ~MessageWindowMonitor() override
    {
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

private:
    MessageWindowMonitor() = default;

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
