#pragma once

#include "protocol/BootSession.h"
#include "update/FirmwareFile.h"

#include <functional>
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
    bool interrupted = false; // a stop ended it before every page was asked about
};

// Told after each page asked about: how many of how many.
using CompareProgress = std::function<void(uint32_t checked, uint32_t total)>;

CompareResult ComparePages(BootSession& boot, const FirmwareFile& file, const SectionHeaders& sections,
                           UpdateKind kind, const CompareProgress& progress = {});

// Neighbouring differing pages of one image, taken together.
struct PageRun {
    int image = 0;
    uint32_t firstPage = 0;
    uint32_t pages = 0;
    uint32_t address = 0; // of the first page
};

// The differences, in the order found, as runs: a file unlike the flash
// everywhere reads as one line per image, not one per page.
std::vector<PageRun> DifferingRuns(const std::vector<PageDifference>& differing);
