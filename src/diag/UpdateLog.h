#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Path of the running executable; empty when it cannot be found.
std::string RunningExecutablePath();

// The update log "1.txt" beside the executable: FF FE, then the texts as UTF-16LE.
// Nothing here ever stops its caller: a log that cannot be created or written
// simply records nothing.
class UpdateLog {
public:
    using ExePathProvider = std::function<std::string()>;

    explicit UpdateLog(ExePathProvider exePath = RunningExecutablePath);
    ~UpdateLog();
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    // Starts the log anew, closing one still open from an earlier selection.
    void OpenUpdateLog();
    // Appends the UTF-8 text as UTF-16LE in one write; no line end is added.
    void LogLine(std::string_view text);
    void Close();

    bool IsOpen() const;
    std::string Path() const;

private:
    void CloseLocked();

    ExePathProvider m_exePath;
    mutable std::mutex m_mutex; // the flow closes the log from the worker thread
    std::string m_logPath;      // g_logPath
    int m_fd = -1;              // g_logFile
};
