#include "platform/foundation/Clock.h"

#include <algorithm>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace foundation {

namespace {
// Clocks that were once in force, kept alive so that a wait that began on one still reads it
// (held with no road to call them). Never destroyed: threads still at work while the process
// exits may read them.
struct Retired {
  std::mutex mutex;
  std::vector<std::shared_ptr<const void>> clocks;
};
Retired& retired() {
  static auto* r = new Retired();
  return *r;
}

// Whether this thread reads the installed clock now: a reading made meanwhile (the clock's
// own code, or the log line of its failure, reading the clock) answers the system clock's.
thread_local bool tReading = false;

// Reads `slot`'s clock behind the door: nothing when it threw, when no clock is held, or
// when this thread reads the installed clock already.
template <class R, class F>
std::optional<R> readClock(const CallerSlot<Clock>& slot, std::string_view name, F&& body) noexcept {
  if (tReading) return std::nullopt;
  tReading = true;
  const CallAnswer<R> answer = slot.ask<R>(name, std::forward<F>(body));
  tReading = false;
  return answer.value();
}

// Tells `slot`'s clock of a wait, behind the door; a clock that throws misses that notice.
template <class F>
void tellClock(const CallerSlot<Clock>& slot, std::string_view name, F&& body) noexcept {
  if (tReading) return;
  tReading = true;
  slot.notify(name, std::forward<F>(body));
  tReading = false;
}
}  // namespace

ClockInForce& ClockInForce::instance() {
  // Never destroyed: threads still at work while the process exits read it.
  static ClockInForce* const c = new ClockInForce();
  return *c;
}

const ClockInForce& Clock::current() { return ClockInForce::instance(); }

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  ClockInForce::instance().install(std::move(clock));
  RunLoop::wakeAll();
}

void ClockInForce::install(std::shared_ptr<Clock> clock) {
  auto& r = retired();
  std::lock_guard lock(r.mutex);
  if (auto old = slot_.lease()) r.clocks.push_back(std::move(old));
  if (clock) {
    slot_.keep(std::move(clock));
    installed_.store(true, std::memory_order_release);
  } else {
    installed_.store(false, std::memory_order_release);
    slot_.clear();
  }
  era_.fetch_add(1, std::memory_order_acq_rel);
}

MonoTime ClockInForce::now() const noexcept {
  if (installed_.load(std::memory_order_acquire))
    if (auto t = readClock<MonoTime>(slot_, "now", [](const Clock& c) { return c.now(); })) return *t;
  return std::chrono::steady_clock::now();
}

WallTime ClockInForce::wallNow() const noexcept {
  if (installed_.load(std::memory_order_acquire))
    if (auto t = readClock<WallTime>(slot_, "wallNow", [](const Clock& c) { return c.wallNow(); })) return *t;
  return std::chrono::system_clock::now();
}

bool ClockInForce::isManual() const noexcept {
  if (!installed_.load(std::memory_order_acquire)) return false;
  return readClock<bool>(slot_, "isManual", [](const Clock& c) { return c.isManual(); }).value_or(false);
}

ClockInForce::Wait::Wait(const ClockInForce& in, std::condition_variable& cv, Duration timeout) noexcept
    : cv_(cv) {
  if (in.installed_.load(std::memory_order_acquire)) {
    clock_.set(in.slot_.handOver());
    const auto start = readClock<MonoTime>(clock_, "now", [](const Clock& c) { return c.now(); });
    const auto manual = start ? readClock<bool>(clock_, "isManual", [](const Clock& c) { return c.isManual(); })
                              : std::nullopt;
    // A clock that fails (or went) before the deadline is fixed: the system clock's wait.
    if (manual) {
      onSystem_ = false;
      lastSeen_ = *start;
      deadline_ = *start + timeout;
      if (*manual) {
        manual_ = true;
        tellClock(clock_, "beginWait", [&](const Clock& c) { c.beginWait(this, &cv_); });
      }
      return;
    }
  }
  deadline_ = std::chrono::steady_clock::now() + timeout;
}

ClockInForce::Wait::~Wait() {
  if (manual_) tellClock(clock_, "endWait", [&](const Clock& c) { c.endWait(this); });
}

void ClockInForce::Wait::toSystemClock() noexcept {
  if (manual_) tellClock(clock_, "endWait", [&](const Clock& c) { c.endWait(this); });
  manual_ = false;
  onSystem_ = true;
  deadline_ = std::chrono::steady_clock::now() + (deadline_ - lastSeen_);
}

bool ClockInForce::Wait::goesOn(std::unique_lock<std::mutex>& lock) {
  if (!onSystem_) {
    if (auto t = readClock<MonoTime>(clock_, "now", [](const Clock& c) { return c.now(); }))
      lastSeen_ = *t;
    else
      toSystemClock();  // the time the wait had left, on the system clock
  }
  const MonoTime t = onSystem_ ? std::chrono::steady_clock::now() : lastSeen_;
  if (t >= deadline_) return false;
  if (!manual_) {
    cv_.wait_until(lock, deadline_);
    return true;
  }
  tellClock(clock_, "waitGoesOn", [&](const Clock& c) { c.waitGoesOn(this, t); });
  // An advance notifies the condition; the short real-time bound covers one that lands
  // between the look above and the wait.
  cv_.wait_for(lock, std::chrono::milliseconds(2));
  return true;
}

ManualClock::ManualClock()
    : mono_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))),
      wall_(std::chrono::system_clock::now()) {}

MonoTime ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mono_;
}

WallTime ManualClock::wallNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_;
}

void ManualClock::advance(Duration d) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mono_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    // Under the clock's lock, so that no waiter can end (and free its condition) meanwhile.
    for (auto& w : waiting_) w.cv->notify_all();
  }
  RunLoop::wakeAll();
}

void ManualClock::beginWait(const void* id, std::condition_variable* cv) const {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back({id, cv, MonoTime::min()});
  waitersChanged_.notify_all();
}

void ManualClock::endWait(const void* id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.id == id; });
  if (it != waiting_.end()) waiting_.erase(it);
  waitersChanged_.notify_all();
}

void ManualClock::waitGoesOn(const void* id, MonoTime seen) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& w : waiting_)
    if (w.id == id && w.seen < seen) w.seen = seen;
  waitersChanged_.notify_all();
}

bool ManualClock::waitUntilWaitersSawNow(std::chrono::milliseconds realTimeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waitersChanged_.wait_for(lock, realTimeout, [&] {
    return std::all_of(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.seen >= mono_; });
  });
}

bool ManualClock::waitForWaitersThatSawNow(size_t count, std::chrono::milliseconds realTimeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waitersChanged_.wait_for(lock, realTimeout, [&] {
    return waiting_.size() >= count &&
           std::all_of(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.seen >= mono_; });
  });
}

size_t ManualClock::waiters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

bool ManualClock::waitForWaiters(size_t count, std::chrono::milliseconds realTimeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return waitersChanged_.wait_for(lock, realTimeout, [&] { return waiting_.size() >= count; });
}

void ManualClock::setWallTime(WallTime t) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ = t;
}

}  // namespace foundation
