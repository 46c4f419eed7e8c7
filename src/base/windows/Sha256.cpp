/*
 * Computes a SHA-256 digest through the system's CNG library, whose functions are looked up at run
 * time. A table of function pointers is filled on the first call and shared by later ones. Each
 * call then opens the algorithm, creates a hash object, feeds it the input, finishes into the
 * digest and releases both handles in reverse order. A failure at any step gives false.
 */
#include "base/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <type_traits>

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// CNG, from System32 only: a static import would be looked up beside the .exe first.
struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) close = nullptr;
    decltype(&BCryptCreateHash) create = nullptr;
    decltype(&BCryptHashData) data = nullptr;
    decltype(&BCryptFinishHash) finish = nullptr;
    decltype(&BCryptDestroyHash) destroy = nullptr;

    // The chain stops at the first name that is not found, so true means every pointer is set. The
    // module is not freed, which keeps the pointers valid.
    bool Load()
    {
        HMODULE module = ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) return false;
        const auto take = [module](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
                reinterpret_cast<void*>(::GetProcAddress(module, name)));
            return entry != nullptr;
        };
        return take(open, "BCryptOpenAlgorithmProvider") && take(close, "BCryptCloseAlgorithmProvider") &&
               take(create, "BCryptCreateHash") && take(data, "BCryptHashData") &&
               take(finish, "BCryptFinishHash") && take(destroy, "BCryptDestroyHash");
    }
};

} // namespace

bool Sha256(const uint8_t* data, size_t size, Sha256Digest& digest)
{
    static Cng cng;
    // Runs once per process, so a failed load is remembered, not retried.
    static const bool loaded = cng.Load();
    if (!loaded) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(cng.open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    bool done = false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (Succeeded(cng.create(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        bool fed = true;
        // BCryptHashData takes a ULONG length: large inputs go in pieces.
        for (size_t offset = 0; fed && offset < size;) {
            // The minimum is taken as size_t before the cast, so no length is cut off: 2.5 GiB
            // goes as 1, 1 and 0.5 GiB.
            const ULONG piece = static_cast<ULONG>(std::min<size_t>(size - offset, size_t{1} << 30));
            fed = Succeeded(cng.data(hash, const_cast<PUCHAR>(data + offset), piece, 0));
            offset += piece;
        }
        done = fed && Succeeded(cng.finish(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
        cng.destroy(hash);
    }
    cng.close(algorithm, 0);
    return done;
}
