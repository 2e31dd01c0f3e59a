#pragma once
// The let-go rows' own watch on freed memory (test code only): while a row runs, the test
// program's allocations of an object's size come from pages of their own, and a block freed
// is not given back but made unreadable, so a use of an object after its end (a read of a
// member after the callback that let it go) stops the row at once with the address, in any
// build, with no sanitizer. testing/home/LetGoMemory.cpp replaces the program's `operator
// new` and `operator delete` to do so; outside a row they are the C library's. In a sanitizer's
// build it does nothing: the sanitizer watches every block itself.
//
// Threads: any thread may allocate and free while a row runs; the watch holds for all of them.

#include <cstddef>

namespace testhome {

// Arms the watch for its life (rows may nest: the watch holds while any is alive).
class GuardedMemory {
 public:
  GuardedMemory();
  ~GuardedMemory();
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  // Makes the memory of `object`, which has ended (its destructor ran) though its block lives
  // on (a `std::make_shared` block a weak reference keeps), unreadable at once: a touch of it
  // afterwards stops the row. Nothing for an object the watch did not give out.
  static void poisonEnded(const void* object);
  // Whether this build watches freed memory (false under a sanitizer, which does it itself).
  static bool watching();
  // How many blocks were given out from the watched pages, and how many of those were freed
  // (and made unreadable), since the program started.
  static size_t blocksGiven();
  static size_t blocksFreed();
};

}  // namespace testhome
