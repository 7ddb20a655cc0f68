#include "FreedMemory.h"

#include <cstdlib> // names the C library
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void limitHeapArenas() {
#if defined(__GLIBC__)
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 4);
    // Fixed thresholds: the C library otherwise raises both with the largest block freed, so that
    // after one list load's 8 MB of keys each heap kept 16 MB free at its end. Large blocks stay in
    // the heaps: given pages of their own, each of a million-row list's was faulted in anew.
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (!std::getenv("MALLOC_MMAP_THRESHOLD_") && !std::getenv("MALLOC_TRIM_THRESHOLD_") &&
        !(tunables && std::strstr(tunables, "malloc."))) {
        mallopt(M_MMAP_THRESHOLD, HeapBlockLimit);
        mallopt(M_TRIM_THRESHOLD, HeapFreeEndLimit);
    }
#endif
}
