#pragma once
// Memory the process no longer uses, given back to the system.
//
// The C library keeps the pages of freed allocations for later ones, so a program that let go
// of much at once (a big order closed) keeps its resident size until it allocates that much
// again. `giveBackFreeMemory` returns the free pages of every heap arena. Any thread; it walks
// the heap, so it is for after such a release, not for every free.
//
// That walk does not shorten the free end of a thread's own arena: the C library does that
// when the thread frees, once the free end passes a threshold that it raises each time a large
// block is freed (to twice the block). A thread that builds a large document (the order
// backup's writer, a snapshot of a 20,000-line order) would keep that much resident for good.
// `fixHeapThresholds` stops that raising: blocks of `kMappedBlock` bytes and more are mapped
// on their own and unmapped when freed, and a free end longer than `kKeptFreeEnd` is given back
// by the free that makes it. The process calls it once at start, before its threads allocate.

#include <cstddef>

namespace foundation {

inline constexpr std::size_t kMappedBlock = std::size_t(4) << 20;
inline constexpr std::size_t kKeptFreeEnd = std::size_t(2) << 20;

void giveBackFreeMemory();
void fixHeapThresholds();

}  // namespace foundation
