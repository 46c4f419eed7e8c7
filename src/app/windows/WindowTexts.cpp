/*
 * Builds the window's strings for one language, filling WindowTexts by position, so the order here
 * must match its fields.
 */
#include "app/windows/WindowTexts.h"

#include "update/LangText.h"

WindowTexts TextsFor(uint16_t language)
{
    return {std::string(InstructionText(language)), std::string(SuccessLabelText(language)),
            GetLangText(kTextTitle, language), std::string(CloseWhileUpdatingText(language)),
            std::string(ShutdownBlockedText(language))};
}
