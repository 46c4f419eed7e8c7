#pragma once

#include "diag/LogPlace.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Path of the running executable; empty when it cannot be found. Each platform
// folder supplies its own.
std::string RunningExecutablePath();

// The update log "1.txt": FF FE, then the texts as UTF-16LE. It lies beside the
// executable for a portable copy, else in the user's state folder (LogPlace.h).
// Nothing here ever stops its caller: a log that cannot be created or written
// simply records nothing, and a trace line says why.
class UpdateLog {
public:
    using ExePathProvider = std::function<std::string()>;
    using StateDirProvider = std::function<std::string()>;

    explicit UpdateLog(ExePathProvider exePath = RunningExecutablePath,
                       StateDirProvider stateDir = UserStateDirectory);
    ~UpdateLog();
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    // Starts the log anew, closing one still open from an earlier selection.
    void OpenUpdateLog();
    // Appends the UTF-8 text as UTF-16LE in one write; no line end is added.
    void LogLine(std::string_view text);
    void Close();

    bool IsOpen() const;
    // Where the last opening put the log, or would have; empty when it found no folder.
    std::string Path() const;
    // Whether the last opening created the log (it may have been closed since).
    bool Created() const;
    // Why the log stopped being written (the system's reason: a full disk, a
    // file too large); empty while every write has gone through. After the
    // first failure nothing more is written: a log with holes would mislead.
    std::string WriteError() const;
    // Created, and every write since went through: a log worth naming.
    bool Kept() const;

private:
    void CloseLocked();
    void WriteLocked(const char* data, size_t size);

    ExePathProvider m_exePath;
    StateDirProvider m_stateDir;
    mutable std::mutex m_mutex; // the flow closes the log from the worker thread
    std::string m_logPath;      // g_logPath
    int m_fd = -1;              // g_logFile
    bool m_created = false;
    std::string m_writeError;
};
