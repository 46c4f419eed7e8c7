/*
 * Hands back GetUserDefaultUILanguage's id unchanged, calling the Windows function by its global
 * name.
 */
#include "update/windows/SystemUiLanguage.h"

#include <windows.h>

uint16_t SystemUiLanguage()
{
    return ::GetUserDefaultUILanguage();
}
