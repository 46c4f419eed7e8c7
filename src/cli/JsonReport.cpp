/*
 * Turns what the commands hold into JSON values, one function for each part of the document. The
 * commands put the parts under their keys in the report, AddOutcome adds the closing fields, and
 * DocumentText makes the text. Nothing is kept between calls.
 */
#include "cli/JsonReport.h"

#include "cli/Controllers.h"
#include "cli/ManyControllers.h"
#include "diag/UpdateLog.h"

#include <nlohmann/json.hpp>

nlohmann::json TextOrNull(const std::string& text)
{
    return text.empty() ? nlohmann::json() : nlohmann::json(text);
}

nlohmann::json ListEntryJson(const CHid::PresentDevice& device, const std::string& port)
{
    return {{"path", device.path},
            {"productId", Hex4(device.productId)},
            {"port", TextOrNull(port)},
            {"openable", device.openable},
            {"permissionDenied", device.denied},
            {"problem", TextOrNull(device.openError)}};
}

// An empty verdict means no job ever judged this controller, hence "not run", the same words the
// table uses. Version and cause become null when empty.
nlohmann::json MemberJson(const Member& member)
{
    nlohmann::json entry = {
        {"path", member.path},
        {"productId", Hex4(member.productId)},
        {"version", TextOrNull(member.version)},
        {"kind", member.kind},
        {"verdict", member.verdict.empty() ? "not run" : member.verdict},
        {"cause", TextOrNull(member.cause)},
        {"succeeded", member.succeeded},
    };
    // The page counts appear only when there is an update outcome, so a reader must test for the
    // keys and not expect zeros.
    if (member.outcome) {
        entry["pagesCompared"] = member.outcome->pagesCompared;
        entry["pagesWritten"] = member.outcome->pagesWritten;
        entry["pagesVerified"] = member.outcome->pagesVerified;
        entry["elapsedMs"] = member.outcome->elapsedMs;
    }
    if (member.compared) {
        entry["pagesChecked"] = member.compared->pagesChecked;
        nlohmann::json differing = nlohmann::json::array();
        for (const PageDifference& page : member.compared->differing) {
            differing.push_back({{"image", page.image}, {"page", page.page}, {"address", page.address}});
        }
        // Set even when no page differs: an empty array says the comparison found nothing, a
        // missing key that there was no comparison.
        entry["differing"] = differing;
    }
    return entry;
}

nlohmann::json MembersJson(const std::vector<Member>& members)
{
    nlohmann::json controllers = nlohmann::json::array();
    for (const Member& member : members) controllers.push_back(MemberJson(member));
    return controllers;
}

nlohmann::json FileJson(const std::string& path, uint64_t size)
{
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    return {{"path", path}, {"size", size}};
}

nlohmann::json SectionJson(const SectionHeaders& sections, size_t index)
{
    const int i = static_cast<int>(index);
    nlohmann::json section = {{"index", index}, {"complete", sections.Complete(i)}, {"headerBytes", sections.bytesRead[index]}};
    // An incomplete header gives no values worth reporting, so its fields are left out, and
    // headerBytes tells how much was read.
    if (sections.Complete(i)) {
        const zq_firmware_header& h = sections.headers[index];
        section["version"] = h.version & 0xFFFF;
        section["beta"] = h.version >> 16;
        section["loadAddress"] = h.load_addr;
        section["imageSize"] = h.image_size;
        section["gamepadType"] = h.pid;
    }
    return section;
}

nlohmann::json KindJson(const std::vector<std::string>& problems)
{
    return {{"usable", problems.empty()}, {"problems", problems}};
}

nlohmann::json LogJson(const UpdateLog& log)
{
    return log.Kept() ? nlohmann::json(log.Path()) : nlohmann::json();
}

void AddOutcome(nlohmann::json& report, const std::string& command, int exitCode, bool needsController)
{
    report["command"] = command;
    report["exitCode"] = exitCode;
    // The contains test keeps a list the command has already stored.
    if (needsController && !report.contains("controllers")) report["controllers"] = nlohmann::json::array();
}

std::string DocumentText(const nlohmann::json& report)
{
    // By default dump throws on invalid UTF-8, and paths may hold such bytes. The false leaves
    // other non-ASCII characters unescaped.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
