#include "diag/Trace.h"

#include "diag/DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex g_traceMutex;
TraceSink g_traceSink;
// Set by DiscardTrace: every report goes nowhere. A page's frames are traced byte
// by byte, so formatting them for nobody was most of the CPU an update's reports cost.
std::atomic<bool> g_discarding{false};

bool Unwanted()
{
    return g_discarding.load(std::memory_order_relaxed) && !SystemDebugOutputExists();
}

void WriteStderr(std::string_view report)
{
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

std::string FormatV(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::string text(static_cast<size_t>(needed), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

// One lock around the sink keeps each report whole when both threads trace.
void Emit(std::string_view report)
{
    std::lock_guard lock(g_traceMutex);
    SystemDebugOutput(report);
    if (g_traceSink) {
        g_traceSink(report);
    } else {
        WriteStderr(report);
    }
}

} // namespace

void SetTraceSink(TraceSink sink)
{
    std::lock_guard lock(g_traceMutex);
    g_traceSink = std::move(sink);
    g_discarding = false;
}

void DiscardTrace()
{
    SetTraceSink([](std::string_view) {});
    g_discarding = true;
}

void TraceAt(const char* file, int line, const char* format, ...)
{
    if (Unwanted()) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    std::string report = file;
    report += '(';
    report += std::to_string(line);
    report += ") : atlTraceGeneral - ";
    report += text;
    Emit(report);
}

void DebugLine(std::string_view text)
{
    if (Unwanted()) return;
    Emit(text);
}

void DebugLineF(const char* format, ...)
{
    if (Unwanted()) return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatV(format, args);
    va_end(args);
    Emit(text);
}
