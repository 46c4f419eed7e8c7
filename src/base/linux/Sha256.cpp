#include "base/Sha256.h"

#include <nettle/sha2.h>

#include <dlfcn.h>

namespace {

// nettle is loaded at the first digest, not with the program: only the station's
// journal asks for one, and a flash should not pay for its loading.
struct Nettle {
    decltype(&nettle_sha256_init) init = nullptr;
    decltype(&nettle_sha256_update) update = nullptr;
    decltype(&nettle_sha256_digest) digest = nullptr;

    Nettle()
    {
        // Kept loaded: a station digests a file per journal, and nothing unloads it.
        void* library = ::dlopen(MORVANE_NETTLE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        init = reinterpret_cast<decltype(init)>(::dlsym(library, "nettle_sha256_init"));
        update = reinterpret_cast<decltype(update)>(::dlsym(library, "nettle_sha256_update"));
        digest = reinterpret_cast<decltype(digest)>(::dlsym(library, "nettle_sha256_digest"));
    }

    bool Loaded() const { return init != nullptr && update != nullptr && digest != nullptr; }
};

} // namespace

bool Sha256(const uint8_t* data, size_t size, Sha256Digest& digest)
{
    static const Nettle nettle;
    if (!nettle.Loaded()) return false;
    sha256_ctx context;
    nettle.init(&context);
    nettle.update(&context, size, data);
    nettle.digest(&context, digest.size(), digest.data());
    return true;
}
