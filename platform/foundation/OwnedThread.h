#pragma once
// A thread that an object keeps for its own work (a read loop, a flush pass, a queue's worker,
// a run loop), where the object may be let go on that very thread: a callback the thread makes
// drops the object's last holder, and the object's destructor runs there, in the middle of
// the thread's work. Every class that keeps a thread keeps it as one of these.
//
// What it promises:
// - The work touches only what it holds. `start(name, held, work)` runs `work(held)` on the
//   new thread, `held` (a `shared_ptr` to the object's shared core, ...) kept by the thread
//   until `work` returns. `work` is a plain function (a lambda that captures nothing), so it
//   cannot reach the object through a `this` it captured: an object freed in the middle of
//   the work frees nothing the work still uses.
// - Or the work comes in turns with pauses between (`startTurns`), for an object held by
//   `shared_ptr`: each turn holds the object (from a `weak_ptr`) while it runs and lets go of
//   it before the pause, so the object lives through every turn, goes at the end of the turn
//   in which it was let go, and the thread ends when it has gone (or was told to `stop`).
// - No thread ever waits for itself. `join()` (and the destructor) waits until the thread has
//   ended, except on the thread itself, where it waits for nothing: the thread goes on with
//   the work in hand, ends once that work sees it was told to end, and the program's end waits
//   for it (ProgramThreads.h), so it never runs past main. The owner tells its work to end
//   (through what `held` shares) before it joins.
//
// Threads: as `std::thread`, one object is not used by two threads at once; its owner guards
// it where it starts and joins from several threads.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/foundation/CallerDoor.h"
#include "platform/foundation/Clock.h"

namespace foundation {

class OwnedThread {
 public:
  OwnedThread() = default;
  ~OwnedThread() { join(); }
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  OwnedThread(OwnedThread&& other) noexcept
      : thread_(std::move(other.thread_)),
        pause_(std::move(other.pause_)),
        endStop_(std::exchange(other.endStop_, 0)),
        untilEnd_(std::move(other.untilEnd_)),
        untilEndId_(std::exchange(other.untilEndId_, {})) {}
  // Joins (or lets go of, see `join`) the thread held before.
  OwnedThread& operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
      join();
      thread_ = std::move(other.thread_);
      pause_ = std::move(other.pause_);
      endStop_ = std::exchange(other.endStop_, 0);
      untilEnd_ = std::move(other.untilEnd_);
      untilEndId_ = std::exchange(other.untilEndId_, {});
    }
    return *this;
  }

  // Starts `work(held)` on a thread named `name` (ThreadName.h), holding `held` until `work`
  // returns. A thread held before is joined first (`join`). The work runs behind the door
  // (CallerDoor.h): one that throws ends its thread, logged by the exception's type.
  template <class Held>
  void start(std::string_view name, Held held, void (*work)(std::type_identity_t<Held>&)) {
    CallerBlock<void(Held&)> block(work);
    launch(std::string(name), [held = std::move(held), block = std::move(block)]() mutable {
      (void)block.call({"OwnedThread", "work"}, held);
    });
  }

  // The same for work that waits for more until told to stop (a worker, a watcher) in an
  // object that may live for the whole process: the program's end runs `stop(held)` and waits
  // for the thread (ProgramThreads.h), unless it was joined first. Once the program is ending
  // nothing starts. The thread lets go of `held` before it counts as ended.
  template <class Held>
  void startUntilProgramEnd(std::string_view name, Held held, void (*work)(std::type_identity_t<Held>&),
                            void (*stop)(std::type_identity_t<Held>&)) {
    CallerBlock<void(Held&)> workBlock(work);
    CallerBlock<void(Held&)> stopBlock(stop);
    launchUntilProgramEnd(
        std::string(name),
        [held, block = std::move(workBlock)]() mutable { (void)block.call({"OwnedThread", "work"}, held); },
        [held, block = std::move(stopBlock)]() mutable { (void)block.call({"OwnedThread", "stop"}, held); });
  }

  // Starts turns on a thread named `name`: each turn runs `turn(*owner)` with `owner` locked
  // (none once it has gone or `stop` was called), lets go of it, and pauses for the time
  // `turn` answered (of the current Clock; `wake` ends the pause early), or ends the thread
  // when it answered nothing. Turns started before are stopped and joined first.
  // A turn that throws ends the thread (behind the door, as `start`'s work).
  template <class Owner>
  void startTurns(std::string_view name, std::weak_ptr<Owner> owner,
                  std::optional<Duration> (*turn)(std::type_identity_t<Owner>&)) {
    stop();
    CallerBlock<std::optional<Duration>(Owner&)> block(turn);
    auto pause = std::make_shared<Pause>();
    // Kept before the thread starts: an owner let go in the first turn takes it along.
    pause_ = pause;
    launch(std::string(name), [owner = std::move(owner), block = std::move(block), pause] {
      for (;;) {
        std::optional<Duration> next;
        {
          const std::shared_ptr<Owner> held = owner.lock();
          if (!held || pause->stopped()) return;
          next = block.call({"OwnedThread", "turn"}, *held).valueOr(std::nullopt);
        }  // an owner let go during the turn goes here
        if (!next || !pause->wait(*next)) return;
      }
    });
  }
  // Tells the turns to end (no turn starts after this returns but the one under way) and
  // ends their pause. For `start`'s work the owner tells it through what it holds.
  void stop() noexcept;
  // Ends the turns' pause under way: the next turn comes at once.
  void wake() noexcept;

  // Waits until the thread has ended; on the thread itself, lets it end on its own (see
  // above). Nothing to do when no thread is held.
  void join() noexcept;
  // Whether a thread is held (started and not yet joined).
  bool joinable() const noexcept { return thread_.joinable() || untilEnd_ != nullptr; }
  // Whether the caller runs on the thread held.
  bool isCurrent() const noexcept {
    if (untilEnd_) return untilEndId_ == std::this_thread::get_id();
    return thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
  }

 private:
  // The turns' pause, shared with their thread.
  struct Pause {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool woken = false;
    bool stopped();
    // False once told to stop.
    bool wait(Duration d);
  };

  // A thread that lives until the program's end is let go of (detached) at its start: the
  // program's end counts it until its work has returned (ProgramThreads.h), and `join` waits
  // for this mark of its end. (A thread that ended unjoined at the program's end would be a
  // leaked thread.)
  struct Ended {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    void mark();
    void wait();
  };

  void launch(std::string name, std::function<void()> work);
  void launchUntilProgramEnd(std::string name, std::function<void()> work, std::function<void()> stop);

  std::thread thread_;
  std::shared_ptr<Pause> pause_;
  std::uint64_t endStop_ = 0;  // the program's end's stop (ProgramThreads::atEnd)
  std::shared_ptr<Ended> untilEnd_;  // a thread until the program's end, let go at its start
  std::thread::id untilEndId_;
};

}  // namespace foundation
