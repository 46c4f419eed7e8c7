#include "hid/InterfacePath.h"

// Device instance ids are plain ASCII, so folding ASCII letters is the whole of it.
std::string InterfacePathKey(std::string_view path)
{
    std::string key(path);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

bool SameInterfacePath(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && InterfacePathKey(a) == InterfacePathKey(b);
}
