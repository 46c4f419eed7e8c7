// The thread's execution state: while it asks for the system, the machine does not
// go to sleep on its own. Shutdown is the window's to refuse (ShutdownBlockReasonCreate);
// a console program has no say in it.
#include "update/Inhibitor.h"

#include <windows.h>

namespace {

class ExecutionStateHold final : public Inhibitor::Hold {
public:
    explicit ExecutionStateHold(EXECUTION_STATE previous) : m_previous(previous) {}
    // On the thread that took it: the state belongs to the thread.
    ~ExecutionStateHold() override
    {
        ::SetThreadExecutionState((m_previous & ES_CONTINUOUS) != 0 ? m_previous : ES_CONTINUOUS);
    }
    ExecutionStateHold(const ExecutionStateHold&) = delete;
    ExecutionStateHold& operator=(const ExecutionStateHold&) = delete;

private:
    EXECUTION_STATE m_previous;
};

class ExecutionStateInhibitor final : public Inhibitor {
public:
    Taken Take(const std::string&, const std::string&) override
    {
        const EXECUTION_STATE previous = ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
        if (previous == 0) return {nullptr, "SetThreadExecutionState failed"};
        return {std::make_unique<ExecutionStateHold>(previous), {}};
    }
};

} // namespace

Inhibitor& SystemInhibitor()
{
    static ExecutionStateInhibitor inhibitor;
    return inhibitor;
}
