#pragma once

// Bytes the C library's allocator has handed out and not yet taken back.
// Meaningful in plain builds; a sanitizer's allocator keeps its own books.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace stress {

inline std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Blocks parked in the allocator's per-thread caches count as in use, and
// those caches fill up over a run; with them switched off
// (GLIBC_TUNABLES=glibc.malloc.tcache_count=0, as ctest runs these tests)
// the count is exact.
inline bool HeapCountIsExact() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool exact = tunables != nullptr && std::strstr(tunables, "tcache_count=0") != nullptr;
    if (!exact)
        std::cerr << "heap growth not judged: run with GLIBC_TUNABLES=glibc.malloc.tcache_count=0"
                  << std::endl;
    return exact;
}

}  // namespace stress
