#include "cli/FileReport.h"

#include "cli/Console.h"
#include "cli/TerminalText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

std::string VersionText(uint32_t version)
{
    std::string text = std::to_string(version & 0xFFFF);
    if (const uint32_t beta = version >> 16; beta != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " beta%x", beta);
        text += hex;
    }
    return text;
}

} // namespace

std::string FirmwareName(const SectionHeaders& sections, UpdateKind kind)
{
    if (kind == UpdateKind::kSingleSection) return "firmware V" + VersionText(sections.headers[2].version);
    // The beta of section 0 names the pair.
    const uint32_t v0 = sections.headers[0].version;
    const uint32_t v1 = sections.headers[1].version;
    return "firmware V" + std::to_string(v0 & 0xFFFF) + "." + VersionText((v1 & 0xFFFF) | (v0 & 0xFFFF0000));
}

std::string OpenFailure(const std::string& path, const FirmwareFile& file)
{
    return "Cannot read the firmware file " + ForTerminal(path) + ": " + file.Error() + ".";
}

bool OpenFirmware(const std::string& path, Console& console, FirmwareFile& file, SectionHeaders& sections)
{
    if (!file.Open(path)) {
        console.Line(OpenFailure(path, file));
        return false;
    }
    ReadSectionHeaders(file, sections);
    return true;
}

std::string ShortHeaderText(size_t bytesRead)
{
    return "The firmware file is shorter than one section header (" + std::to_string(bytesRead) + " of " +
           std::to_string(kSectionHeaderSize) + " bytes).";
}

std::string WrongGamepadText(uint32_t pid)
{
    char text[120];
    std::snprintf(text, sizeof text, "The firmware file is for another gamepad type (0x%04X, not 0x%04X).", pid,
                  kGamepadType);
    return text;
}
