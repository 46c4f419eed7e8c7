/*
 * Judges a firmware file without asking a controller: it prints the three section headers, then
 * says which kinds of update the file could serve. RunInfo reads the headers once and hands the
 * same SectionHeaders to every later step, so the printed lines, the JSON report and the exit code
 * rest on one reading. Both kinds are tested even when section 0 is short or names another gamepad
 * type, and the exit code is picked only after the report is filled.
 */
#include "cli/Commands.h"

#include "cli/FileReport.h"
#include "cli/JsonReport.h"
#include "cli/TerminalText.h"
#include "update/FirmwareFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The low 16 bits of the version field are the number and the high 16 the beta mark, shown only
// when it is not zero: 0x00020105 prints as "version 261 beta 0x2". Header fields are read only
// after Complete has said the header is whole.
std::string SectionLine(const SectionHeaders& sections, int index)
{
    const auto i = static_cast<size_t>(index);
    const std::string name = "Section " + std::to_string(index) + ": ";
    if (!sections.Complete(index)) {
        const size_t got = sections.bytesRead[i];
        return name + (got == 0 ? "missing" : "header cut short (" + std::to_string(got) + " of 28 bytes)");
    }
    const zq_firmware_header& h = sections.headers[i];
    char text[160];
    std::snprintf(text, sizeof text, "version %u", h.version & 0xFFFF);
    std::string line = name + text;
    if ((h.version >> 16) != 0) {
        std::snprintf(text, sizeof text, " beta 0x%x", h.version >> 16);
        line += text;
    }
    std::snprintf(text, sizeof text, ", load address 0x%08X, image %u bytes, gamepad type 0x%04X", h.load_addr,
                  h.image_size, h.pid);
    return line + text;
}

// Whether images 0 and 1 share a page depends on the start offset the
// controller reports, so flash decides it only after asking; this says what
// the controller must report for the file to be taken.
void NoteOverlap(const SectionHeaders& sections, uint64_t size, Console& console)
{
    // Planned with a start offset of 0; a plan without a broken file at that offset needs no note.
    const UpdatePlan plan = PlanUpdate(sections, size, UpdateKind::kTwoSection, 0, kPageSize);
    if (!plan.brokenFile) return;
    const uint64_t room = sections.headers[1].load_addr / kPageSize * kPageSize;
    // Room is section 1's load address rounded down to a page, and what image 0 has beyond it is
    // the offset needed. With 4096-byte pages, load address 0x5800 leaves 0x5000; an image of
    // 0x5400 bytes then needs 1024. The min keeps the unsigned subtraction from wrapping when the
    // image fits.
    const uint64_t needed = sections.headers[0].image_size - std::min<uint64_t>(room, sections.headers[0].image_size);
    console.Line("  - but " + plan.problem + "; flash refuses it unless the controller reports a start offset of "
                 "at least " + std::to_string(needed) + " bytes");
}

struct KindReport {
    UpdateKind kind;
    const char* title;
};

constexpr KindReport kKinds[] = {
    {UpdateKind::kTwoSection, "Two-section update (sections 0 and 1)"},
    {UpdateKind::kSingleSection, "Single-section update (section 2)"},
};

} // namespace

// Sound means what flash would accept: the right gamepad type and at least one
// kind of update the file can serve. Which kind a controller takes is its own
// business, so a file serving only one is still sound.
int RunInfo(CommandContext& context)
{
    Console& console = context.console;
    FirmwareFile file;
    SectionHeaders sections;
    if (!OpenFirmware(context.options.file, console, file, sections)) return kExitBadFile;
    const uint64_t size = file.Size();

    console.Line("File: " + ForTerminal(context.options.file) + " (" + std::to_string(size) + " bytes)");
    for (int i = 0; i < 3; ++i) console.Line(SectionLine(sections, i));

    bool pidOk = false;
    if (!sections.Complete(0)) {
        console.Line(ShortHeaderText(sections.bytesRead[0]));
    } else if (sections.headers[0].pid == kGamepadType) {
        pidOk = true;
        console.Line("Gamepad type: 0x7110, as this tool requires");
    } else {
        console.Line(WrongGamepadText(sections.headers[0].pid));
    }

    bool servable = false;
    nlohmann::json kinds = nlohmann::json::object();
    for (const KindReport& kind : kKinds) {
        std::vector<std::string> problems = FindFileProblems(sections, size, kind.kind);
        // flash tests image 0 in both kinds, and refuses an empty one.
        if (problems.empty() && sections.headers[0].image_size == 0) {
            problems.push_back("image 0 is empty, and every update refuses that");
        }
        // Done ahead of the continue below, so that a usable kind gets its JSON entry too.
        if (context.report != nullptr) {
            kinds[kind.kind == UpdateKind::kTwoSection ? "twoSection" : "singleSection"] = KindJson(problems);
        }
        if (problems.empty()) {
            servable = true;
            console.Line(std::string(kind.title) + ": yes, " + ConfirmationText(sections, kind.kind));
            // The note goes to the console alone: the kind still counts as servable, since the
            // controller's offset can settle the overlap.
            if (kind.kind == UpdateKind::kTwoSection) NoteOverlap(sections, size, console);
            continue;
        }
        console.Line(std::string(kind.title) + ": no");
        for (const std::string& problem : problems) console.Line("  - " + problem);
    }

    if (context.report != nullptr) {
        nlohmann::json headers = nlohmann::json::array();
        for (size_t i = 0; i < sections.headers.size(); ++i) headers.push_back(SectionJson(sections, i));
        nlohmann::json& report = *context.report;
        report["file"] = FileJson(context.options.file, size);
        report["sections"] = headers;
        report["gamepadTypeMatches"] = pidOk;
        report["kinds"] = kinds;
        report["sound"] = sections.Complete(0) && pidOk && servable;
    }
    // The short header is tested first because pidOk is false in that case too, and the file would
    // otherwise be reported as made for another gamepad.
    if (!sections.Complete(0)) return kExitBadFile;
    if (!pidOk) return kExitWrongGamepad;
    if (!servable) {
        console.Line("The file serves neither kind of update.");
        return kExitBadFile;
    }
    return kExitOk;
}
