// Our GetUserDefaultUILanguage has the system's name, so this file reaches the
// system's through SystemUiLanguage (a file of its own that includes windows.h).
#include "update/LangText.h"
#include "update/windows/SystemUiLanguage.h"

uint16_t GetUserDefaultUILanguage()
{
    return SystemUiLanguage();
}
