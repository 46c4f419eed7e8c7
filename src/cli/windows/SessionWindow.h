#pragma once

#include "cli/ExitCodes.h"
#include "update/Inhibitor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// The command line's hidden top-level window, on a thread of its own: Windows
// sends a console program that loads user32 neither CTRL_LOGOFF_EVENT nor
// CTRL_SHUTDOWN_EVENT, only its top-level windows hear that the session ends (a
// message-only window gets no broadcasts). As the inhibitor of the engines it
// knows when a controller is being written: then it refuses WM_QUERYENDSESSION,
// with the reason registered for the system to show. When the session ends all
// the same (WM_ENDSESSION) it asks the command to stop as Ctrl+C does and holds
// the session's end back, bounded, until main says the command has returned, so
// a station journals what it had. Asked to close (WM_CLOSE, as taskkill without
// /F asks), it asks the command to stop as Ctrl+Break does.
class SessionWindow final : public Inhibitor {
public:
    // `machine` keeps the machine awake as before; `reason` is shown by the system
    // while the session's end is refused; `stop` runs on the window's thread.
    SessionWindow(Inhibitor& machine, std::string reason, std::function<void(StopRequest)> stop);
    ~SessionWindow() override;
    SessionWindow(const SessionWindow&) = delete;
    SessionWindow& operator=(const SessionWindow&) = delete;

    // From main once the command has returned: a session's end held back goes on.
    void CommandReturned();

    Taken Take(const std::string& who, const std::string& why) override;

    // What the window's procedure reaches; shared with the holds.
    struct State;

private:
    Inhibitor& m_machine;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// The reason the system shows, in the user's language (a file apart from
// windows.h, whose GetUserDefaultUILanguage has the name of ours).
std::string SessionEndRefusedReason();

// The hidden window's class, by which a test finds it among a process's windows.
inline constexpr wchar_t kSessionWindowClass[] = L"MorvaneUpdateSession";
