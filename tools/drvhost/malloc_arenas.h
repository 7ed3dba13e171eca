#pragma once

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace drvhost {

// The malloc arenas drvhost's threads share. glibc gives each thread that
// meets a locked arena one of its own, up to eight per core; what a thread
// frees stays in its arena for it. The HTTP workers build a reply of a
// megabyte or more for a scrape of a full site, so each kept its own pages
// of them: hundreds of MiB for ten clients. Two arenas keep that to two
// replies' worth; the lines' and the store writer's small allocations come
// from the threads' own caches first and seldom meet the arenas' locks.
constexpr int kMallocArenas = 2;

// Bounds the arenas before any thread starts; a bound the user set in
// MALLOC_ARENA_MAX or GLIBC_TUNABLES is left as it is. Not glibc: nothing.
inline void BoundMallocArenas() {
#if defined(__GLIBC__)
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr ||
        (tunables != nullptr && std::strstr(tunables, "arena_max") != nullptr)) {
        return;
    }
    mallopt(M_ARENA_MAX, kMallocArenas);
#endif
}

}  // namespace drvhost
