#pragma once
// One replaceable function that other threads call: the engine of the door's
// `CallerHandler` (CallerDoor.h), which alone uses it, so that every function a hook holds
// is called behind the door (a log handler, a data sink, an observer).
//
// `set` installs a function (an empty one removes it) and returns only once no other thread
// is still running the one it replaced, so that the caller may free at once whatever the old
// function captured. A call of `set` from inside the hook's own function does not wait for
// that call (nor for the calls of other threads that are themselves waiting in `set` from
// inside it): the function runs on to its end, and later calls take the new one.
//
// Threads: every member may be called from any thread at the same time. `set` must not be
// called while holding a lock that the installed function takes, or it waits for ever.
//
// Bad input: an exception thrown by the function passes through `call` to its caller; the
// call still counts as ended.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace foundation {

namespace hookdetail {

// The state of one installed function: how many calls run it now, and how many of those
// belong to threads waiting in `set` (those calls cannot end before their `set` returns).
struct Slot {
  int running = 0;
  int parked = 0;
};

class Gate {
 public:
  // Marks the start and end of one call of `slot` on this thread.
  void enter(Slot& slot);
  void leave(Slot& slot);
  // Waits until every call of `old` still running belongs to this thread or to a thread
  // parked in `set` inside it.
  void drain(Slot& old, std::unique_lock<std::mutex>& lock);
  std::mutex mutex;

 private:
  std::condition_variable idle_;
};

}  // namespace hookdetail

template <class... Args>
class CallerHandler;

template <class... Args>
class Hook {
 public:
  Hook() = default;
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;

 private:
  template <class...>
  friend class CallerHandler;
  using Function = std::function<void(Args...)>;

  // Installs `f`, or removes the function with an empty `f`; see the header comment.
  void set(Function f) {
    std::shared_ptr<Entry> fresh = f ? std::make_shared<Entry>(std::move(f)) : nullptr;
    std::shared_ptr<Entry> old;
    std::unique_lock lock(gate_.mutex);
    old = std::exchange(current_, std::move(fresh));
    installed_.store(current_ != nullptr, std::memory_order_release);
    if (old) gate_.drain(old->slot, lock);
    lock.unlock();
    // `old` (the function and what it captured) is destroyed here, outside the lock.
  }

  // Whether a function is installed: read without a lock, so that a caller can skip
  // preparing arguments nobody takes.
  bool installed() const { return installed_.load(std::memory_order_acquire); }

  // Runs `body(function)` with the installed function, which stays in place (and `set`
  // waits) until `body` returns; false, and `body` is not run, when none is installed.
  template <class Body>
  bool with(Body&& body) const {
    if (!installed()) return false;
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(gate_.mutex);
      entry = current_;
      if (!entry) return false;
      gate_.enter(entry->slot);
    }
    struct Leave {
      hookdetail::Gate& gate;
      hookdetail::Slot& slot;
      ~Leave() { gate.leave(slot); }
    } leave{gate_, entry->slot};
    body(entry->function);
    return true;
  }

  // Calls the installed function; false when none is installed.
  bool call(Args... args) const {
    return with([&](const Function& f) { f(std::forward<Args>(args)...); });
  }

  struct Entry {
    explicit Entry(Function f) : function(std::move(f)) {}
    Function function;
    hookdetail::Slot slot;
  };
  mutable hookdetail::Gate gate_;
  std::shared_ptr<Entry> current_;
  std::atomic<bool> installed_{false};
};

}  // namespace foundation
