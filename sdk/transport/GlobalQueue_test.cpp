#include "sdk/transport/GlobalQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "testing/devices/base/LogCapture.h"

namespace kestra {
namespace {

// A block that throws (a standard exception, an int) ends as the block's failure, named by its
// type: its thread ends, the queue counts it done, and the next block runs.
TEST(GlobalQueue, ABlockThatThrowsEndsAndTheNextRuns) {
  devices::LogCapture log;
  std::atomic<int> ran{0};
  GlobalQueue::async([] { throw std::runtime_error("block"); });
  GlobalQueue::async([] { throw 42; });
  ASSERT_TRUE(GlobalQueue::waitIdle(testhome::waitLimit()));
  GlobalQueue::async([&] { ++ran; });
  ASSERT_TRUE(GlobalQueue::waitIdle(testhome::waitLimit()));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(log.has("GlobalQueue: block failed by an exception (std::runtime_error)"));
  EXPECT_TRUE(log.has("GlobalQueue: block failed by an exception (int)"));
}

}  // namespace
}  // namespace kestra
