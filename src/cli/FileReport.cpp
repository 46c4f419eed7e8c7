/*
 * Opens a firmware file and words what is wrong with it. OpenFirmware fills in the headers that
 * CheckFirstHeader judges, so it has to run first.
 */
#include "cli/FileReport.h"

#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/TerminalText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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
    // A file too short for a header still counts as opened; CheckFirstHeader reports it later from
    // the bytes read.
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

int CheckFirstHeader(const SectionHeaders& sections, Console& console)
{
    // Completeness comes first, because the pid of a header that was only partly read says nothing
    // about the gamepad.
    if (!sections.Complete(0)) {
        console.Line(ShortHeaderText(sections.bytesRead[0]));
        return kExitBadFile;
    }
    if (sections.headers[0].pid != kGamepadType) {
        console.Line(WrongGamepadText(sections.headers[0].pid));
        return kExitWrongGamepad;
    }
    return kExitOk;
}
