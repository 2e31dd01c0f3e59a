#pragma once
// What a fixture does when one of its waits runs out: in a test program the running test
// fails with `what` (testing/home/WaitRanOut.cpp, linked into every test program); in a
// program without tests (a benchmark, a fuzz target) the process ends with `what`, as no
// result it would give could be trusted. A fixture's wait that returns its outcome calls
// this as well, so a caller that drops the outcome still fails.
//
// Threads: any.

#include <cstdio>
#include <cstdlib>

// Defined by test programs only; a weak reference elsewhere.
extern "C" void kestraTestWaitRanOut(const char* what) __attribute__((weak));

namespace testhome {

inline void waitRanOut(const char* what) {
  if (kestraTestWaitRanOut) {
    kestraTestWaitRanOut(what);
    return;
  }
  std::fprintf(stderr, "gave up waiting for %s\n", what);
  std::abort();
}

}  // namespace testhome
