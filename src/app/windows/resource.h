#pragma once

// Identifiers of the dialog template and its controls.
#define IDR_MAINFRAME 128
#define IDD_MORVANEUPDATE_DIALOG 102
#define IDC_PROGRESS1 1003
#define IDC_BUTTON_UPDATE 1009
#define IDC_STATIC_HELP 1016
#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
