#include "platform/foundation/OperationQueue.h"
#include "testing/home/WaitRanOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <mutex>
#include <vector>

#include "testing/home/DoorLines.h"

namespace foundation {
namespace {

TEST(OperationQueue, OneAtATimeInOrderWithNamesCancelAndSuspend) {
  OperationQueue q(1);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<int> order;
  q.addOperation([&] {
    std::unique_lock l(m);
    cv.wait(l, [&] { return release; });
    order.push_back(1);
  }, "first");
  q.addOperation([&] { order.push_back(2); }, "second");
  EXPECT_TRUE(q.hasOperationNamed("first"));
  EXPECT_TRUE(q.hasOperationNamed("second"));
  EXPECT_FALSE(q.hasOperationNamed("third"));
  EXPECT_EQ(q.operationCount(), 2u);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  q.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  q.setSuspended(true);
  q.addOperation([&] { order.push_back(3); });
  EXPECT_EQ(q.operationCount(), 1u);
  q.cancelAllOperations();
  q.setSuspended(false);
  q.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(order.size(), 2u);
}

TEST(OperationQueue, ManyAtOnceAndEscapingExceptionsAreCaught) {
  OperationQueue q(4);
  std::atomic<int> together{0};
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  // Each operation waits until all four have started: only four at once lets them meet.
  for (int i = 0; i < 4; ++i)
    q.addOperation([&] {
      std::unique_lock l(m);
      ++started;
      cv.notify_all();
      if (cv.wait_for(l, testhome::waitLimit(), [&] { return started == 4; })) ++together;
    });
  q.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(together, 4);
  // An escaped exception of any type reaches the handler by its type, never its text, and
  // the queue goes on with its next operation.
  std::mutex caughtMutex;
  std::vector<std::string> caught;
  OperationQueue::setExceptionHandler([&](const std::string& type) {
    std::lock_guard lock(caughtMutex);
    caught.push_back(type);
  });
  q.addOperation([] { throw std::runtime_error("card 4111111111111111"); });
  q.addOperation([] { throw 4111; });
  std::atomic<bool> after{false};
  q.addOperation([&] { after = true; });
  q.waitUntilAllOperationsAreFinished();
  std::sort(caught.begin(), caught.end());
  EXPECT_EQ(caught, (std::vector<std::string>{"int", "std::runtime_error"}));
  EXPECT_TRUE(after);
  OperationQueue::setExceptionHandler(nullptr);
}


// The handler of escaped exceptions is the caller's too: one that throws is logged by the
// door by its type, the queue goes on with its next operation, and the handler's next call
// works. Without a handler the door logs the block's failure itself.
TEST(OperationQueue, AHandlerThatThrowsEndsItsCallOnlyAndWithoutOneTheDoorLogs) {
  struct Thrown {
    const char* type;
    void (*thrower)();
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("card 4111111111111111"); }},
                           {"int", [] { throw 42; }}};
  for (const auto& t : thrown) {
    SCOPED_TRACE(t.type);
    testhome::DoorLines door;
    OperationQueue q;
    std::mutex caughtMutex;
    std::vector<std::string> caught;
    std::atomic<bool> handlerThrows{true};
    OperationQueue::setExceptionHandler([&](const std::string& type) {
      if (handlerThrows) t.thrower();
      std::lock_guard lock(caughtMutex);
      caught.push_back(type);
    });
    q.addOperation([] { throw std::runtime_error("refused"); });
    std::atomic<bool> after{false};
    q.addOperation([&] { after = true; });
    q.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(after);
    EXPECT_TRUE(door.has(std::string("OperationQueue: exception handler failed by an exception (") + t.type + ")"))
        << ::testing::PrintToString(door.lines());
    handlerThrows = false;
    q.addOperation([t] { t.thrower(); });
    q.waitUntilAllOperationsAreFinished();
    {
      std::lock_guard lock(caughtMutex);
      EXPECT_EQ(caught, std::vector<std::string>{t.type});
    }
    OperationQueue::setExceptionHandler(nullptr);
    q.addOperation([t] { t.thrower(); });
    q.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(door.has(std::string("OperationQueue: operation failed by an exception (") + t.type + ")"))
        << ::testing::PrintToString(door.lines());
  }
}

}  // namespace
}  // namespace foundation
