#include "cli/ManyControllers.h"

#include "cli/Controllers.h"
#include "cli/JsonReport.h"
#include "cli/TerminalText.h"
#include "hid/DeviceTable.h"
#include "update/ThreadGroup.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace {

std::string KindName(const UpdateEngine& engine)
{
    // Asked first because without a version reply the kind is not known, and Kind() would name one
    // all the same.
    if (engine.VersionMissing()) return "unknown";
    return engine.Kind() == UpdateKind::kSingleSection ? "single-section" : "two-section";
}

} // namespace

void Identified(Member& member, const UpdateEngine& engine)
{
    member.path = engine.Connection().DevicePath();
    member.productId = engine.ProductId();
    // A 0x710E is asked only once a 0x710C has been met: no version from it is normal.
    if (engine.VersionRead()) {
        member.version = engine.VersionText();
    } else if (member.productId == kProduct710C) {
        // For other products without a version the text stays empty, which the table shows as "-"
        // and the JSON as null.
        member.version = "not reported";
    }
    member.kind = KindName(engine);
}

ControllerSet::ControllerSet(CommandContext& context)
    : m_context(context),
      m_stopNotice(context.console,
                   "Stopping once the commands under way are done; those already verified are still restarted...")
{
}

ControllerSet::~ControllerSet() = default;

bool ControllerSet::Start()
{
    const std::vector<CHid::PresentDevice> devices = PresentControllers(m_context);
    if (devices.empty()) {
        // An empty list has two causes, a stop request during the wait or no controller at all,
        // and each gets its own message.
        if (m_context.env.StopAsked() != StopRequest::kNone) {
            m_context.console.Line("Interrupted while waiting for a controller.");
        } else {
            ExplainMissingController(m_context);
        }
        return false;
    }
    for (const CHid::PresentDevice& device : devices) {
        Member& member = m_members.emplace_back();
        member.path = device.path;
        member.productId = device.productId;
        member.kind = "unknown";
        if (!device.openable) {
            member.cannotOpen = device.denied ? "permission denied" : "cannot be opened";
            if (!device.openError.empty()) member.cannotOpen += " (" + device.openError + ")";
            // Leaves engine null. Such a member stays in the list for the table, but RunAll passes
            // over it.
            continue;
        }
        member.engine = std::make_unique<UpdateEngine>(*m_context.backend, EngineOptions(m_context.env, m_stopNotice));
        // Ties the engine to this one path, since several engines search for a device at the same
        // time.
        member.engine->Connection().SetDeviceFilter(device.path);
    }
    // Sized once the list is complete. From here on m_members must not grow or be reordered:
    // threads hold references into it, and Progress and Ended find a member's index by its
    // address.
    m_percent.assign(m_members.size(), 0);
    m_ending.assign(m_members.size(), {});
    // Identification waits on each controller's replies: all at once, so a silent one costs no one else.
    RunAll([](Member& member) { member.engine->Identify(); });
    for (Member& member : m_members) {
        if (!member.engine) {
            m_context.console.Line("Controller " + Hex4(member.productId) + " at " + ForTerminal(member.path) +
                                   ": " + ForTerminal(member.cannotOpen));
            continue;
        }
        if (!member.engine->Connection().IsOpen()) {
            const std::string heldBy = member.engine->Connection().HeldBy();
            // Setting cannotOpen also shuts the member out of later RunAll calls, although it has
            // an engine.
            member.cannotOpen = heldBy.empty() ? "gone before it could be opened" : "in use by " + heldBy;
            m_context.console.Line("Controller " + Hex4(member.productId) + " at " + ForTerminal(member.path) +
                                   ": " + ForTerminal(member.cannotOpen));
            continue;
        }
        Identified(member, *member.engine);
        m_context.console.Line(DescribeController(*member.engine));
    }
    // Covers both ways of failing to open, at the search above and during identification. Start
    // still returns true when no controller could be opened.
    for (Member& member : m_members) {
        if (!member.cannotOpen.empty()) {
            member.verdict = "not opened";
            member.cause = member.cannotOpen;
        }
    }
    return true;
}

void ControllerSet::RunAll(const std::function<void(Member&)>& job)
{
    ThreadGroup threads;
    for (Member& member : m_members) {
        if (!member.engine || !member.cannotOpen.empty()) continue;
        if (!threads.Start([&job, &member] { job(member); })) {
            member.verdict = "not run";
            member.cause = "no thread could be started";
        }
    }
    std::vector<CHid*> connections;
    for (Member& member : m_members) {
        if (member.engine) connections.push_back(&member.engine->Connection());
    }
    const EngineWakes wakes(m_context.env, connections, [&threads] { threads.Wake(); });
    while (!threads.WaitOrWake(wakes.WaitBound())) {
        m_stopNotice.Asked(m_context.env);
        // Nobody acts on them: the events are taken so that no notification waits unanswered.
        for (CHid* hid : connections) hid->DispatchDeviceEvents();
    }
}

// The caller must hold m_drawMutex. Any member's thread may draw all the lines, so endings come
// from m_ending and not from the verdict and cause, which another thread may be writing just then.
void ControllerSet::DrawLocked()
{
    std::vector<std::string> lines;
    for (size_t i = 0; i < m_members.size(); ++i) {
        const Member& member = m_members[i];
        if (!member.cannotOpen.empty()) continue;
        std::string line = ForTerminal(member.path) + "  " + member.version + "  ";
        if (!m_ending[i].empty()) {
            line += m_ending[i];
        } else {
            // The bar has 20 cells, rounded down: 37 percent gives 740 / 100 = 7 marks and 13
            // dashes. The percentage must not pass 100, or the count of dashes would wrap.
            const auto filled = static_cast<size_t>(m_percent[i] * 20 / 100);
            // Appended piece by piece: "[" + a temporary trips mingw GCC 12's -Wrestrict at -O3.
            line += '[';
            line.append(filled, '#');
            line.append(20 - filled, '-');
            line += "] " + std::to_string(m_percent[i]) + "%";
        }
        lines.push_back(line);
    }
    m_context.console.Redraw(lines, m_drawn);
    m_drawn = lines.size();
}

void ControllerSet::Progress(const Member& member, uint32_t percent)
{
    if (!Redraws()) return;
    std::lock_guard lock(m_drawMutex);
    const size_t index = static_cast<size_t>(&member - m_members.data());
    // An unchanged percentage draws nothing, which spares the terminal repeated redraws.
    if (m_percent[index] == percent) return;
    m_percent[index] = percent;
    DrawLocked();
}

void ControllerSet::Ended(const Member& member)
{
    // Taken in both cases: without redrawing, it keeps the closing lines of different threads from
    // being printed at once.
    std::lock_guard lock(m_drawMutex);
    const size_t index = static_cast<size_t>(&member - m_members.data());
    m_ending[index] = member.verdict + (member.cause.empty() ? "" : ": " + member.cause);
    if (Redraws()) {
        DrawLocked();
        return;
    }
    m_context.console.Line(ForTerminal(member.path) + ": " + ForTerminal(m_ending[index]));
}

bool ControllerSet::Redraws() const
{
    // With --json the words go to standard error, whose cursor nobody has asked about.
    return m_context.env.outMovesCursor && m_context.report == nullptr;
}

void ControllerSet::PrintTable()
{
    const std::vector<std::string> heading = {"Controller", "Version", "Kind", "Verdict", "Cause"};
    std::vector<std::vector<std::string>> rows;
    for (const Member& member : m_members) {
        rows.push_back({ForTerminal(member.path), member.version.empty() ? "-" : member.version, member.kind,
                        member.verdict.empty() ? "not run" : member.verdict, ForTerminal(member.cause)});
    }
    std::vector<size_t> width(heading.size());
    for (size_t column = 0; column < heading.size(); ++column) {
        width[column] = heading[column].size();
        for (const auto& row : rows) width[column] = std::max(width[column], row[column].size());
    }
    const auto format = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t column = 0; column < cells.size(); ++column) {
            line += cells[column];
            // Pads to the widest cell plus two spaces: in a column 7 wide, a cell of 3 gets 6. The
            // last column gets none, but an empty cause leaves the padding of the verdict at the
            // end, which is then trimmed.
            if (column + 1 < cells.size()) line += std::string(width[column] - cells[column].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    };
    m_context.console.Line("");
    m_context.console.Line(format(heading));
    for (const auto& row : rows) m_context.console.Line(format(row));
    if (m_context.report != nullptr) (*m_context.report)["controllers"] = MembersJson(m_members);
}

int ControllerSet::ExitCode() const
{
    // Members that were not opened or not run never had succeeded set, so they count as failures.
    // An empty set would pass, but Start returns false for that.
    const bool all = std::all_of(m_members.begin(), m_members.end(), [](const Member& m) { return m.succeeded; });
    return all ? kExitOk : kExitSomeFailed;
}
