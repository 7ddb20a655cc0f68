#pragma once

// Hands the free pages inside the heap back to the system. The C library keeps memory freed in the
// middle of the heap resident for reuse; after a burst of short-lived allocations (the start's: the
// store opening, the first counts, the web engine coming up) that reuse may never come.
void releaseFreedMemory();
