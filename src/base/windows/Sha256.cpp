#include "base/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

} // namespace

bool Sha256(const uint8_t* data, size_t size, Sha256Digest& digest)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    bool done = false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        bool fed = true;
        // BCryptHashData takes a ULONG length: large inputs go in pieces.
        for (size_t offset = 0; fed && offset < size;) {
            const ULONG piece = static_cast<ULONG>(std::min<size_t>(size - offset, size_t{1} << 30));
            fed = Succeeded(BCryptHashData(hash, const_cast<PUCHAR>(data + offset), piece, 0));
            offset += piece;
        }
        done = fed && Succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return done;
}
