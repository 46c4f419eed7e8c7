/*
 * Takes the interface language from the first non-empty of LC_ALL, LC_MESSAGES and LANG, else US
 * English.
 */
#include "update/LangText.h"

#include <cstdlib>

uint16_t GetUserDefaultUILanguage()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return LanguageFromLocale(value);
    }
    return kLangEnglishUs;
}
