#include "cli/CliOptions.h"

#include "base/Numbers.h"
#include "cli/CommandTable.h"

#include <string_view>

namespace {


// Options that take a value, given as --name=VALUE or --name VALUE.
bool TakesValue(std::string_view name)
{
    return name == "device" || name == "journal" || name == "count" || IsSimOption(name);
}

std::string TakeOption(std::string_view name, std::optional<std::string_view> value, CliOptions& options)
{
    const auto flag = [&](bool& target) -> std::string {
        if (value) return "--" + std::string(name) + " takes no value";
        target = true;
        return {};
    };
    if (name == "help") return flag(options.help);
    if (name == "version") return flag(options.version);
    if (name == "yes") return flag(options.yes);
    if (name == "trace") return flag(options.trace);
    if (name == "all") return flag(options.all);
    if (name == "json") return flag(options.json);
    if (name == "simulate") return flag(options.simulate);
    if (name == "wait") {
        if (!value) {
            options.waitSeconds = kDefaultWaitSeconds;
            return {};
        }
        options.waitSeconds = ParseUnsigned(*value);
        return options.waitSeconds ? std::string() : "--wait=SECONDS: not a valid number of seconds";
    }
    if (name == "device") {
        if (value->empty()) return "--device needs a path";
        options.device = std::string(*value);
        return {};
    }
    if (name == "journal") {
        if (value->empty()) return "--journal needs a file";
        options.journal = std::string(*value);
        return {};
    }
    if (name == "count") {
        options.count = ParseUnsigned(*value);
        return options.count && *options.count > 0 ? std::string() : "--count=N: N is a number of visits from 1";
    }
    if (IsSimOption(name)) {
        options.simOptionGiven = true;
        return ParseSimOption(name, *value, options.sim);
    }
    return "unknown option --" + std::string(name);
}

} // namespace

ParsedArgs ParseCliArgs(const std::vector<std::string>& args)
{
    ParsedArgs parsed;
    CliOptions& options = parsed.options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
        const std::string_view body = std::string_view(arg).substr(2);
        const size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) {
            value = body.substr(equals + 1);
        } else if (TakesValue(name)) {
            if (i + 1 >= args.size()) {
                parsed.error = "--" + std::string(name) + " needs a value";
                return parsed;
            }
            value = args[++i];
        }
        parsed.error = TakeOption(name, value, options);
        if (!parsed.error.empty()) return parsed;
    }
    if (!positional.empty()) options.command = positional[0];
    if (positional.size() > 1) options.file = positional[1];
    if (positional.size() > 2) parsed.error = "unexpected argument '" + positional[2] + "'";
    return parsed;
}

std::string CheckCommand(const CliOptions& options)
{
    if (options.command.empty()) return "no command given";
    const CommandSpec* command = FindCommand(options.command);
    if (command == nullptr) return "unknown command '" + options.command + "'";
    const bool needsFile = !command->argument.empty();
    if (needsFile && options.file.empty()) return options.command + " needs a firmware FILE";
    if (!needsFile && !options.file.empty()) return "unexpected argument '" + options.file + "'";
    if (options.all && !command->takesAll) return "--all is for " + AllCommands();
    if (options.all && !options.device.empty()) return "--all and --device exclude each other";
    if (options.simOptionGiven && !options.simulate) return "the --sim-... options need --simulate";
    const bool station = command->runsUntilStopped;
    if (!station && !options.journal.empty()) return "--journal is for station";
    if (!station && options.count) return "--count is for station";
    if (!options.sim.plugs.empty() && options.sim.count > 1) return "--sim-plug and --sim-count exclude each other";
    if (station && !options.device.empty()) return "station takes every controller plugged in; --device is not for it";
    return {};
}

std::string HelpText()
{
    return R"(Usage: morvane-update COMMAND [OPTIONS] [FILE]

Installs firmware on a Morvane game controller through its USB boot loader.
Switch the controller off, hold LB + RB and plug in the USB cable first.

)" + CommandHelp() + R"(
Options:
  --yes               flash without asking for confirmation
  --device PATH       use the controller at PATH (as list shows it)
  --all               flash or compare every supported controller present,
                      all at once; a table at the end says how each went
  --json              one JSON document on standard output (list, info, flash,
                      compare); station: the journal's lines as visits end;
                      what is said otherwise goes to standard error
  --wait[=SECONDS]    wait for a controller to be plugged in (default 300 s)
  --journal FILE      station: a JSON line per visit appended to FILE and
                      flushed to the disk as the visit ends
  --count N           station: stop once N visits have ended
  --trace             trace lines on standard error
  --simulate          a simulated controller instead of a real one
  -h, --help          this text
  --version           the program's version and the libraries it was built with

Simulated controller (with --simulate):
  --sim-pid=710C|710E            its product id (default 710C)
  --sim-version=[whole:]N[,beta=B]
                                 its version reply: N hundredths (100 is v1.00),
                                 or whole number N, which takes section 2 alone;
                                 B is odd, 1 to 15
  --sim-count=N                  N controllers on the bus (default 1, at most 16)
  --sim-plug=PORT@MS[-MS]        a controller plugged into PORT (any name) MS ms
                                 after the start, unplugged at the second MS if
                                 given; repeatable, each a controller of its own
                                 (numbered for @I in their order); it comes back
                                 from a restart on a new node of its port
  --sim-fault=NAME[=N][@I]       a misbehaviour of controller I (from 0; default
                                 the first); repeatable:
                                   drop, garble, misdirect, misaddress[=N]
                                     the next N replies (default 1)
                                   leftover[=CODE]  a stale acknowledgement of
                                     command CODE (default 3) before the next reply
                                   slow-erase=MS    erases acknowledged MS late
                                   stall=FRAMES     silent after FRAMES reports
                                   unplug=FRAMES    unplugged after FRAMES reports
                                   no-stick         writes acknowledged, not kept
                                   no-save-head     save-head goes unanswered
                                   late-queries=MS  queries (the version, 0xC1-0xC4)
                                     answered MS late
                                   stray-KIND[=R]   one report that answers nothing,
                                     ahead of the reply to report R (default 0,
                                     the first); KIND: report (no known layout),
                                     code (a reply to an unknown command), ack (a
                                     garbled acknowledgement), version (a version
                                     reply in the other layout)
                                   strays[=N]       N such version replies alike,
                                     one ahead of each of the first N replies
                                   stream=MS        its version in the other
                                     layout sent unasked every MS ms
                                   disagree[=SEED]  each version reply at random
                                     its own or in the other layout
                                   late-version=MS  version replies MS late
                                   return-app       after its restart the
                                     vendor's application (0x7100) comes back
                                   return-none      after its restart nothing
                                     comes back
  --sim-start-offset=N           start offset it reports (default 0)
  --sim-erase-unit=N             erase unit it reports (default 4096)
  --sim-flash=FILE               its flash is kept in FILE: loaded when FILE
                                 exists, saved back afterwards, locked meanwhile;
                                 a regular file of at most 256 KiB, never the
                                 firmware file; with --sim-count above 1 a
                                 folder, holding controller-I.bin for each

Ports:
  list names the port each controller is plugged into, which stays when the
  controller restarts and its path changes: on Linux the USB port (1-2.3: bus
  1, port 3 of the hub on port 2), else the device's phys; on Windows the
  location path (PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)). - (null with
  --json) when the system does not tell.

)" + UpdateLogHelp() + R"(
Exit codes:
  0  done: flashed; compare: all pages match; info: the file is sound;
     list: a controller is present
  1  the update failed; compare: some pages differ; list: no controller found
  2  usage error
  3  no controller found
  4  the firmware file is for another gamepad type
  5  cancelled
  6  the controller did not answer the flash information query, or image 0 of
     the file is empty
  7  the firmware file cannot be read or is broken
  8  the controller's flash layout does not fit the file
  9  another update was still running, or another program's update holds
     the controller
  10 the controller did not report its firmware version, so the sections it
     takes are unknown: unplug it and plug it in again
  11 --all: not every controller was updated (compare: not every one
     matches); the table says which and why
  12 --json: the document could not be written to standard output (a full
     disk, a closed pipe); standard error says why and how the command went;
     station: a line standard output did not take (no visit began after it)
  13 station: the journal could not be opened or had no room (nothing was
     touched), or a line could not be kept (no visit began after it)
  station exits with its worst visit's code: 13, then 12, a record lost;
  130/143/129 a visit cut short by the stop ("interrupted"); 1 a visit failed
  (not back within 10 s included); 11 a controller unplugged during its
  visit; 0 every visit confirmed, current or returned (a stop between visits
  is its end)
  129 stopped by SIGHUP; on Windows: the console was closed, or the session
      ended (log-off, shutdown). While a controller is being written the
      session's end is refused, with the reason Windows shows; 129 comes when
      it ends all the same
  130 interrupted by SIGINT (Ctrl+C)
  143 stopped by SIGTERM; on Windows: Ctrl+Break, or taskkill without /F
  A stop lets the command under way finish and sends no other; an update it
  cuts short ends as failed ("interrupted"), and the controller stays in its
  boot loader until it is updated again. Only the restart still goes out once
  every page is written and verified (the 2 s wait before it): that update
  ends as updated, 0; a station journals that visit "interrupted: stopped as
  it restarted", as it no longer waits for the return. A second Ctrl+C ends
  the program at once. Output nobody reads any more (a closed pipe) stops
  nothing; only a --json document or a station's line that cannot be written
  changes the exit code (12).)";
}
