#pragma once

// windows.h for the dialog's files. Its MessageBox macro would rename
// DialogToolkit::MessageBox in the files that include it, so it goes.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#undef MessageBox
