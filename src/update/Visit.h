#pragma once

#include <cstdint>
#include <string>

// How a visit ended, best first as the exit code ranks them after the stop.
enum class VisitVerdict {
    kConfirmed,   // written, restarted, back as its boot loader with every page matching
    kCurrent,     // every page matched from the start: nothing written
    kReturned,    // written, restarted, back as the vendor's application
    kUnplugged,   // taken away before its visit ended
    kFailed,
    kInterrupted, // a stop reached it before its visit ended
};
const char* VisitVerdictName(VisitVerdict verdict);

// Where a visit stands, for the board.
enum class VisitStage { kIdentifying, kComparing, kWriting, kRestarting, kConfirming };

// One controller's stay on one port, from its arrival to its ending, as it is told and journalled.
struct Visit {
    std::string port;
    bool portFromPath = false; // the backend told no port: the node stands for it
    std::string node;          // its path when it came
    std::string returnNode;    // its path when it came back from its restart
    uint16_t productId = 0;
    uint16_t returnedProductId = 0; // what came back, when something did
    std::string versionBefore;
    std::string versionAfter;
    std::string kind; // "two-section", "single-section", "unknown"
    VisitVerdict verdict = VisitVerdict::kFailed;
    std::string cause;
    uint32_t pagesCompared = 0;
    uint32_t pagesWritten = 0;
    uint32_t pagesVerified = 0;
    uint64_t elapsedMs = 0;
};
