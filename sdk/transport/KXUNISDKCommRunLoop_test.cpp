/*
 * Drives the run-loop thread through its public calls: start, delayed stop, counting of clients, a
 * throwing handler and a restart on the same loop. All tests but the exception one install a
 * manual clock first, so the stop delay passes only when the test advances it, while
 * waitUntilStopped is bounded in real time. A false after 50 ms therefore means the thread stayed
 * up, a true within 2000 ms that it ended. Clients are local ints, since only their addresses
 * matter.
 */
#include "sdk/transport/KXUNISDKCommRunLoop.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "platform/accessory/FdStream.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

using namespace std::chrono_literals;

TEST(CommRunLoopTest, StartsWithFirstClientKeepsThreadWithinGraceAndEndsTwoSecondsAfterLast) {
  foundation::ScopedManualClock clock;
  KXUNISDKCommRunLoop comm;
  int a = 0, b = 0;
  EXPECT_FALSE(comm.threadActive());
  EXPECT_EQ(comm.runLoop(), nullptr);

  comm.run(&a);
  ASSERT_TRUE(comm.threadActive());
  ASSERT_NE(comm.runLoop(), nullptr);
  const std::thread::id first = comm.threadId();
  EXPECT_NE(first, std::this_thread::get_id());
  std::promise<std::thread::id> ranOn;
  comm.runLoop()->perform([&] { ranOn.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(ranOn.get_future().get(), first);

  // A client that comes within the grace period keeps the same thread.
  comm.stop(&a);
  // 100 ms short of the 2 s delay: the stop is pending but not due, and the next run clears it.
  clock->advance(1900ms);
  comm.run(&b);
  EXPECT_TRUE(comm.threadActive());
  EXPECT_EQ(comm.threadId(), first);
  // 2900 ms after the first stop, well past the 2000 ms at which it would have ended the thread.
  clock->advance(1s);  // the earlier stop was cancelled
  EXPECT_FALSE(comm.waitUntilStopped(50ms));

  // The delay counts from the last stop.
  comm.stop(&b);
  clock->advance(1900ms);
  EXPECT_FALSE(comm.waitUntilStopped(50ms));
  EXPECT_NE(comm.runLoop(), nullptr);
  // 1900 + 200 = 2100 ms since the last stop, so the stop time is reached.
  clock->advance(200ms);
  EXPECT_TRUE(comm.waitUntilStopped(2000ms));
  EXPECT_EQ(comm.runLoop(), nullptr);

  // After the end, the next client starts a fresh thread and gets its loop at once.
  comm.run(&a);
  EXPECT_TRUE(comm.threadActive());
  EXPECT_NE(comm.runLoop(), nullptr);
  // No clock advance is needed after this: the destructor moves the stop time to now and joins the
  // thread.
  comm.stop(&a);
}

// What the thread's life says through the SDK's log hook, in order.
TEST(CommRunLoopTest, LogsRegistrationsAndTheThreadsLife) {
  foundation::ScopedManualClock clock;
  devices::LogCapture log;
  KXUNISDKCommRunLoop comm;
  int a = 0;
  comm.run(&a);
  comm.run(&a);  // already registered: says nothing
  comm.stop(&a);
  clock->advance(2100ms);
  ASSERT_TRUE(comm.waitUntilStopped(2000ms));
  ASSERT_TRUE(log.waitFor("RunLoopThread: step END"));
  // The order is fixed by the run lock: the new thread can log step 1 only once run waits and
  // releases it, and run ends only after the thread is active.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"run: start", "RunLoopThread: step 1", "run: end",
                                                   "run stop: start", "RunLoopThread: going down...",
                                                   "run stop: end", "RunLoopThread: step END"}));
}

TEST(CommRunLoopTest, CountsEachClientOnce) {
  foundation::ScopedManualClock clock;
  struct Case {
    const char* name;
    std::function<void(KXUNISDKCommRunLoop&, int*, int*)> act;
    int counter;
    bool closing;  // the delayed stop has begun
  };
  // With no client the count drops from 2 to 1 though both stay listed; a second stop of the same
  // client finds no entry, so the count stays at 1 too.
  const Case cases[] = {
      {"run twice, stop once",
       [](auto& c, int* a, int*) { c.run(a); c.run(a); c.stop(a); }, 0, true},
      {"stop of a client that never ran",
       [](auto& c, int* a, int* b) { c.run(a); c.stop(b); }, 1, false},
      {"stop with no client only counts down",
       [](auto& c, int* a, int* b) { c.run(a); c.run(b); c.stop(nullptr); }, 1, false},
      {"stop twice",
       [](auto& c, int* a, int* b) { c.run(a); c.run(b); c.stop(a); c.stop(a); }, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KXUNISDKCommRunLoop comm;
    int a = 0, b = 0;
    c.act(comm, &a, &b);
    EXPECT_EQ(comm.requestCounter(), c.counter);
    clock->advance(KXUNISDKCommRunLoop::kStopDelay + 1ms);
    EXPECT_EQ(comm.waitUntilStopped(c.closing ? 2000ms : 50ms), c.closing);
  }
}

TEST(CommRunLoopTest, RacingRegistrationsOfOneClientCountOnce) {
  foundation::ScopedManualClock clock;
  KXUNISDKCommRunLoop comm;
  int a = 0;
  std::vector<std::thread> threads;
  // Whichever thread takes the lock first registers the client; the other seven find it listed and
  // return, so a single stop reaches zero.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { comm.run(&a); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(comm.requestCounter(), 1);
  comm.stop(&a);
  EXPECT_EQ(comm.requestCounter(), 0);
  clock->advance(KXUNISDKCommRunLoop::kStopDelay + 1ms);
  EXPECT_TRUE(comm.waitUntilStopped(2000ms));
}

TEST(CommRunLoopTest, HandlerExceptionDoesNotEndTheThread) {
  KXUNISDKCommRunLoop comm;
  int a = 0;
  comm.run(&a);
  const auto id = comm.threadId();
  std::promise<void> threw;
  comm.runLoop()->perform([&] {
    // Set before the throw, so this only tells that the handler began; the second block shows that
    // the loop went on.
    threw.set_value();
    throw std::runtime_error("handler failed");
  });
  ASSERT_EQ(threw.get_future().wait_for(testhome::waitLimit()), std::future_status::ready);
  std::promise<std::thread::id> later;
  comm.runLoop()->perform([&] { later.set_value(std::this_thread::get_id()); });
  auto f = later.get_future();
  ASSERT_EQ(f.wait_for(testhome::waitLimit()), std::future_status::ready);
  EXPECT_EQ(f.get(), id);
  EXPECT_TRUE(comm.threadActive());
  comm.stop(&a);
}

TEST(CommRunLoopTest, LoopOutlivesItsThreadAndServesTheNextOne) {
  foundation::ScopedManualClock clock;
  KXUNISDKCommRunLoop comm;
  int a = 0;
  comm.run(&a);
  foundation::RunLoop* loop = comm.runLoop();
  ASSERT_NE(loop, nullptr);
  auto [host, device] = accessory::makeSocketStreamPairs();
  ASSERT_TRUE(host.input);
  host.input->schedule(*loop);
  host.input->open();

  // A client that leaves before it takes its stream off the loop.
  comm.stop(&a);
  clock->advance(KXUNISDKCommRunLoop::kStopDelay + 1ms);
  ASSERT_TRUE(comm.waitUntilStopped(2000ms));
  host.input->remove(*loop);  // the loop is idle, not gone
  host.input->close();
  std::promise<std::thread::id> early;
  // No thread runs the loop now, so the block stays queued until the next run starts one.
  loop->perform([&] { early.set_value(std::this_thread::get_id()); });

  // The next thread runs the same loop, and with it what was left waiting there.
  comm.run(&a);
  EXPECT_EQ(comm.runLoop(), loop);
  auto f = early.get_future();
  ASSERT_EQ(f.wait_for(testhome::waitLimit()), std::future_status::ready);
  EXPECT_EQ(f.get(), comm.threadId());
  comm.stop(&a);
}

}  // namespace
}  // namespace kestra
