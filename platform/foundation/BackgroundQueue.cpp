#include "platform/foundation/BackgroundQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/ProgramThreads.h"

namespace foundation::BackgroundQueue {

namespace {

// Two threads: enough that one slow picture does not hold up an answer, few enough for a
// two-core machine.
constexpr int kThreads = 2;

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Block> blocks;
  bool ending = false;

  Pool() {
    for (int i = 0; i < kThreads; ++i) runOnProgramThread([this] { work(); });
    // At the program's end the workers finish the block in hand; the blocks still waiting
    // are dropped.
    ProgramThreads::atEnd([this] {
      std::deque<Block> dropped;
      {
        std::lock_guard lock(mutex);
        ending = true;
        dropped.swap(blocks);
      }
      wake.notify_all();
    });
  }

  void work() {
    for (;;) {
      Block block;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !blocks.empty() || ending; });
        if (ending) return;
        block = std::move(blocks.front());
        blocks.pop_front();
      }
      (void)block.call({"BackgroundQueue", "block"});
    }
  }
};

Pool& pool() {
  // Never destroyed: detached workers may still wait on it while the process exits.
  static Pool* p = new Pool;
  return *p;
}

void enqueue(Block block) {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (p.ending) return;
    p.blocks.push_back(std::move(block));
  }
  p.wake.notify_one();
}

}  // namespace

void post(Block block) {
  if (!block) return;
  // On the way to a window's first frame nothing posted here is for that frame: the blocks
  // (and the pool's threads, made with the first of them) wait until it is painted, so they
  // neither take the machine from the first screen nor hold its frame back.
  FirstFrame::runAfter([block = std::move(block)]() mutable { enqueue(std::move(block)); });
}

}  // namespace foundation::BackgroundQueue
