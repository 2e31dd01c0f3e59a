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
#include <cstring>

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

// The factor of a fixture's real-time safety nets in this build: a sanitizer's build runs
// several times slower, and its tests' time limits are scaled alike (KESTRA_TIMEOUT_FACTOR;
// every test program sets KESTRA_TEST_WAIT_FACTOR to it at its start, testing/home/TestHome.cpp).
// 1 when unset or not a whole number from 1 to 100.
inline int waitFactor() {
  const char* text = std::getenv("KESTRA_TEST_WAIT_FACTOR");
  if (!text || std::strlen(text) > 3) return 1;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  return (end && *end == '\0' && n >= 1 && n <= 100) ? int(n) : 1;
}

}  // namespace testhome
