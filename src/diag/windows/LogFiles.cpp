#include "diag/LogPlace.h"

#include "base/SystemFiles.h"
#include "diag/Trace.h"

std::string UserStateDirectory()
{
    return {};
}

int CreateLogFile(const std::string& exePath, const std::string&, std::string& path)
{
    const size_t end = DirectoryEnd(exePath);
    // Without the executable's directory there is nowhere the log belongs.
    path = end == std::string::npos ? std::string() : exePath.substr(0, end + 1) + kLogName;
    if (path.empty()) return -1;
    const int fd = CreateHeldFile(path);
    if (fd < 0) Trace("update log not kept: cannot create %s\n", path.c_str());
    return fd;
}
