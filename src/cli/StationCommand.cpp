#include "cli/Commands.h"

#include "base/Sha256.h"
#include "cli/FileReport.h"
#include "cli/StationBoard.h"
#include "cli/StationJournal.h"
#include "cli/TerminalObserver.h"
#include "cli/TerminalText.h"
#include "update/Station.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// The worst visit decides: a lost record, then a stop that cut visits short,
// then a failure, then an unplug; confirmed, current and returned are all well.
int StationExitCode(const std::vector<Visit>& visits, bool recordLost, StopRequest stop)
{
    if (recordLost) return kExitJournal;
    const auto any = [&visits](VisitVerdict verdict) {
        return std::any_of(visits.begin(), visits.end(), [verdict](const Visit& v) { return v.verdict == verdict; });
    };
    if (any(VisitVerdict::kInterrupted)) return StopExitCode(stop, kExitInterrupted);
    if (any(VisitVerdict::kFailed)) return kExitFailed;
    if (any(VisitVerdict::kUnplugged)) return kExitSomeFailed;
    return kExitOk;
}

std::string FileSha256(const FirmwareFile& file)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
    file.ReadAt(0, bytes.data(), bytes.size());
    return Sha256Hex(bytes.data(), bytes.size());
}

} // namespace

int RunStation(CommandContext& context)
{
    const CliOptions& options = context.options;
    Console& console = context.console;
    CliEnvironment& env = context.env;

    // The file is read and checked once, for every controller of the session.
    FirmwareFile file;
    SectionHeaders sections;
    if (!OpenFirmware(options.file, console, file, sections)) return kExitBadFile;
    if (const int code = CheckFirstHeader(sections, console); code != kExitOk) return code;
    const JournalFile facts{options.file, FileSha256(file)};

    // Before any controller is touched: a session without its record is no session.
    Journal journal;
    if (!options.journal.empty()) {
        if (std::string error; !journal.Open(options.journal, error)) {
            console.Error("morvane-update: cannot open the journal " + ForTerminal(options.journal) + ": " +
                          ForTerminal(error) + ". Nothing was written.");
            return kExitJournal;
        }
    }

    TerminalObserver terminal(console, env.in, options.yes);
    const std::string until = options.count ? "for the next " + std::to_string(*options.count) +
                                                  (*options.count == 1 ? " visit" : " visits") + " or until"
                                            : "until";
    if (!terminal.Confirm("Install " + ForTerminal(options.file) + " on every controller plugged in " + until +
                          " the station is stopped?")) {
        console.Line("Cancelled. Nothing was written.");
        return kExitCancelled;
    }
    console.Line("Station running: plug controllers in" +
                 std::string(options.count ? " (" + std::to_string(*options.count) + " visits)" : "") +
                 "; Ctrl+C stops it.");

    StationBoard board(console, facts,
                       {.journal = journal.IsOpen() ? &journal : nullptr,
                        .jsonLines = context.report != nullptr ? &env.out : nullptr,
                        .redraws = env.outMovesCursor && context.report == nullptr});
    std::atomic<bool> toldOfStop{false};
    Station station(*context.backend, file, sections, board,
                    {.clock = &env.clock,
                     .language = env.language,
                     .stopAsked =
                         [&env, &console, &toldOfStop] {
                             if (env.StopAsked() == StopRequest::kNone) return false;
                             if (!toldOfStop.exchange(true)) {
                                 console.Error("Stopping: the updates under way stop at their next command.");
                             }
                             return true;
                         },
                     .visitLimit = options.count.value_or(0),
                     .inhibitor = env.inhibitor});
    const bool kept = station.Run();
    if (!kept) {
        console.Error("morvane-update: the journal " + ForTerminal(options.journal) +
                      " could not be written: " + ForTerminal(board.JournalError()) + ". The station stopped.");
    }
    return StationExitCode(station.Visits(), !kept, env.StopAsked());
}
