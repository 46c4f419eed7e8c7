#pragma once

#include <functional>
#include <string_view>

// Receives each trace report whole: one call of Trace, DumpHex's per-byte
// outputs or a plain debugger line is one report.
using TraceSink = std::function<void(std::string_view report)>;

// Replaces where reports go; an empty sink restores standard error.
void SetTraceSink(TraceSink sink);

// A report that carries nowhere, for front ends that trace only on request.
void DiscardTrace();

// Formats printf-style and sends "file(line) : atlTraceGeneral - text". No line end
// is added: the text carries its own or none.
void TraceAt(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The debugger line without file, line or category.
void DebugLine(std::string_view text);
void DebugLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define Trace(...) TraceAt(__FILE__, __LINE__, __VA_ARGS__)
