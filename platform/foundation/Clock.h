#pragma once
// Where every time-out and timer takes its time from. Production code asks
// `Clock::current()` (the clock in force, `ClockInForce`); tests install a `ManualClock` and
// advance it, so a 30-second wait takes no real time and no test sleeps.
//
// `now()` is monotonic (for time-outs and timers); `wallNow()` is calendar time (for dates).
// Both may be read from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/CallerDoor.h"

namespace foundation {

using Duration = std::chrono::steady_clock::duration;
using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

class ClockInForce;

// A clock the caller may install (`setCurrent`): a test's manual clock, a fuzzer's. The
// library reads it only through `ClockInForce`, behind the door (CallerDoor.h).
class Clock : public virtual CallerInterface {
 public:
  ~Clock() override = default;
  virtual MonoTime now() const = 0;
  virtual WallTime wallNow() const = 0;
  virtual bool isManual() const { return false; }

  // The clock in force: the installed clock, or the system clock when none is.
  static const ClockInForce& current();
  // Installs `clock` (nullptr restores the system clock). Clocks that were in force stay
  // alive until the process ends, so a wait still reading one is never left dangling.
  static void setCurrent(std::shared_ptr<Clock> clock);

 protected:
  // A wait (`id`, on `cv`) on this clock with its deadline fixed begins or ends (manual
  // clocks only).
  virtual void beginWait(const void* /*id*/, std::condition_variable* /*cv*/) const {}
  virtual void endWait(const void* /*id*/) const {}
  // The wait saw the clock at `seen`, short of its deadline, and goes on.
  virtual void waitGoesOn(const void* /*id*/, MonoTime /*seen*/) const {}

 private:
  friend class ClockInForce;
};

// The clock in force, as the library reads it: the installed clock behind the door, or the
// system clock. A reading of the installed clock that throws is logged by the exception's
// type ("Clock: now failed by an exception (...)") and answers the system clock's reading; a
// wait whose clock throws goes on as on the system clock for the time it had left. A reading
// made while a reading of the installed clock runs on the same thread (its own code, or a
// log line of its failure, reading the clock) answers the system clock's. Never throws.
class ClockInForce final {
 public:
  ClockInForce(const ClockInForce&) = delete;
  ClockInForce& operator=(const ClockInForce&) = delete;

  MonoTime now() const noexcept;
  WallTime wallNow() const noexcept;
  bool isManual() const noexcept;
  // How many clocks were installed so far: changes when another clock comes into force, so a
  // reader that keeps readings can start its periods again on the new one.
  uint64_t era() const noexcept { return era_.load(std::memory_order_acquire); }
  // The installed clock, for whoever installed it (a test's manual clock, to move it); nullptr
  // under the system clock. The library reads the time only through the functions above.
  std::shared_ptr<Clock> installed() const { return slot_.forCaller(); }

  // Waits on `cv` (with `lock` held) until `pred()` holds or `timeout` of the clock's time has
  // passed. Returns `pred()`. Spurious wake-ups never end the wait early. Under a manual clock
  // the wait ends only when the predicate holds or the clock is advanced past the deadline;
  // the clock learns of the wait once its deadline is fixed (a test that means to move the
  // clock past it waits for that with `ManualClock::waitForWaiters`), and an advance wakes it
  // at once. The wait reads the clock that was in force when it began.
  template <class Pred>
  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration timeout,
               Pred pred) const {
    Wait wait(*this, cv, timeout);
    while (!pred())
      if (!wait.goesOn(lock)) return pred();
    return true;
  }

 private:
  friend class Clock;
  ClockInForce() = default;
  static ClockInForce& instance();

  // One wait of `waitFor`, on the clock in force when it began (held for the wait's length and
  // read behind the door), with its deadline fixed; on the system clock for the time it had
  // left from the moment that clock fails. Under a manual clock the clock knows of the wait
  // for its length.
  class Wait {
   public:
    Wait(const ClockInForce& in, std::condition_variable& cv, Duration timeout) noexcept;
    ~Wait();
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;
    // Looks at the time: false once the deadline has passed; else waits on the condition (until
    // notified, the deadline, or under a manual clock a short real-time bound) and answers true.
    bool goesOn(std::unique_lock<std::mutex>& lock);

   private:
    void toSystemClock() noexcept;

    std::condition_variable& cv_;
    CallerSlot<Clock> clock_{"Clock"};
    bool onSystem_ = true;  // reading the system clock (none installed, or it failed)
    bool manual_ = false;   // the clock knows of this wait (beginWait told)
    MonoTime deadline_{};
    MonoTime lastSeen_{};   // the clock's last reading
  };

  void install(std::shared_ptr<Clock> clock);

  std::atomic<bool> installed_{false};
  std::atomic<uint64_t> era_{0};
  CallerSlot<Clock> slot_{"Clock"};
};

class SystemClock final : public Clock {
 public:
  MonoTime now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// A clock that moves only when told. Advancing it wakes every run loop so that timers
// that fall due fire the next time their loop runs.
class ManualClock final : public Clock {
 public:
  ManualClock();
  MonoTime now() const override;
  WallTime wallNow() const override;
  bool isManual() const override { return true; }
  void advance(Duration d);
  void setWallTime(WallTime t);

  // Threads in `waitFor` on this clock now (each with its deadline fixed).
  size_t waiters() const;
  // Blocks until at least `count` threads wait on this clock, at most `realTimeout` of real
  // time (a safety net); true when they do. A test calls it before it advances the clock past
  // a deadline that another thread is about to fix.
  bool waitForWaiters(size_t count, std::chrono::milliseconds realTimeout = std::chrono::milliseconds(20000)) const;
  // Blocks until every thread waiting on this clock has looked at the time as it is now and
  // gone on waiting (short of its deadline), at most `realTimeout` of real time. After an
  // advance, a test uses it to see that the advance ended no wait it should not have.
  bool waitUntilWaitersSawNow(std::chrono::milliseconds realTimeout = std::chrono::milliseconds(20000)) const;
  // Blocks until at least `count` threads wait on this clock and every one of them has looked
  // at the time as it is now (so none is a wait the last advance is still ending), at most
  // `realTimeout` of real time. A test that moves the clock one step each time a thread
  // pauses on it calls this before each step.
  bool waitForWaitersThatSawNow(size_t count,
                                std::chrono::milliseconds realTimeout = std::chrono::milliseconds(20000)) const;

 protected:
  void beginWait(const void* id, std::condition_variable* cv) const override;
  void endWait(const void* id) const override;
  void waitGoesOn(const void* id, MonoTime seen) const override;

 private:
  struct Waiter {
    const void* id;
    std::condition_variable* cv;
    MonoTime seen;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable waitersChanged_;
  mutable std::vector<Waiter> waiting_;
  MonoTime mono_;
  WallTime wall_;
};

// Installs a fresh manual clock for the life of a test scope and restores the system
// clock afterwards.
class ScopedManualClock {
 public:
  ScopedManualClock() : clock_(std::make_shared<ManualClock>()) { Clock::setCurrent(clock_); }
  ~ScopedManualClock() { Clock::setCurrent(nullptr); }
  ManualClock& operator*() { return *clock_; }
  ManualClock* operator->() { return clock_.get(); }

 private:
  std::shared_ptr<ManualClock> clock_;
};

}  // namespace foundation
