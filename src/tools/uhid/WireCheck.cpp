#include "tools/uhid/WireCheck.h"

#include "base/Bytes.h"
#include "base/Numbers.h"
#include "protocol/BootFrame.h"
#include "protocol/VersionRequest.h"

#include <cstdio>

namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string ListText(const std::vector<uint32_t>& addresses)
{
    if (addresses.empty()) return "none";
    std::string text;
    for (uint32_t address : addresses) text += (text.empty() ? "" : ",") + Hex(address);
    return text;
}

} // namespace

bool IsIdentification(const uint8_t* report, size_t length)
{
    if (length < 3 || report[1] != kFrameId) return false;
    return report[2] == kVersionRequestCode || (length >= 4 && report[2] == 0x00 && report[3] == kVersionRetryCode);
}

std::optional<std::vector<uint32_t>> ParseAddressList(std::string_view text)
{
    std::vector<uint32_t> addresses;
    if (text == "none") return addresses;
    while (true) {
        const size_t comma = text.find(',');
        const std::optional<uint32_t> address = ParseUnsigned(text.substr(0, comma));
        if (!address) return std::nullopt;
        addresses.push_back(*address);
        if (comma == std::string_view::npos) return addresses;
        text.remove_prefix(comma + 1);
    }
}

std::vector<std::string> CheckWire(const std::vector<std::vector<uint8_t>>& frames, const WireExpectation& expected)
{
    std::vector<std::string> problems;
    std::vector<uint32_t> erased;
    std::optional<uint32_t> pageStart;
    uint32_t pageSize = 0;
    bool restarted = false;
    size_t readsAfterRestart = 0;
    size_t index = 0;
    for (const std::vector<uint8_t>& report : frames) {
        ++index;
        // Report id, then the frame; frames shorter than a header carry no write.
        if (report.size() < 1 + kHeaderSize || report[1] != kFrameId) continue;
        const uint8_t* frame = report.data() + 1;
        const std::string where = "report " + std::to_string(index) + ": ";
        if (IsIdentification(report.data(), report.size())) continue;
        if (frame[1] == kCmdWriteStream) {
            if (!pageStart) problems.push_back(where + "stream piece with no page erased before it");
            continue;
        }
        const uint16_t cmd = GetLe16(frame + kFieldCmd);
        const uint32_t address = GetLe32(frame + kFieldAddress);
        if (restarted && cmd != kCmdResetGamepad) {
            if (expected.confirmed && (cmd == kCmdGetFlashInfo || cmd == kCmdGetFlashCrc)) {
                ++readsAfterRestart;
                continue;
            }
            problems.push_back(where + "command after the restart");
        }
        if (cmd == kCmdEraseFlash) {
            erased.push_back(address);
            pageStart = address;
            pageSize = GetLe32(frame + 9);
        } else if (cmd == kCmdWriteFlash) {
            const uint32_t length = GetLe16(frame + 5);
            if (!pageStart || address < *pageStart || address - *pageStart + uint64_t{length} > pageSize) {
                problems.push_back(where + "write at " + Hex(address) + " outside the page erased last");
            }
        } else if (cmd == kCmdResetGamepad) {
            restarted = true;
        }
    }
    if (expected.erases && erased != *expected.erases) {
        problems.push_back("pages erased: " + ListText(erased) + ", expected " + ListText(*expected.erases));
    }
    if (expected.restart && restarted != *expected.restart) {
        problems.push_back(restarted ? "restarted, expected no restart" : "no restart, expected one");
    }
    if (expected.confirmed && restarted && readsAfterRestart == 0) problems.push_back("not compared after the restart");
    return problems;
}
