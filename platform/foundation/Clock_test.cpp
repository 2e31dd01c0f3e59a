// A clock the caller installs is read behind the door: one that throws answers the system
// clock's reading (logged by the exception's type), time-outs and timers go on, and the next
// reading of the clock works.
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "testing/home/DoorLines.h"
#include "testing/home/WaitRanOut.h"

namespace foundation {
namespace {

struct ClockThrown {
  const char* type;
  void (*thrower)();
};
const ClockThrown kClockThrown[] = {
    {"std::runtime_error", [] { throw std::runtime_error("card 4111111111111111"); }},
    {"int", [] { throw 42; }},
};

constexpr MonoTime kClockNow{std::chrono::hours(5000)};
const WallTime kClockWall{std::chrono::hours(400000)};

// A caller's clock that throws from its readings while `throwing` is set; manual or not. A
// manual one counts the waits it knows of.
class ThrowingClock final : public Clock {
 public:
  ThrowingClock(void (*thrower)(), bool manual) : thrower_(thrower), manual_(manual) {}
  MonoTime now() const override {
    if (throwing) thrower_();
    return kClockNow;
  }
  WallTime wallNow() const override {
    if (throwing) thrower_();
    return kClockWall;
  }
  bool isManual() const override { return manual_; }
  std::atomic<bool> throwing{false};
  mutable std::atomic<int> waits{0};

 protected:
  void beginWait(const void*, std::condition_variable*) const override { ++waits; }
  void endWait(const void*) const override { --waits; }

 private:
  void (*const thrower_)();
  const bool manual_;
};

struct Installed {
  explicit Installed(std::shared_ptr<Clock> clock) { Clock::setCurrent(std::move(clock)); }
  ~Installed() { Clock::setCurrent(nullptr); }
};

TEST(ClockInForce, AClockThatThrowsReadsAsTheSystemClockAndTimeOutsAndTimersGoOn) {
  for (const auto& t : kClockThrown) {
    SCOPED_TRACE(t.type);
    testhome::DoorLines door;
    auto clock = std::make_shared<ThrowingClock>(t.thrower, false);
    clock->throwing = true;
    Installed installed(clock);

    const auto monoBefore = std::chrono::steady_clock::now();
    const auto wallBefore = std::chrono::system_clock::now();
    const MonoTime now = Clock::current().now();
    const WallTime wall = Clock::current().wallNow();
    EXPECT_GE(now, monoBefore);
    EXPECT_LE(now, std::chrono::steady_clock::now());
    EXPECT_GE(wall, wallBefore);
    EXPECT_TRUE(door.has(std::string("Clock: now failed by an exception (") + t.type + ")"));
    EXPECT_TRUE(door.has(std::string("Clock: wallNow failed by an exception (") + t.type + ")"));

    // A time-out runs out on the system clock.
    {
      std::mutex m;
      std::condition_variable cv;
      std::unique_lock lock(m);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_FALSE(Clock::current().waitFor(lock, cv, std::chrono::milliseconds(20), [] { return false; }));
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    }
    // A timer on a run loop fires when the system clock says it is due.
    bool fired = false;
    auto timer = Timer::scheduled(std::chrono::milliseconds(5), false, [&](Timer&) { fired = true; }, &RunLoop::main());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired; }));

    // The next reading of the clock works.
    clock->throwing = false;
    EXPECT_EQ(Clock::current().now(), kClockNow);
    EXPECT_EQ(Clock::current().wallNow(), kClockWall);
  }
}

// A wait on a manual clock that fails while the wait goes on: the wait goes on for the time it
// had left on the system clock and ends, and the clock hears of its end.
TEST(ClockInForce, AWaitWhoseManualClockFailsEndsOnTheSystemClock) {
  for (const auto& t : kClockThrown) {
    SCOPED_TRACE(t.type);
    testhome::DoorLines door;
    auto clock = std::make_shared<ThrowingClock>(t.thrower, true);
    Installed installed(clock);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> ended{false};
    bool answer = true;
    std::thread waiter([&] {
      std::unique_lock lock(m);
      answer = Clock::current().waitFor(lock, cv, std::chrono::milliseconds(30), [] { return false; });
      ended = true;
    });
    // The wait is known to the clock (its deadline fixed on the clock); the clock then fails.
    const auto limit = std::chrono::steady_clock::now() + testhome::waitLimit();
    while (clock->waits.load() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_EQ(clock->waits.load(), 1) << "the wait never began";
    EXPECT_FALSE(ended.load());  // the manual clock did not move: the wait goes on
    clock->throwing = true;
    {
      std::lock_guard lock(m);
      cv.notify_all();
    }
    waiter.join();
    EXPECT_FALSE(answer);
    EXPECT_EQ(clock->waits.load(), 0);
    EXPECT_TRUE(door.has(std::string("Clock: now failed by an exception (") + t.type + ")"));
    clock->throwing = false;
    EXPECT_EQ(Clock::current().now(), kClockNow);
  }
}

}  // namespace
}  // namespace foundation
