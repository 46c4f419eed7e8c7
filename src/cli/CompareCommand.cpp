#include "cli/Commands.h"

#include "cli/ControllerSession.h"
#include "cli/FileReport.h"
#include "cli/JsonReport.h"
#include "cli/ManyControllers.h"
#include "update/Compare.h"
#include "update/LangText.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {


// The checks the flow makes before it touches the flash, in its order.
int CheckFile(const SectionHeaders& sections, uint64_t size, UpdateKind kind, Console& console)
{
    if (const int code = CheckFirstHeader(sections, console); code != kExitOk) return code;
    const std::vector<std::string> problems = FindFileProblems(sections, size, kind);
    if (problems.empty()) return kExitOk;
    console.Line("The firmware file is damaged or incomplete:");
    for (const std::string& problem : problems) console.Line("  - " + problem);
    return kExitBadFile;
}

// The verdict of one comparison, for the table and the JSON document.
void JudgeCompare(Member& member, const CompareResult& result)
{
    const std::string checked = std::to_string(result.pagesChecked);
    member.compared = result;
    if (result.interrupted) {
        member.verdict = "interrupted";
        member.cause = "after " + checked + " pages";
    } else if (!result.answered) {
        member.verdict = "no answer";
        member.cause = "no answer to the flash information query";
    } else if (!result.problem.empty()) {
        member.verdict = "unusable layout";
        member.cause = result.problem;
    } else if (result.differing.empty()) {
        member.verdict = "match";
        member.cause = "all " + checked + " pages";
        member.succeeded = true;
    } else {
        member.verdict = "differs";
        member.cause = std::to_string(result.differing.size()) + " of " + checked + " pages differ";
    }
}

// Every controller against the one file, each on its own thread.
int CompareAll(CommandContext& context, const FirmwareFile& file, const SectionHeaders& sections)
{
    ControllerSet set(context);
    if (!set.Start()) return kExitNoController;
    set.RunAll([&](Member& member) {
        UpdateEngine& engine = *member.engine;
        const UpdateKind kind = engine.Kind();
        std::vector<std::string> problems;
        if (engine.GoneWhileAsked()) {
            member.verdict = "failed";
            member.cause = engine.NoVersionCause();
        } else if (engine.VersionMissing()) {
            member.verdict = "no version";
            member.cause = engine.NoVersionCause();
        } else if (problems = FindFileProblems(sections, file.Size(), kind); !problems.empty()) {
            member.verdict = "broken file";
            member.cause = problems[0];
        } else {
            const CompareResult result = engine.Compare(file, sections, kind, [&](uint32_t checked, uint32_t total) {
                set.Progress(member, static_cast<uint32_t>(uint64_t{checked} * 100 / total));
            });
            JudgeCompare(member, result);
        }
        set.Ended(member);
    });
    set.PrintTable();
    return set.ExitCode();
}

} // namespace

int RunCompare(CommandContext& context)
{
    Console& console = context.console;
    FirmwareFile file;
    SectionHeaders sections;
    if (!OpenFirmware(context.options.file, console, file, sections)) return kExitBadFile;
    if (context.options.all) {
        if (const int code = CheckFirstHeader(sections, console); code != kExitOk) return code;
        return CompareAll(context, file, sections);
    }

    ControllerSession session(context);
    if (!session.Start()) return session.StartFailure();
    console.Line(session.Describe());

    UpdateEngine& engine = session.Engine();
    // The kind comes from the version reply; comparing a guessed kind would report the wrong sections.
    if (engine.GoneWhileAsked()) {
        console.Line("Cause: " + engine.NoVersionCause() + ".");
        return kExitFailed;
    }
    if (session.VersionMissing()) {
        console.Line(std::string(NoVersionText(kLangEnglishUs, engine.LastVersionAnswer())));
        return kExitNoVersion;
    }
    const UpdateKind kind = engine.Kind();
    if (const int code = CheckFile(sections, file.Size(), kind, console); code != kExitOk) return code;

    console.Line("Comparing " + ConfirmationText(sections, kind) +
                 (kind == UpdateKind::kTwoSection ? " (sections 0 and 1)" : " (section 2)") + "; nothing is written.");
    // Thousands of pages take a while: show the way on a terminal, and spare pipes.
    const CompareResult result = engine.Compare(file, sections, kind, [&](uint32_t checked, uint32_t total) {
        console.TerminalProgress(static_cast<uint32_t>(uint64_t{checked} * 100 / total));
    });
    if (context.report != nullptr) {
        Member member;
        Identified(member, engine);
        JudgeCompare(member, result);
        (*context.report)["file"] = context.options.file;
        (*context.report)["controllers"] = nlohmann::json::array({MemberJson(member)});
    }
    if (result.interrupted) {
        console.Line("Interrupted after " + std::to_string(result.pagesChecked) + " pages; nothing was written.");
        return kExitFailed;
    }
    if (!result.answered) {
        console.Line("The controller did not answer the flash information query.");
        return kExitNoAnswer;
    }
    if (!result.problem.empty()) {
        console.Line("The controller's flash layout does not fit the file: " + result.problem + ".");
        return kExitUnusableLayout;
    }
    for (const PageRun& run : DifferingRuns(result.differing)) {
        char line[120];
        if (run.pages == 1) {
            std::snprintf(line, sizeof line, "image %d, page %u at 0x%08X differs", run.image, run.firstPage,
                          run.address);
        } else {
            const uint64_t last = uint64_t{run.address} + uint64_t{run.pages} * kPageSize - 1;
            std::snprintf(line, sizeof line, "image %d, pages %u-%u at 0x%08X-0x%08llX differ", run.image,
                          run.firstPage, run.firstPage + run.pages - 1, run.address,
                          static_cast<unsigned long long>(last));
        }
        console.Line(line);
    }
    const std::string checked = std::to_string(result.pagesChecked);
    if (result.differing.empty()) {
        console.Line("All " + checked + " pages match.");
        return kExitOk;
    }
    console.Line(std::to_string(result.differing.size()) + " of " + checked +
                 " pages differ (or went unanswered).");
    return kExitFailed;
}
