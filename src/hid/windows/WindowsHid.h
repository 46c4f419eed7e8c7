#pragma once

// The system headers of the Windows backend, in the order they need.
#include "hid/windows/WindowsHidBackend.h"

#include <windows.h>

#include <cfgmgr32.h>
#include <dbt.h>
#include <setupapi.h>

// mingw-w64's hidsdi.h declares C functions without a C++ guard.
extern "C" {
#include <hidsdi.h>
}
