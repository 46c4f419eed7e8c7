// Many whole updates on virtual time, each drawn from a seed: firmware layouts,
// what the flash held before, the controller's kind and layout, and faults that
// strike mid-update, several at once: the controller's (lost, garbled, late or
// refused replies, a stall, an unplug) and the system's (an open that fails or is
// refused, a path that cannot be read, no device events, another process taking
// the controller). Whatever happens, the verdict must hold:
// success means the flash holds every planned page of the file, nothing outside
// the plan ever changes, a failure is told (and its cause is the update log's last
// line), and every run ends within its bound. A run whose only faults are
// replies late within the bound a command waits ends as the same draws without
// them: the same ending, the same flash.
// This file runs them through the dialog; SoakBusTest.cpp runs several
// controllers at once on one bus.
//
//   MORVANE_SOAK_RUNS=N   runs (default 3000)
//   MORVANE_SOAK_SEED=S   first seed (default 1); a failing seed replays alone
#include "soak/SoakJudge.h"

#include "support/FlowRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace soak {
namespace {

constexpr const char* kOtherPath = "/dev/hidraw-sim1";

// The update log (UTF-16LE) as ASCII, the rest of its text dropped: enough to find its English lines.
std::string AsciiOf(const std::vector<uint8_t>& log)
{
    std::string text;
    for (size_t i = 2; i + 1 < log.size(); i += 2) {
        if (log[i + 1] == 0 && log[i] < 0x80) text += static_cast<char>(log[i]);
    }
    return text;
}

// The log keeps what the user was told: a failure's cause as its last line, and
// no failure for any other ending.
std::string JudgeLog(const std::vector<uint8_t>& log, FlowEnding ending, const FailureCause& cause)
{
    const std::string text = AsciiOf(log);
    if (ending != FlowEnding::kFailed) {
        if (text.find("Updated failed") != std::string::npos) {
            return std::string("the log tells a failure, the update ended as ") + FlowEndingName(ending);
        }
        return {};
    }
    const std::string line = "Updated failed: " + DescribeFailure(cause) + "\r\n";
    if (text.size() < line.size() || text.compare(text.size() - line.size(), line.size(), line) != 0) {
        return "the log does not end in the failure's cause: " + line;
    }
    return {};
}

// A drawn fault that only holds the queries' replies back, within the bound.
bool LateWithinTheBound(const Fault& fault)
{
    return fault.name.rfind("late queries ", 0) == 0 && fault.name.find("past the bound") == std::string::npos;
}

class DialogRun {
public:
    // `punctual`: the same draws with the late replies taken out.
    explicit DialogRun(uint64_t seed, bool punctual = false) : m_seed(seed), m_draw(seed), m_punctual(punctual) {}

    // Returns an empty string when every check held, else what broke.
    std::string Go()
    {
        DrawKind(m_draw, m_drawn);
        FlowRig rig(m_drawn.ProductId(), m_drawn.layout);
        m_file = DrawFile(m_draw, m_drawn.story);
        DrawRest(m_draw, m_file, m_drawn);
        const auto& faults = m_drawn.faults;
        m_onlyLate = !faults.empty() && std::all_of(faults.begin(), faults.end(), LateWithinTheBound);
        if (m_punctual) std::erase_if(m_drawn.faults, LateWithinTheBound);

        Target target{rig.backend, rig.controller, kPath, kOtherPath};
        target.requestStop = [&rig] { rig.dlg->RequestStop(); };
        Prepare(m_drawn, target);
        rig.Start();
        target.base = rig.controller.Frames().size();
        target.started = true;
        if (m_drawn.cancel) rig.toolkit.ScriptAnswers({BoxAnswer::kCancel});
        rig.toolkit.ScriptFile(rig.dir.Write("firmware.dat", m_file.bytes));
        const uint64_t startMs = rig.clock.NowMs();
        rig.dlg->OnUsbUpdate();
        // The window's share: device events handled while the worker runs.
        uint32_t slices = 0;
        while (!rig.dlg->WaitForThreadsFor(2)) {
            rig.dlg->DispatchDeviceEvents();
            if (++slices > 60000) {
                std::fprintf(stderr, "soak: seed %llu did not end in two minutes\n",
                             static_cast<unsigned long long>(m_seed));
                std::abort();
            }
        }

        Seen seen;
        seen.ending = rig.dlg->LastEnding();
        seen.cause = rig.dlg->LastFailure().kind;
        seen.told = rig.BoxTexts();
        seen.successShown = rig.toolkit.SuccessShown();
        seen.updating = rig.dlg->Updating();
        seen.holdsController = rig.dlg->UpdateOwnsDevice() || rig.dlg->FlowRunning();
        seen.elapsedMs = rig.clock.NowMs() - startMs;
        m_ending = FlowEndingName(seen.ending);
        m_drawn.story.Note("ended: " + m_ending);
        m_flash = rig.controller.Flash();
        const std::string broken = Judge(m_file.bytes, m_drawn, target, seen, m_collisions);
        if (!broken.empty()) return broken;
        return JudgeLog(rig.dir.Read("1.txt"), seen.ending, rig.dlg->LastFailure());
    }

    const std::string& Story() const { return m_drawn.story.Text(); }
    const std::string& Ending() const { return m_ending; }
    int Collisions() const { return m_collisions; }
    // Its only faults were replies late within the bound.
    bool OnlyLate() const { return m_onlyLate; }
    const std::vector<uint8_t>& Flash() const { return m_flash; }

private:
    uint64_t m_seed;
    Draw m_draw;
    bool m_punctual;
    bool m_onlyLate = false;
    std::vector<uint8_t> m_flash;
    ControllerDraws m_drawn;
    DrawnFile m_file;
    int m_collisions = 0;
    std::string m_ending;
};

TEST(Soak, VerdictHoldsUnderRandomLayoutsFlashAndFaults)
{
    const uint64_t runs = EnvNumber("MORVANE_SOAK_RUNS", 3000);
    const uint64_t first = EnvNumber("MORVANE_SOAK_SEED", 1);
    int collisions = 0;
    int failures = 0;
    int lateOnly = 0;
    std::map<std::string, int> endings;
    for (uint64_t seed = first; seed < first + runs; ++seed) {
        DialogRun run(seed);
        std::string broken = run.Go();
        // Late within the bound is no fault: the update ends as the same draws do without the delay.
        if (broken.empty() && run.OnlyLate()) {
            ++lateOnly;
            DialogRun punctual(seed, true);
            const std::string twin = punctual.Go();
            if (!twin.empty()) {
                broken = "without the late replies: " + twin;
            } else if (punctual.Ending() != run.Ending()) {
                broken = "without the late replies it ended as " + punctual.Ending();
            } else if (punctual.Flash() != run.Flash()) {
                broken = "the flash differs from the same run without the late replies";
            }
        }
        collisions += run.Collisions();
        ++endings[run.Ending()];
        if (!broken.empty()) {
            ADD_FAILURE() << "seed " << seed << ": " << broken << "\n  " << run.Story()
                          << "\n  replay: MORVANE_SOAK_SEED=" << seed << " MORVANE_SOAK_RUNS=1";
            if (++failures >= 5) break;
        }
    }
    std::printf("soak: %llu runs from seed %llu, %d checksum collisions taken as matching, %d with late replies "
                "alone, each held to the same draws without them\n",
                static_cast<unsigned long long>(runs), static_cast<unsigned long long>(first), collisions, lateOnly);
    for (const auto& [ending, count] : endings) std::printf("  %-16s %d\n", ending.c_str(), count);
}

} // namespace
} // namespace soak
