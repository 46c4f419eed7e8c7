#pragma once

#include <string>
#include <string_view>

// Interface paths as the system compares them. Windows spells the same
// interface in either case ("\\?\HID#VID_3A73..." or "\\?\hid#vid_3a73..."),
// so there they match without regard to case; elsewhere they match exactly.

// The path in the one spelling every other spelling of it shares.
std::string InterfacePathKey(std::string_view path);
bool SameInterfacePath(std::string_view a, std::string_view b);
