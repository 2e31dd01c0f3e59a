// The bookkeeping behind Hook: which calls run, and on which thread.
#include "platform/foundation/Hook.h"

#include <algorithm>
#include <vector>

namespace foundation::hookdetail {
namespace {

// The slots whose functions this thread is running now, innermost last (a function that
// calls its own hook again appears twice).
std::vector<const Slot*>& slotsOfThisThread() {
  thread_local std::vector<const Slot*> slots;
  return slots;
}

}  // namespace

void Gate::enter(Slot& slot) {
  ++slot.running;
  slotsOfThisThread().push_back(&slot);
}

void Gate::leave(Slot& slot) {
  auto& mine = slotsOfThisThread();
  auto it = std::find(mine.rbegin(), mine.rend(), &slot);
  if (it != mine.rend()) mine.erase(std::next(it).base());
  std::lock_guard lock(mutex);
  --slot.running;
  idle_.notify_all();
}

void Gate::drain(Slot& old, std::unique_lock<std::mutex>& lock) {
  const auto& mine = slotsOfThisThread();
  const int own = int(std::count(mine.begin(), mine.end(), &old));
  old.parked += own;
  if (own > 0) idle_.notify_all();
  idle_.wait(lock, [&] { return old.running <= old.parked; });
  old.parked -= own;
}

}  // namespace foundation::hookdetail
