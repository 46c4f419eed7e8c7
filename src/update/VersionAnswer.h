#pragma once

// What asking a controller for its version came to.
enum class VersionAnswer {
    kNotAsked,  // no exchange: no 0x710C met, or not identified yet
    kTaken,     // replies that only our requests can explain, all alike
    kSilent,    // nothing answered the requests within the bound
    kDisagreed, // it answered every request, but not alike
    kUnasked,   // it sends reports of its own: no reply could be told from them
    kGone,      // a read failed: unplugged, or the handle is dead
};

// One English phrase, for the command line, the station's journal and the trace.
const char* VersionAnswerCause(VersionAnswer answer);
