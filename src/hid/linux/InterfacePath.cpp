#include "hid/InterfacePath.h"

// Device nodes are file names: case tells them apart.
std::string InterfacePathKey(std::string_view path)
{
    return std::string(path);
}

bool SameInterfacePath(std::string_view a, std::string_view b)
{
    return a == b;
}
