// A fixture's wait lasts until shortly before the running test's own time limit, and one
// that ran out fails the running test at the place that waited (testing/home/WaitRanOut.h).
// Linked into every test program, compiled with the limit its tests run under
// (KESTRA_BUILD_TEST_TIME_LIMIT, seconds, the build's factor applied: cmake/KestraFolders.cmake).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

namespace {
namespace wait_ran_out {

using Steady = std::chrono::steady_clock;

#ifdef KESTRA_BUILD_TEST_TIME_LIMIT
constexpr long long kBuildLimitSeconds = KESTRA_BUILD_TEST_TIME_LIMIT;
#else
constexpr long long kBuildLimitSeconds = 120;
#endif

// The test's own limit: KESTRA_TEST_TIME_LIMIT (seconds) when set, for a test that runs under
// another limit than its program's; else the build's.
long long limitMs() {
  if (const char* text = std::getenv("KESTRA_TEST_TIME_LIMIT")) {
    char* end = nullptr;
    const long long seconds = std::strtoll(text, &end, 10);
    if (end && end != text && *end == '\0' && seconds > 0 && seconds <= 24 * 3600) return seconds * 1000;
  }
  return kBuildLimitSeconds * 1000;
}

// What the report of a wait that ran out needs before CTest ends the test: the failure
// written, the tear-down's own waits. A tenth of the limit, at least 5 s.
long long marginMs(long long limit) { return std::max<long long>(limit / 10, 5000); }

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch()).count();
}

// When the running test's waits must have ended: from the program's start (a wait before the
// first test, CTest's one test a program) and again at each test's start.
std::atomic<long long> deadline{nowMs() + limitMs() - marginMs(limitMs())};

class Deadline final : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    const long long limit = limitMs();
    deadline = nowMs() + limit - marginMs(limit);
  }
};

[[maybe_unused]] const bool listening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Deadline);
  return true;
}();

}  // namespace wait_ran_out
}  // namespace

extern "C" long long kestraTestTimeLeftMs() {
  return std::max<long long>(wait_ran_out::deadline.load() - wait_ran_out::nowMs(), 0);
}

extern "C" void kestraTestWaitRanOut(const char* what, const char* file, unsigned line, long long waitedMs) {
  ADD_FAILURE_AT(file, int(line)) << "gave up waiting for " << what << " after " << double(waitedMs) / 1000
                                  << " s (the test's own time limit less its margin, or the wait's given bound)";
}
