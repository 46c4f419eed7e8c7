#include "cli/windows/SessionWindow.h"

#include "base/windows/WideText.h"
#include "diag/Trace.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <utility>

namespace {

constexpr UINT kWritingChanged = WM_APP + 1;
constexpr UINT kFinish = WM_APP + 2;
// How long an ended session waits for the command to reach a boundary between
// boot-loader commands and return: past an erase's bound, within what a forced
// shutdown gives a program that is still busy.
constexpr DWORD kEndBoundMs = 20000;

} // namespace

struct SessionWindow::State {
    std::string reason;
    std::function<void(StopRequest)> stop;
    std::atomic<int> writing{0};
    std::atomic<HWND> window{nullptr};
    HANDLE returned = nullptr; // manual reset: set once main has the command's code
    bool reasonRegistered = false; // the window thread's

    ~State()
    {
        if (returned != nullptr) ::CloseHandle(returned);
    }

    void Changed()
    {
        if (const HWND w = window.load(); w != nullptr) ::PostMessageW(w, kWritingChanged, 0, 0);
    }
};

namespace {

using State = SessionWindow::State;

// The machine's hold and a count of the controllers being written, let go on
// the thread that took them.
class WritingHold final : public Inhibitor::Hold {
public:
    WritingHold(std::shared_ptr<State> state, std::unique_ptr<Inhibitor::Hold> machine)
        : m_state(std::move(state)), m_machine(std::move(machine))
    {
        m_state->writing.fetch_add(1);
        m_state->Changed();
    }
    ~WritingHold() override
    {
        m_machine.reset();
        m_state->writing.fetch_sub(1);
        m_state->Changed();
    }
    WritingHold(const WritingHold&) = delete;
    WritingHold& operator=(const WritingHold&) = delete;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<Inhibitor::Hold> m_machine;
};

LRESULT CALLBACK SessionProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case kWritingChanged: {
        // Only the thread that made the window may give it a reason.
        const bool writing = state->writing.load() > 0;
        if (writing == state->reasonRegistered) return 0;
        state->reasonRegistered = writing;
        if (!writing) {
            ::ShutdownBlockReasonDestroy(window);
        } else if (!::ShutdownBlockReasonCreate(window, Widen(state->reason).c_str())) {
            // The window still refuses; the system then names no cause.
            Trace("ShutdownBlockReasonCreate failed (error %lu)\n", ::GetLastError());
        }
        return 0;
    }
    case WM_QUERYENDSESSION:
        // A session ended under a write would leave the controller half written.
        return state->writing.load() > 0 ? FALSE : TRUE;
    case WM_ENDSESSION:
        if (wParam == FALSE) return 0;
        state->stop(StopRequest::kHangUp);
        // The process ends once this returns: the command is given the time to
        // finish the boot-loader command under way and main to return.
        ::WaitForSingleObject(state->returned, kEndBoundMs);
        return 0;
    case WM_CLOSE:
        state->stop(StopRequest::kTerminate);
        return 0;
    case kFinish:
        ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        if (state->reasonRegistered) ::ShutdownBlockReasonDestroy(window);
        state->reasonRegistered = false;
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

SessionWindow::SessionWindow(Inhibitor& machine, std::string reason, std::function<void(StopRequest)> stop)
    : m_machine(machine), m_state(std::make_shared<State>())
{
    m_state->reason = std::move(reason);
    m_state->stop = std::move(stop);
    m_state->returned = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto made = std::make_shared<std::promise<void>>();
    std::future<void> madeYet = made->get_future();
    m_thread = std::thread([state = m_state, made] {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = SessionProc;
        type.hInstance = instance;
        type.lpszClassName = kSessionWindowClass;
        ::RegisterClassExW(&type);
        // Top level and never shown: a message-only window (HWND_MESSAGE) hears no broadcasts.
        const HWND window = ::CreateWindowExW(0, kSessionWindowClass, L"Morvane Update", WS_POPUP, 0, 0, 0, 0,
                                              nullptr, nullptr, instance, state.get());
        // To the debugger alone: made before the command line knows whether to trace, and
        // a desktop without a display (Wine's) is no fault of the command's.
        if (window == nullptr) ::OutputDebugStringW(L"morvane-update: the session window was not made\n");
        state->window = window;
        made->set_value();
        if (window == nullptr) return;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    });
    // Bounded: a window that cannot be made leaves the command as it was without it.
    madeYet.wait_for(std::chrono::seconds(10));
}

SessionWindow::~SessionWindow()
{
    CommandReturned();
    if (const HWND window = m_state->window.exchange(nullptr); window != nullptr) {
        ::PostMessageW(window, kFinish, 0, 0);
    }
    if (m_thread.joinable()) m_thread.join();
}

void SessionWindow::CommandReturned()
{
    if (m_state->returned != nullptr) ::SetEvent(m_state->returned);
}

Inhibitor::Taken SessionWindow::Take(const std::string& who, const std::string& why)
{
    Taken machine = m_machine.Take(who, why);
    // Counted even without the machine's hold: refusing the session's end does not depend on it.
    Taken taken{std::make_unique<WritingHold>(m_state, std::move(machine.hold)), std::move(machine.whyNot)};
    return taken;
}
