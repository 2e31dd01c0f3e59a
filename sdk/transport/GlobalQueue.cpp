/*
 * Gives every posted block a thread of its own and keeps one shared count of unfinished blocks
 * under a mutex. The worker takes its block off the count after the call, and the one that reaches
 * zero wakes those in waitIdle.
 */
#include "sdk/transport/GlobalQueue.h"

#include <condition_variable>
#include <mutex>

#include "platform/foundation/ProgramThreads.h"

namespace kestra::GlobalQueue {

namespace {
struct State {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};
State& state() {
  static State* s = new State();  // lives for the whole process
  return *s;
}
}  // namespace

void async(Block block) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Counted before the thread starts: a waitIdle right after async would otherwise see zero and
    // return early.
    ++s.running;
  }
  // A thread of its own, which the program's end waits for.
  foundation::runOnProgramThread([block = std::move(block)] {
    (void)block.call({"GlobalQueue", "block"});
    State& st = state();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (--st.running == 0) st.idle.notify_all();
  });
}

int running() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.running;
}

bool waitIdle(std::chrono::milliseconds timeout) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.idle.wait_for(lock, timeout, [&] { return s.running == 0; });
}

}  // namespace kestra::GlobalQueue
