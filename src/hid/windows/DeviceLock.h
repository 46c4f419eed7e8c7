#pragma once

#include "hid/HidBackend.h"

#include <memory>
#include <string>

// An update holds a named mutex for its controller, keyed on the lower-cased
// interface path, and publishes its program's name and process id beside it
// for the "in use" message. A holder that ends without letting go leaves the
// mutex abandoned, and the next taker has it: the lock dies with its process.

// Null, with `holder` named, while another update holds the mutex of `path`.
std::unique_ptr<DeviceLock> LockPathExclusive(const std::string& path, std::string& holder);
bool PathLockedElsewhere(const std::string& path, std::string& holder);
