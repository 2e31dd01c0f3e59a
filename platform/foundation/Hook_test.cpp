// The hook under the door's replaceable handler, through that handler (CallerDoor.h), the one
// type that uses it.
#include "platform/foundation/CallerDoor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

using foundation::CallerHandler;
using foundation::CallOutcome;

// Two threads inside the function both remove it: each waits only for calls that can still
// end, so neither waits for the other and both return.
TEST(Hook, ThreadsInsideThatAllRemoveItDoNotWaitForEachOther) {
  CallerHandler<int> hook("HookTest", "handler");
  std::barrier bothInside(2);
  std::atomic<int> calls{0};
  hook.set([&](int) {
    calls.fetch_add(1);
    bothInside.arrive_and_wait();
    hook.set({});
  });
  std::thread a([&] { EXPECT_EQ(hook.call(1), CallOutcome::kAnswered); });
  std::thread b([&] { EXPECT_EQ(hook.call(2), CallOutcome::kAnswered); });
  a.join();
  b.join();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(hook.installed());
  EXPECT_EQ(hook.call(3), CallOutcome::kAbsent);
}

// A function that throws ends its call all the same: the call answers that it threw, and the
// next replacement does not wait for it.
TEST(Hook, AThrowingCallStillEnds) {
  CallerHandler<> hook("HookTest", "handler", [](const std::string&) {});
  hook.set([] { throw std::runtime_error("refused"); });
  EXPECT_EQ(hook.call(), CallOutcome::kThrew);
  std::thread other([&] { hook.set({}); });
  other.join();
  EXPECT_FALSE(hook.installed());
}
