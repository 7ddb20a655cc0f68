#pragma once

// Hands the free pages inside the heap back to the system. The C library keeps memory freed in the
// middle of the heap resident for reuse; after a burst of short-lived allocations (the start's: the
// store opening, the first counts, the web engine coming up) that reuse may never come.
void releaseFreedMemory();

// Call first thing in main, before any thread starts. The C library gives each thread that allocates
// an arena of its own, up to eight per core, and keeps what each frees for that arena alone: a
// refresh's many download and parse threads then hold tens of megabytes apart. Left as set when
// MALLOC_ARENA_MAX is given.
void limitHeapArenas();
