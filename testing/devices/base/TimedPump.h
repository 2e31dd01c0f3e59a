#pragma once
// Drives code under test on a manual clock against simulated devices that keep a timeline of
// their own (what they send falls due at a moment of the clock), so that a long walk through
// many sequences goes the same way each time it runs, however loaded the machine.
//
// The pump runs on the test's thread, which is the main queue's. It moves the clock only while
// every other thread of the process waits (none runnable, by /proc: `ThreadWatch`), and never
// past a moment the device has something due or a timer of the main queue falls due; at each
// moment it first hands over what the device has due and the main queue's work, each time
// waiting again until the process is still. Held work (`HeldWork`) goes only when nothing else
// is left and the clock would move on, while a call runs or time passes: a worker a busy
// machine runs late still runs before any time passes, and a call that waits for it is not
// left waiting for ever. A call of the code under test runs on a thread of its own while the
// pump moves time (`call`), and a call that runs past its bound is left behind (its thread
// detached: the caller keeps what it uses alive).
//
//   TimedPump pump(*clock, {[&] { return device.nextDue(); }, [&] { return deliverDue(); },
//                           [&] { return work.release(); }});
//   auto got = pump.call<bool>(std::chrono::seconds(30), [m] { return m->btConnect(...); });
//
// Linux (/proc). The pump's own waits are bounded in real time (testhome::waitLimit): one that
// runs out answers false, and the test says where.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "sdk/transport/GlobalQueue.h"

namespace devices {

// Whether a thread of this process other than the caller is running or ready to run, as
// kestra::testing::anotherThreadRunnable tells (ClockPump.h), at a fraction of its cost: a
// pump asks it thousands of times a sequence, so each thread's status file stays open and is
// read again in place, and the threads are listed again only when their number changed or one
// ended. One a thread.
class ThreadWatch {
 public:
  ThreadWatch();
  ~ThreadWatch();
  ThreadWatch(const ThreadWatch&) = delete;
  ThreadWatch& operator=(const ThreadWatch&) = delete;
  bool anotherRunnable();

 private:
  long count();
  void list();
  void closeAll();
  const std::string self_;
  const int stat_;
  long listed_ = -2;
  std::vector<int> fds_;
};

// A work queue for the code under test (a driver's background work), each block on a thread of
// its own as the SDK's global queue runs it; while `hold` is on, blocks wait until `release`
// lets them go (a worker a busy machine runs late). Any thread.
class HeldWork {
 public:
  ~HeldWork() { join(); }
  void post(kestra::GlobalQueue::Block block);
  void hold(bool on);
  // Starts the held blocks; whether there were any.
  bool release();
  // Whether a block runs or is held.
  bool busy();
  // Waits for the blocks' threads; `detach` leaves them (a sequence that left a call behind).
  void join();
  void detach();

 private:
  void start(kestra::GlobalQueue::Block block);
  std::mutex m_;
  bool holding_ = false;
  int running_ = 0;
  std::vector<kestra::GlobalQueue::Block> held_;
  std::vector<std::thread> threads_;
};

class TimedPump {
 public:
  struct Hooks {
    std::function<std::optional<foundation::MonoTime>()> nextDue;  // the device's next moment
    std::function<bool()> deliverDue;   // hands over what is due now; whether anything was
    std::function<bool()> releaseWork;  // lets held work go; whether any was held
  };
  // How a call went: its value, or nothing when it was left behind past its bound (`took` is
  // then how long it had run).
  template <class R>
  struct Call {
    std::optional<R> value;
    foundation::Duration took{};
  };

  TimedPump(foundation::ManualClock& clock, Hooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}

  // Waits until no other thread of the process runs; false when the real-time bound ran out.
  [[nodiscard]] bool settle();
  // Everything ready at this instant, the clock standing, held work left held; false as
  // `settle`.
  [[nodiscard]] bool quiet();
  // Lets `d` of time pass, in steps of at most `step`; false as `settle`.
  [[nodiscard]] bool passTime(foundation::Duration d, foundation::Duration step);

  // Runs `f` on a thread of its own while time passes in steps of at most `step`, until it
  // returns, or `leaveAfter` of time passed (then it is left behind: its thread detached, and
  // `f` must hold whatever it uses).
  template <class R>
  Call<R> call(foundation::Duration leaveAfter, foundation::Duration step, std::function<R()> f) {
    struct State {
      std::atomic<bool> done{false};
      R value{};
    };
    auto state = std::make_shared<State>();
    const foundation::MonoTime start = clock_.now();
    std::thread caller([state, f = std::move(f)] {
      state->value = f();
      state->done = true;
    });
    Call<R> out;
    for (;;) {
      if (!settle()) break;
      if (state->done) {
        caller.join();
        out.value = state->value;
        out.took = clock_.now() - start;
        if (!quiet()) stuck_ = true;
        return out;
      }
      if (oneThing(true)) continue;
      if (clock_.now() - start > leaveAfter) break;
      advance(step);
    }
    caller.detach();
    out.took = clock_.now() - start;
    return out;
  }
  // Whether a real-time bound ran out (the process never came still).
  bool stuck() const { return stuck_; }

 private:
  // One thing ready at this instant: what the device has due, the main queue's work, and (with
  // `releaseHeld`) held work. Whether there was one.
  bool oneThing(bool releaseHeld);
  void advance(foundation::Duration cap);

  foundation::ManualClock& clock_;
  Hooks hooks_;
  ThreadWatch threads_;
  bool stuck_ = false;
};

}  // namespace devices
