#pragma once
// A thread that an object keeps for its own work (a read loop, a flush pass, a queue's worker,
// a run loop), where the object may be let go on that very thread: a callback the thread makes
// drops the object's last holder, and the object's destructor runs there, in the middle of
// the thread's work. Every class that keeps a thread keeps it as one of these.
//
// What it promises:
// - The work touches only what it holds. `start(name, held, work)` runs `work(held)` on the
//   new thread, `held` (a `shared_ptr` to the object's shared core, a `weak_ptr` to the
//   object locked one turn at a time, ...) kept by the thread until `work` returns. `work` is
//   a plain function (a lambda that captures nothing), so it cannot reach the object through
//   a `this` it captured: an object freed in the middle of the work frees nothing the work
//   still uses.
// - No thread ever waits for itself. `join()` (and the destructor) waits until the thread has
//   ended, except on the thread itself, where it waits for nothing: the thread goes on with
//   the work in hand, ends once that work sees it was told to end, and the program's end waits
//   for it (ProgramThreads.h), so it never runs past main. The owner tells its work to end
//   (through what `held` shares) before it joins.
//
// Threads: as `std::thread`, one object is not used by two threads at once; its owner guards
// it where it starts and joins from several threads.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace foundation {

class OwnedThread {
 public:
  OwnedThread() = default;
  ~OwnedThread() { join(); }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  OwnedThread(OwnedThread&& other) noexcept : thread_(std::move(other.thread_)) {}
  // Joins (or lets go of, see `join`) the thread held before.
  OwnedThread& operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
      join();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }

  // Starts `work(held)` on a thread named `name` (ThreadName.h), holding `held` until `work`
  // returns. A thread held before is joined first (`join`).
  template <class Held>
  void start(std::string_view name, Held held, void (*work)(Held&)) {
    launch(std::string(name), [held = std::move(held), work]() mutable { work(held); });
  }

  // Waits until the thread has ended; on the thread itself, lets it end on its own (see
  // above). Nothing to do when no thread is held.
  void join() noexcept;
  // Whether a thread is held (started and not yet joined).
  bool joinable() const noexcept { return thread_.joinable(); }
  // Whether the caller runs on the thread held.
  bool isCurrent() const noexcept { return thread_.joinable() && thread_.get_id() == std::this_thread::get_id(); }

 private:
  void launch(std::string name, std::function<void()> work);

  std::thread thread_;
};

}  // namespace foundation
