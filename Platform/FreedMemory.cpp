/*
 * Wraps the C library's heap tuning, compiled in for glibc alone, and anonymous page mappings for
 * large blocks.
 */
#include "FreedMemory.h"

#include <cstdlib> // names the C library
#include <sys/mman.h>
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
#endif
}

void* mapBlock(std::size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not as null.
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    return block;
}

// Takes the same byte count that mapBlock() was given.
void unmapBlock(void* block, std::size_t bytes) {
    if (block)
        munmap(block, bytes);
}
