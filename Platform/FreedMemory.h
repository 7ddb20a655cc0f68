#pragma once

// Hands the free pages inside the heap back to the system. The C library keeps memory freed in the
// middle of the heap resident for reuse; after a burst of short-lived allocations (the start's: the
// store opening, the first counts, the web engine coming up) that reuse may never come.
void releaseFreedMemory();

// Has the threads share a few heaps: the C library gives each thread that allocates at the same time
// as another a heap of its own, and a refresh's downloads and parses, freed, left each of them
// holding tens of MB. Called once at the start, before the threads run.
void limitThreadHeaps();
