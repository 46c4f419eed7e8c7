#pragma once

#include "diag/UpdateLog.h"
#include "update/FirmwareFile.h"

#include <string>

enum class SelectionStatus {
    kReady,
    kUnreadable,  // could not be read: nothing is told
    kNotFirmware, // no firmware file at all (a FIFO, a device, far too large): FirmwareFile::Error says why
    kShortHeader, // its first section header is cut short
};

// A selection's share of an update, for every front end: the file read whole,
// the update log started and told of it, and header 0 read.
SelectionStatus SelectFirmware(const std::string& path, FirmwareFile& file, SectionHeaders& sections,
                               UpdateLog& log);

// The same for a file its caller has tried to open already (the command line tries
// it before it looks for a controller), so the file is read once.
SelectionStatus SelectOpenedFirmware(FirmwareFile& file, SectionHeaders& sections, UpdateLog& log);
