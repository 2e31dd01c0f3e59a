#include "platform/foundation/FirstFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "testing/home/WaitRanOut.h"

using namespace foundation;

namespace {

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

bool runMainUntil(const std::function<bool()>& condition) {
  return RunLoop::main().runUntil(condition, testhome::waitLimit());
}

TEST(FirstFrame, WithoutAHoldWorkRunsAtOnceOnTheCallersThread) {
  ASSERT_FALSE(FirstFrame::held());
  bool ran = false;
  FirstFrame::runAfter([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(FirstFrame, HeldWorkRunsOnTheMainQueueInOrderOnceTheFrameIsPainted) {
  RunLoop::main();
  FirstFrame::hold();
  FirstFrame::hold();  // a second hold (program and host) is the same hold
  std::string order;
  FirstFrame::runAfter([&] { order += "a"; });
  FirstFrame::runAfter([&] { order += "b"; });
  RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(order, "");
  EXPECT_TRUE(FirstFrame::held());

  FirstFrame::painted();
  EXPECT_FALSE(FirstFrame::held());
  EXPECT_EQ(order, "") << "held work runs from the main queue, not inside painted()";
  ASSERT_TRUE(runMainUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, "ab");

  // After the first frame, work runs at once again; a second painted() runs nothing twice.
  FirstFrame::runAfter([&] { order += "c"; });
  FirstFrame::painted();
  EXPECT_EQ(order, "abc");
}

// Each held block has a turn of the main queue of its own, so a loop that drives the queue
// from another (the Qt host) can serve its own events between them; the next block is queued
// before what a block posts.
TEST(FirstFrame, EachHeldBlockRunsInATurnOfItsOwn) {
  RunLoop::main();
  FirstFrame::hold();
  std::string order;
  FirstFrame::runAfter([&] {
    order += "a";
    MainQueue::post([&] { order += "+"; });
  });
  FirstFrame::runAfter([&] { order += "b"; });
  FirstFrame::runAfter([&] { order += "c"; });
  FirstFrame::painted();
  RunLoop::main().runPerformedBlocks();
  EXPECT_EQ(order, "a");
  RunLoop::main().runPerformedBlocks();
  EXPECT_EQ(order, "ab+");
  ASSERT_TRUE(runMainUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, "ab+c");
}

// Background work posted on the way to the first frame (a cache emptied as the first screen
// appears) waits for the frame, then runs on the pool as any other.
TEST(FirstFrame, BackgroundWorkPostedBeforeTheFrameWaitsForIt) {
  RunLoop::main();
  FirstFrame::hold();
  std::atomic<int> ran{0};
  std::atomic<bool> ranWhileHeld{false};
  // Each block wakes the main queue, which the test runs until all have run.
  const auto block = [&] {
    if (FirstFrame::held()) ranWhileHeld = true;
    ++ran;
    MainQueue::post([] {});
  };
  // Held work given before the posts runs before them, once the frame is painted.
  int ranBeforeTheFrameWork = -1;
  FirstFrame::runAfter([&] { ranBeforeTheFrameWork = ran; });
  const size_t threadsBefore = threadCount();
  BackgroundQueue::post(block);
  BackgroundQueue::post(block);
  RunLoop::main().runOnce(std::chrono::milliseconds(0));
  EXPECT_EQ(threadCount(), threadsBefore) << "no worker is started on the way to the first frame";

  FirstFrame::painted();
  ASSERT_TRUE(runMainUntil([&] { return ran == 2; }));
  EXPECT_EQ(ranBeforeTheFrameWork, 0);
  EXPECT_FALSE(ranWhileHeld);

  // After the frame a block goes to the pool at once.
  BackgroundQueue::post(block);
  EXPECT_TRUE(runMainUntil([&] { return ran == 3; }));
}

}  // namespace
