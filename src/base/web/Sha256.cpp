#include "base/Sha256.h"

// The browser's digest (SubtleCrypto) answers only asynchronously, and nothing
// the page does asks for one: the station's journal is the command line's.
bool Sha256(const uint8_t*, size_t, Sha256Digest&)
{
    return false;
}
