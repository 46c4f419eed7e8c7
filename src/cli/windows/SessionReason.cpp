#include "cli/windows/SessionWindow.h"

#include "update/LangText.h"

std::string SessionEndRefusedReason()
{
    return std::string(ShutdownBlockedText(GetUserDefaultUILanguage()));
}
