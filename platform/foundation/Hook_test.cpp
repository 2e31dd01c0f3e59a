#include "platform/foundation/Hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

using foundation::Hook;

// Two threads inside the function both remove it: each waits only for calls that can still
// end, so neither waits for the other and both return.
TEST(Hook, ThreadsInsideThatAllRemoveItDoNotWaitForEachOther) {
  Hook<int> hook;
  std::barrier bothInside(2);
  std::atomic<int> calls{0};
  hook.set([&](int) {
    calls.fetch_add(1);
    bothInside.arrive_and_wait();
    hook.set({});
  });
  std::thread a([&] { EXPECT_TRUE(hook.call(1)); });
  std::thread b([&] { EXPECT_TRUE(hook.call(2)); });
  a.join();
  b.join();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(hook.installed());
  EXPECT_FALSE(hook.call(3));
}

// A function that throws ends its call all the same: the next replacement does not wait
// for it.
TEST(Hook, AThrowingCallStillEnds) {
  Hook<> hook;
  hook.set([] { throw std::runtime_error("refused"); });
  EXPECT_THROW(hook.call(), std::runtime_error);
  std::thread other([&] { hook.set({}); });
  other.join();
  EXPECT_FALSE(hook.installed());
}
