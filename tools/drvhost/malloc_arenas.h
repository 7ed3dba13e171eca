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
// And a fixed threshold above which a block is mapped for itself and given
// back when freed: glibc raises its own, up to 32 MiB, each time such a
// block is freed, after which the replies come from the arenas and their
// pages stay there between scrapes.
constexpr int kMallocMapBytes = 512 * 1024;

// Bounds the arenas and sets the threshold before any thread starts; what
// the user set in MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_ or GLIBC_TUNABLES
// is left as it is. Not glibc: nothing.
inline void BoundMallocArenas() {
#if defined(__GLIBC__)
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const auto given = [tunables](const char* variable, const char* tunable) {
        return std::getenv(variable) != nullptr ||
               (tunables != nullptr && std::strstr(tunables, tunable) != nullptr);
    };
    if (!given("MALLOC_ARENA_MAX", "arena_max")) mallopt(M_ARENA_MAX, kMallocArenas);
    if (!given("MALLOC_MMAP_THRESHOLD_", "mmap_threshold")) {
        mallopt(M_MMAP_THRESHOLD, kMallocMapBytes);
    }
#endif
}

}  // namespace drvhost
