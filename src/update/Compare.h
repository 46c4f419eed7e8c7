#pragma once

#include "protocol/BootSession.h"
#include "update/FirmwareFile.h"

#include <string>
#include <vector>

// A dry run: asks the controller for its layout and page checksums and tells
// which pages differ from the file. Sends no erase or write.
struct PageDifference {
    int image = 0;         // 0, 1 or 2
    uint32_t page = 0;     // index within the image
    uint32_t address = 0;
};

struct CompareResult {
    bool answered = false;  // the flash information query was answered
    std::string problem;    // the file or layout cannot be compared
    std::vector<ImagePlan> images;
    uint32_t pagesChecked = 0;
    std::vector<PageDifference> differing; // differ, or went unanswered
};

CompareResult ComparePages(BootSession& boot, const FirmwareFile& file, const SectionHeaders& sections,
                           UpdateKind kind);
