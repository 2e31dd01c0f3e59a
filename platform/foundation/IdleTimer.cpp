/*
 * Keeps one flag and one optional hook under a single mutex; a set stores the flag, then posts the
 * hook's call to the main queue.
 */
#include "platform/foundation/IdleTimer.h"

#include <memory>
#include <mutex>

#include "platform/foundation/MainQueue.h"

namespace foundation::IdleTimer {

namespace {
struct State {
  std::mutex mutex;
  bool disabled = false;
  std::shared_ptr<CallerBlock<void(bool)>> hook;
};
State& state() {
  // Never deleted, so calls during static destruction still find a live mutex.
  static State* const s = new State;
  return *s;
}
}  // namespace

bool disabled() {
  std::lock_guard lock(state().mutex);
  return state().disabled;
}

void setDisabled(bool value) {
  std::shared_ptr<CallerBlock<void(bool)>> hook;
  {
    std::lock_guard lock(state().mutex);
    state().disabled = value;
    hook = state().hook;
  }
  // The block shares ownership, so a hook replaced meanwhile lives until this call ends.
  if (hook) MainQueue::post([hook, value] { (void)hook->call({"IdleTimer", "hook"}, value); });
}

void setHook(CallerBlock<void(bool)> hook) {
  std::lock_guard lock(state().mutex);
  state().hook = hook ? std::make_shared<CallerBlock<void(bool)>>(std::move(hook)) : nullptr;
}

}  // namespace foundation::IdleTimer
