#pragma once

#include "cli/Commands.h"
#include "cli/Controllers.h"
#include "update/UpdateEngine.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One controller of --all: its engine, and how its part of the command went.
struct Member {
    std::string path;
    uint16_t productId = 0;
    std::string cannotOpen; // why it could not be opened; empty when it was
    std::unique_ptr<UpdateEngine> engine;
    std::string version;    // as identification found it
    std::string kind;       // "two-section", "single-section", or "unknown"
    std::string verdict;    // "success", "failed", "match", "differs", ...
    std::string cause;      // why, when it is no success
    bool succeeded = false;
    std::optional<UpdateOutcome> outcome;  // after flash
    std::optional<CompareResult> compared; // after compare
};

// Path, product id, version and kind as the engine's identification left them.
void Identified(Member& member, const UpdateEngine& engine);

// Every supported controller present when the command starts, each in an engine
// and on a thread of its own: one controller's failure, unplug or silence
// never stops or slows the others.
class ControllerSet {
public:
    explicit ControllerSet(CommandContext& context);
    ~ControllerSet();

    // Finds every controller (waiting for a first one with --wait) and identifies
    // them all at once; false, with the reason printed, when none is present.
    bool Start();
    std::vector<Member>& Members() { return m_members; }

    // Runs `job` for every member that was opened, each on a thread of its own,
    // and returns once all have ended; device events are taken meanwhile.
    void RunAll(const std::function<void(Member&)>& job);

    // Progress of one member: a line per controller, drawn again in place on a
    // terminal; elsewhere nothing until its ending.
    void Progress(const Member& member, uint32_t percent);
    // The member's ending as it comes: on a terminal its line says it, elsewhere one line.
    void Ended(const Member& member);

    // The table at the end: controller, version, kind, verdict, cause; with
    // --json, the "controllers" of the document too.
    void PrintTable();
    // kExitOk when every controller succeeded, kExitSomeFailed otherwise.
    int ExitCode() const;

private:
    void DrawLocked();
    bool Redraws() const;

    CommandContext& m_context;
    StopNotice m_stopNotice;
    std::vector<Member> m_members;
    std::mutex m_drawMutex;
    std::vector<uint32_t> m_percent;
    std::vector<std::string> m_ending;
    size_t m_drawn = 0; // lines the last drawing left on the terminal
};
