#include "cli/Commands.h"

#include "base/Sha256.h"
#include "cli/FileReport.h"
#include "cli/StationBoard.h"
#include "cli/StationJournal.h"
#include "cli/StationService.h"
#include "cli/TerminalObserver.h"
#include "cli/TerminalText.h"
#include "update/Station.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace {

// The worst visit decides: a lost record (the journal's, then standard output's),
// then a stop that cut visits short, then a failure, then an unplug; confirmed,
// current and returned are all well.
int StationExitCode(const std::vector<Visit>& visits, bool journalLost, bool outputLost, StopRequest stop)
{
    if (journalLost) return kExitJournal;
    if (outputLost) return kExitDocumentLost;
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
    Journal journal(env.journalDisk);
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
    errno = 0;
    const bool confirmed = terminal.Confirm("Install " + ForTerminal(options.file) +
                                            " on every controller plugged in " + until + " the station is stopped?");
    // Where the question already failed to go out, the stream is left failed and later lines set no errno.
    const int questionError = errno;
    if (!confirmed) {
        console.Line("Cancelled. Nothing was written.");
        return kExitCancelled;
    }

    // Simulated visits are no bench's record: they stay out of the system's log.
    StationBoard board(console, facts,
                       {.journal = journal.IsOpen() ? &journal : nullptr,
                        .jsonLines = context.report != nullptr ? &env.out : nullptr,
                        .redraws = env.outMovesCursor && context.report == nullptr,
                        .out = &env.out,
                        .service = env.service,
                        .records = !options.simulate});
    errno = 0;
    console.Line("Station running: plug controllers in" +
                 std::string(options.count ? " (" + std::to_string(*options.count) +
                                                 (*options.count == 1 ? " visit)" : " visits)")
                                           : "") +
                 "; Ctrl+C stops it.");
    board.CheckOutput(errno != 0 ? errno : questionError);
    board.Ready();
    std::atomic<bool> toldOfStop{false};
    const auto tellStopping = [&env, &toldOfStop](const char* why) {
        if (toldOfStop.exchange(true)) return false;
        if (env.service != nullptr) env.service->Stopping(why);
        return true;
    };
    Station station(*context.backend, file, sections, board,
                    {.clock = &env.clock,
                     .language = env.language,
                     .stopAsked =
                         [&env, &console, &tellStopping] {
                             if (env.StopAsked() == StopRequest::kNone) return false;
                             if (tellStopping("Stopping once the visits under way have ended")) {
                                 console.Error("Stopping: the updates under way stop at their next command; one "
                                               "already verified still restarts its controller.");
                             }
                             return true;
                         },
                     .watchStop = env.watchStop,
                     .visitLimit = options.count.value_or(0),
                     .turnEveryMs = env.service != nullptr ? env.service->AliveEveryMs() : 0,
                     .inhibitor = env.inhibitor});
    station.Run();
    tellStopping("Stopped");
    const std::string after = " No other visit began; the station stopped once those under way had ended.";
    if (!board.JournalError().empty()) {
        console.Error("morvane-update: the journal " + ForTerminal(options.journal) + " " +
                      ForTerminal(board.JournalError()) + "." + after);
    }
    if (!board.OutputError().empty()) {
        console.Error("morvane-update: the station's lines could not be written to standard output: " +
                      ForTerminal(board.OutputError()) + "." + after);
    }
    return StationExitCode(station.Visits(), !board.JournalError().empty(), !board.OutputError().empty(),
                           env.StopAsked());
}
