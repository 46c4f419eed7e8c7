#include "cli/BuiltWith.h"

// The system's own HID and SetupDi libraries: no version of ours to tell.
std::vector<std::string> BuiltWith()
{
    return {};
}
