#pragma once

#include <cstddef>
#include <new>

// Hands the free pages inside the heap back to the system. The C library keeps memory freed in the
// middle of the heap resident for reuse; after a burst of short-lived allocations (the start's: the
// store opening, the first counts, the web engine coming up) that reuse may never come.
void releaseFreedMemory();

// Call first thing in main, before any thread starts. The C library gives each thread that allocates
// an arena of its own, up to eight per core, and keeps what each frees for that arena alone: a
// refresh's many download and parse threads then hold tens of megabytes apart. Left as set when
// MALLOC_ARENA_MAX is given.
void limitHeapArenas();

// A block of its own pages for a large array that lives a short while (a list's sort keys:
// megabytes for a large folder), given back whole when freed. A block that size freed in the heap
// raises the C library's thresholds to its size, and from then on every heap keeps twice that free
// at its end: tens of megabytes resident for nothing. Throws std::bad_alloc when none is mapped.
void* mapBlock(std::size_t bytes);
void unmapBlock(void* block, std::size_t bytes);

// An allocator for such arrays: from this size on their blocks are mapped, smaller ones come from
// the heap as usual.
template <class T> struct MappedAllocator {
    using value_type = T;
    static constexpr std::size_t MappedFrom = std::size_t(256) << 10;

    MappedAllocator() = default;
    template <class U> MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(bytes >= MappedFrom ? mapBlock(bytes) : ::operator new(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= MappedFrom)
            unmapBlock(p, bytes);
        else
            ::operator delete(p);
    }
    template <class U> bool operator==(const MappedAllocator<U>&) const noexcept { return true; }
};
