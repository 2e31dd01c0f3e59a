#pragma once
// How long a fixture's wait may last, and what it does when it runs out.
//
// A fixture's real-time wait bounds a hang, not a speed: it lasts until shortly before the
// running test's own time limit (`waitLimit`), however slow a loaded machine makes the steps
// before it, or until the deadline of a bound a part of the test set for its own waits
// (`WaitBound`). When it runs out, in a test program the running test fails at the caller's
// place (file and line) with what was waited for (testing/home/WaitRanOut.cpp, linked into
// every test program), or the bound's part is told; in a program without tests (a benchmark, the demo, a fuzz target)
// the process ends with the same words, as no result it would give could be trusted. A
// fixture's wait that returns its outcome calls `waitRanOut` as well, so a caller that
// drops the outcome still fails.
//
// Threads: any.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

// Defined by test programs only (WaitRanOut.cpp); weak references elsewhere.
extern "C" void kestraTestWaitRanOut(const char* what, const char* file, unsigned line, long long waitedMs)
    __attribute__((weak));
// Milliseconds left of the running test's own time limit, less the margin its failure report
// needs; 0 once that is spent.
extern "C" long long kestraTestTimeLeftMs() __attribute__((weak));

namespace testhome {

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

// A place in the sources: where a wait was asked for. As a defaulted argument,
// `Place where = Place::here()` is the caller's place (std::source_location's role, which
// this toolchain's clang lacks with libstdc++ 12).
struct Place {
  const char* file;
  unsigned line;
  static constexpr Place here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

// A program without tests (a benchmark driving big orders through the unoptimised fixtures
// on a loaded machine, the demo's walk) bounds each wait by this, times the build's factor;
// KESTRA_PROGRAM_WAIT_SECONDS (whole seconds) sets another bound (a benchmark's smoke check
// that a road which cannot end says what it saw).
inline constexpr std::chrono::minutes kProgramWaitLimit{10};
// However little of the test's time is left, a wait looks this long: a wait in a failed
// test's tear-down still lets the threads it waits for end.
inline constexpr std::chrono::milliseconds kShortestWait{1000};

// A bound of its own for the waits of one part of a test (a step of a walk at random, which
// may run far longer than any one test's limit): while it stands, a wait that begins lasts until
// the bound's own deadline (at least `kShortestWait`), whatever is left of the running test's
// limit, and one that runs out is told to the bound's report, not to the test: the part that
// set it fails with it, in its own words. Set on one thread, for the waits of every thread
// while it stands; bounds nest (the inner one stands until it goes). The report may be called
// on any thread that waited.
class WaitBound {
 public:
  using Report = std::function<void(const char* what, Place where, std::chrono::milliseconds waited)>;
  WaitBound(std::chrono::milliseconds limit, Report report)
      : deadline_(std::chrono::steady_clock::now() + limit), report_(std::move(report)), outer_(current().exchange(this)) {}
  ~WaitBound() { current().store(outer_); }
  WaitBound(const WaitBound&) = delete;
  WaitBound& operator=(const WaitBound&) = delete;

  // The bound that stands now, if any.
  static WaitBound* standing() { return current().load(); }
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  }
  void ranOut(const char* what, Place where, std::chrono::milliseconds waited) const { report_(what, where, waited); }

 private:
  static std::atomic<WaitBound*>& current() {
    static std::atomic<WaitBound*> bound{nullptr};
    return bound;
  }
  const std::chrono::steady_clock::time_point deadline_;
  const Report report_;
  WaitBound* const outer_;
};

// How long a wait that begins now may last: under a `WaitBound`, what is left of it; in a test,
// what is left of the test's own time limit; each at least `kShortestWait`. Elsewhere
// `kProgramWaitLimit`.
inline std::chrono::milliseconds waitLimit() {
  if (const WaitBound* bound = WaitBound::standing()) return std::max(bound->left(), kShortestWait);
  if (kestraTestTimeLeftMs)
    return std::max(std::chrono::milliseconds(kestraTestTimeLeftMs()), kShortestWait);
  if (const char* text = std::getenv("KESTRA_PROGRAM_WAIT_SECONDS"); text && std::strlen(text) <= 5) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end && end != text && *end == '\0' && seconds >= 1) return std::chrono::seconds(seconds);
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(kProgramWaitLimit) * waitFactor();
}

// What a program without tests says before a wait that ran out ends it (a benchmark: what its
// screen shows), when it has set it; called on the thread whose wait ran out.
inline std::function<void()>& programGiveUpReport() {
  static std::function<void()> report;
  return report;
}

// A wait for `what` gave up after `waited`; `where` is the place that waited (by default the
// caller's). A fixture whose waits are called from tests takes the caller's place as its
// own defaulted argument and hands it on, so the report names the test's line.
inline void waitRanOut(const char* what, std::chrono::milliseconds waited = std::chrono::milliseconds(0),
                       Place where = Place::here()) {
  if (const WaitBound* bound = WaitBound::standing()) {
    bound->ranOut(what, where, waited);
    return;
  }
  if (kestraTestWaitRanOut) {
    kestraTestWaitRanOut(what, where.file, where.line, waited.count());
    return;
  }
  std::fprintf(stderr, "%s:%u: gave up waiting for %s after %.1f s\n", where.file, where.line,
               what, double(waited.count()) / 1000);
  if (const auto& report = programGiveUpReport()) report();
  std::abort();
}

}  // namespace testhome
