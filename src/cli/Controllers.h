#pragma once

#include "cli/Commands.h"
#include "hid/Hid.h"
#include "update/UpdateEngine.h"

#include <mutex>
#include <string>
#include <vector>

// What every command that reaches controllers shares, whether it takes one or all.

// How long a wait for the engines lasts before the device events and a stop are
// looked at, where nothing wakes it when they come.
inline constexpr uint32_t kEventSliceMs = 20;

// What ends a wait for the engines early, besides their end: device events and a
// stop, each calling `wake` from whatever thread learns of it, for as long as this
// lives. Where one of them cannot, the wait looks every kEventSliceMs instead.
class EngineWakes {
public:
    EngineWakes(CliEnvironment& env, const std::vector<CHid*>& connections, std::function<void()> wake);
    ~EngineWakes();
    EngineWakes(const EngineWakes&) = delete;
    EngineWakes& operator=(const EngineWakes&) = delete;

    // The bound of one wait: none when everything wakes it.
    uint32_t WaitBound() const { return m_everyWake ? ThreadGroup::kNoBound : kEventSliceMs; }

private:
    CliEnvironment& m_env;
    std::vector<CHid*> m_waking; // connections whose monitor calls the waker
    bool m_everyWake = true;
};

// Said once, by whichever thread first sees a stop: an engine acting on it says it
// before it tells its ending, so the words never fall inside that ending.
class StopNotice {
public:
    StopNotice(Console& console, std::string text) : m_console(console), m_text(std::move(text)) {}
    // Whether a stop was asked; the first time, the notice is out before this returns.
    bool Asked(const CliEnvironment& env);

private:
    Console& m_console;
    std::string m_text;
    std::mutex m_mutex;
    bool m_told = false;
};

// The engine's clock, language, inhibitor and stop, from the command line's environment.
UpdateEngine::Options EngineOptions(CliEnvironment& env, StopNotice& notice);

// "0x710C"
std::string Hex4(uint32_t value);

// "Controller 0x710C at PATH, firmware v1.00"
std::string DescribeController(const UpdateEngine& engine);

// The supported controllers present (only the one at --device, when given). With
// --wait and none there, waits until one comes, the time is up or a stop is asked.
std::vector<CHid::PresentDevice> PresentControllers(CommandContext& context);

// Says why no controller is there; shared with list. `heldBy` names the
// update that holds the controller, when one does.
void ExplainMissingController(CommandContext& context, const std::string& heldBy = {});
// Says why a controller that is there cannot be opened, and what helps.
void ExplainUnopenable(CommandContext& context, const CHid::PresentDevice& device);
