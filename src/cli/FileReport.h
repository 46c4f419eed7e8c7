#pragma once

#include "update/FirmwareFile.h"

#include <string>

// Texts about firmware files shared by the commands that read one.

// Why a file cannot be opened, in a sentence; call it straight after the failed open.
std::string OpenFailure(const std::string& path, const FirmwareFile& file);

class Console;
// Opens the file and reads its section headers; says why on the console when it cannot.
bool OpenFirmware(const std::string& path, Console& console, FirmwareFile& file, SectionHeaders& sections);

// The checks of the first header, which no controller's kind changes: kExitOk, or
// the exit code of the fault after saying it on the console.
int CheckFirstHeader(const SectionHeaders& sections, Console& console);

// The sentence for a file whose section 0 header is cut short.
std::string ShortHeaderText(size_t bytesRead);

// The sentence for a file that names another gamepad type.
std::string WrongGamepadText(uint32_t pid);
