#pragma once

#include "hid/HidBackend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// An update takes an exclusive flock on the controller's device node; every
// other process checks for it before it opens the node, and names the holder
// from /proc/locks. flock dies with its process, so no stale lock outlives a crash.

// The pid of the FLOCK held on the file with this device and inode, from the
// text of /proc/locks; 0 when there is none.
int FlockHolderPid(std::string_view procLocks, unsigned major, unsigned minor, uint64_t inode);

// "morvane-update, process 1234", or "process 1234" when its name cannot be read.
std::string DescribeProcess(int pid, const std::string& procRoot = "/proc");

// Null, with `holder` named, when another open of the file holds a lock on it.
std::unique_ptr<DeviceLock> LockFileExclusive(const std::string& path, std::string& holder);
bool FileLockedElsewhere(const std::string& path, std::string& holder);
