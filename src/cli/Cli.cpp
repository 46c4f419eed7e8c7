#include "cli/CliEnvironment.h"

#include "base/ProgramVersion.h"
#include "cli/BuiltWith.h"

#include "cli/CliOptions.h"
#include "cli/CommandTable.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/JsonReport.h"
#include "cli/TerminalText.h"
#include "sim/SimulatedBus.h"
#include "diag/Trace.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

namespace {

// Trace lines go to standard error with --trace and nowhere without; the
// process's default comes back when the command ends.
class TraceRoute {
public:
    TraceRoute(bool trace, Console& console)
    {
        if (trace) {
            SetTraceSink([&console](std::string_view report) { console.TraceReport(report); });
        } else {
            DiscardTrace();
        }
    }
    ~TraceRoute() { SetTraceSink({}); }
    TraceRoute(const TraceRoute&) = delete;
    TraceRoute& operator=(const TraceRoute&) = delete;
};

int UsageError(Console& console, const std::string& error)
{
    console.Error("morvane-update: " + ForTerminal(error));
    console.Error("Try 'morvane-update --help'.");
    return kExitUsage;
}

int RunBody(CommandContext& context);

// A script that asked for the document gets it whole or learns that it did not:
// a full disk or a reader gone (SIGPIPE is ignored, so the write fails instead).
bool WriteDocument(std::ostream& out, const std::string& document, Console& console)
{
    errno = 0;
    out << document << '\n' << std::flush;
    if (out) return true;
    const int why = errno;
    console.Error(std::string("morvane-update: the JSON document could not be written to standard output") +
                  (why != 0 ? std::string(": ") + std::strerror(why) : std::string()) + ".");
    return false;
}

} // namespace

int RunCli(const std::vector<std::string>& args, CliEnvironment& env)
{
    const ParsedArgs parsed = ParseCliArgs(args);
    const CliOptions& options = parsed.options;
    // With --json standard output carries the document alone; the words go to standard error.
    const bool json = options.json && !options.help && !options.version;
    Console console(json ? env.err : env.out, env.err, json ? env.errIsTerminal : env.outIsTerminal,
                    env.errIsTerminal);
    if (options.help) {
        console.Line(HelpText());
        return kExitOk;
    }
    if (options.version) {
        console.Line(std::string("morvane-update ") + ProgramVersion());
        for (const std::string& library : BuiltWith()) console.Line("built with " + library);
        return kExitOk;
    }
    if (!parsed.error.empty()) return UsageError(console, parsed.error);
    if (const std::string error = CheckCommand(options); !error.empty()) return UsageError(console, error);

    TraceRoute trace(options.trace, console);
    nlohmann::json report;
    CommandContext context{options, env, console, nullptr, json ? &report : nullptr};
    const int code = RunBody(context);
    // A station's lines went out as its visits ended.
    if (json && FindCommand(options.command)->runsUntilStopped) return code;
    if (json) {
        AddOutcome(report, options.command, code, FindCommand(options.command)->needsController);
        const std::string document = DocumentText(report);
        if (!WriteDocument(env.out, document, console)) return StopExitCode(env.StopAsked(), kExitDocumentLost);
    }
    return code;
}

namespace {

int RunBody(CommandContext& context)
{
    const CliOptions& options = context.options;
    CliEnvironment& env = context.env;
    Console& console = context.console;
    const CommandSpec& command = *FindCommand(options.command); // CheckCommand found it
    if (!command.needsController) return command.run(context);

    std::optional<SimulatedBus> simulated;
    std::shared_ptr<HidBackend> backend;
    if (options.simulate) {
        simulated.emplace(options.sim, env.clock);
        std::string error;
        if (const SimFlashFile::Status status = simulated->LoadFlash(options.file, error);
            status != SimFlashFile::Status::kLoaded) {
            console.Line(ForTerminal(error));
            return status == SimFlashFile::Status::kBusy ? kExitBusy : kExitUsage;
        }
        backend = simulated->Backend();
    } else {
        backend = env.makeBackend ? env.makeBackend() : nullptr;
        if (!backend) {
            console.Line("The HID devices of this system cannot be listed.");
            return kExitNoController;
        }
    }
    context.backend = backend.get();
    int code = command.run(context);
    if (simulated) {
        if (command.simulationSummary) console.Line(simulated->Summary());
        // A flash that was not kept is no success, whatever the command made of it.
        if (std::string error; !simulated->SaveFlash(error)) {
            console.Error(ForTerminal(error));
            if (code == kExitOk) code = kExitFailed;
        }
    }
    // What a stop cut short ends as a signal would, whatever the command made of it;
    // a command that runs until stopped has told that itself.
    if (code != kExitOk && !command.runsUntilStopped) code = StopExitCode(env.StopAsked(), code);
    return code;
}

} // namespace
