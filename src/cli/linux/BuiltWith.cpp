#include "cli/BuiltWith.h"

#include <hidapi/hidapi.h>

std::vector<std::string> BuiltWith()
{
    return {"hidapi " HID_API_VERSION_STR};
}
