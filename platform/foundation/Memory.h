#pragma once
// Memory the process no longer uses, given back to the system.
//
// The C library keeps the pages of freed allocations for later ones, so a program that let go
// of much at once (a big order closed) keeps its resident size until it allocates that much
// again. `giveBackFreeMemory` returns the free pages of every heap arena. Any thread; it walks
// the heap, so it is for after such a release, not for every free.

namespace foundation {

void giveBackFreeMemory();

}  // namespace foundation
