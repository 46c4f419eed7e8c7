#pragma once

#include "cli/Commands.h"
#include "cli/Controllers.h"
#include "update/UpdateEngine.h"

#include <string>

// One controller for one command: the search and identification, waiting for a
// controller when asked, and the update run on the engine's thread while the
// device events are handled here.
class ControllerSession {
public:
    explicit ControllerSession(CommandContext& context);

    // Runs the start-up search and identification; false, with the reason
    // printed, when no controller can be used.
    bool Start();
    // The exit code for a Start that failed.
    int StartFailure() const;
    // A 0x710C controller that gave no version reply: the kind of update is unknown.
    bool VersionMissing() const { return m_engine.VersionMissing(); }
    // "Controller 0x710C at PATH, firmware v1.00"
    std::string Describe() const;
    // The update of `file`, on the engine's thread; returns once it has ended.
    UpdateOutcome Update(const FirmwareFile& file, SectionHeaders& sections, UpdateObserver& observer,
                         UpdateLog* log);

    UpdateEngine& Engine() { return m_engine; }


private:
    void OnDeviceEvent(uint32_t eventType);

    CommandContext& m_context;
    StopNotice m_stopNotice; // before the engine, which asks it
    UpdateEngine m_engine;
    // Set on this thread, which alone handles the events, once an update begins.
    bool m_updateBegun = false;
};
