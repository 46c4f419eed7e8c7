#include "diag/DebugOutput.h"

#include "base/windows/WideText.h"

#include <windows.h>

void SystemDebugOutput(std::string_view report)
{
    const std::wstring wide = Widen(report);
    if (!wide.empty()) ::OutputDebugStringW(wide.c_str());
}

bool SystemDebugOutputExists()
{
    return true;
}
