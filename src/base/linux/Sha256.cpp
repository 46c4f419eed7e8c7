/*
 * Hashes the buffer in one Nettle pass; those calls report no failure, hence the constant true.
 */
#include "base/Sha256.h"

#include <nettle/sha2.h>

bool Sha256(const uint8_t* data, size_t size, Sha256Digest& digest)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, size, data);
    sha256_digest(&context, digest.size(), digest.data());
    return true;
}
