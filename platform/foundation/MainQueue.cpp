/*
 * Hands blocks to the main run loop, either as soon as it can or at a deadline.
 */
#include "platform/foundation/MainQueue.h"

#include "platform/foundation/RunLoop.h"

namespace foundation::MainQueue {

void post(Block block) { RunLoop::main().perform(std::move(block)); }

void postAfter(Duration delay, Block block) {
  RunLoop::main().addTimer(Clock::current().now() + delay, std::move(block));
}

void runOrPost(Block block) {
  // On the main thread the block overtakes those still queued.
  if (isMainThread())
    (void)block.call({"MainQueue", "block"});
  else
    post(std::move(block));
}

bool isMainThread() { return RunLoop::isMainThread(); }

}  // namespace foundation::MainQueue
