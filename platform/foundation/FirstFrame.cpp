#include "platform/foundation/FirstFrame.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/MainQueue.h"

namespace foundation::FirstFrame {
namespace {

struct State {
  std::mutex mutex;
  bool held = false;
  std::vector<CallerBlock<void()>> waiting;
};

// Lives for the whole process: any thread may ask while the process exits.
State& state() {
  static State* const s = new State;
  return *s;
}

// Runs the first of `blocks` and hands the rest on to a later turn of the main queue, so that
// each has a turn of its own: a host that drives the queue from its own loop serves input,
// timers and paints between them. The next is queued before the block runs, ahead of what
// the block itself posts.
void runEachInATurnOfItsOwn(std::shared_ptr<std::deque<CallerBlock<void()>>> blocks) {
  if (blocks->empty()) return;
  MainQueue::post([blocks] {
    auto block = std::move(blocks->front());
    blocks->pop_front();
    runEachInATurnOfItsOwn(blocks);
    (void)block.call({"FirstFrame", "block"});
  });
}

}  // namespace

void hold() {
  std::lock_guard lock(state().mutex);
  state().held = true;
}

void painted() {
  auto waiting = std::make_shared<std::deque<CallerBlock<void()>>>();
  {
    std::lock_guard lock(state().mutex);
    state().held = false;
    for (auto& block : state().waiting) waiting->push_back(std::move(block));
    state().waiting.clear();
  }
  runEachInATurnOfItsOwn(std::move(waiting));
}

void runAfter(CallerBlock<void()> block) {
  {
    std::lock_guard lock(state().mutex);
    if (state().held) {
      state().waiting.push_back(std::move(block));
      return;
    }
  }
  (void)block.call({"FirstFrame", "block"});
}

bool held() {
  std::lock_guard lock(state().mutex);
  return state().held;
}

}  // namespace foundation::FirstFrame
