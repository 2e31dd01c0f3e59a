/*
 * Moves a manual clock only when the rest of the process is still. `ThreadWatch` reads thread
 * states from /proc, `settle` polls it until the others wait, and `oneThing` then runs a single
 * ready item, after which the callers settle again. When nothing is left, `advance` moves the
 * clock to the next due moment or by the step, whichever is nearer. `HeldWork` runs blocks on
 * threads of their own and can hold them back until the pump releases them.
 */
#include "testing/devices/base/TimedPump.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/foundation/RunLoop.h"
#include "testing/home/WaitRanOut.h"

namespace devices {

// ---- ThreadWatch --------------------------------------------------------------------------------

ThreadWatch::ThreadWatch()
    : self_(std::to_string(::syscall(SYS_gettid))), stat_(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC)) {}

ThreadWatch::~ThreadWatch() {
  closeAll();
  if (stat_ >= 0) ::close(stat_);
}

bool ThreadWatch::anotherRunnable() {
  // `listed_` starts at -2, which `count` doesn't return even on failure (-1), so the first call
  // always lists.
  if (count() != listed_) list();
  for (int fd : fds_) {
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) {  // the thread ended: look again
      list();
      // Answers true although nothing was seen running, so that the caller looks again with the
      // new list.
      return true;
    }
    text[n] = 0;
    // The last ')' is sought because a thread's name may contain one itself: in "12 (a) b) R 1"
    // the state is the R.
    const char* end = std::strrchr(text, ')');  // the state follows the name in parentheses
    if (end && end[1] && end[2] == 'R') return true;
  }
  return false;
}

long ThreadWatch::count() {
  char text[1024];
  const ssize_t n = stat_ >= 0 ? ::pread(stat_, text, sizeof text - 1, 0) : -1;
  if (n <= 0) return -1;
  text[n] = 0;
  // The thread count is the 20th field; the fields from the 3rd follow the name's ')'.
  const char* at = std::strrchr(text, ')');
  // Starting at the ')' that ends field 2, 18 steps lead to the space before field 20.
  for (int field = 2; at && field < 20; ++field) at = std::strchr(at + 1, ' ');
  return at ? std::strtol(at + 1, nullptr, 10) : -1;
}

void ThreadWatch::list() {
  closeAll();
  // Counted before the walk, so a thread that starts during it makes the next count differ and
  // brings a new listing.
  listed_ = count();
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    // The caller is running while it asks and would make the answer true every time.
    if (task.path().filename() == self_) continue;
    const int fd = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) fds_.push_back(fd);
  }
}

void ThreadWatch::closeAll() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

// ---- HeldWork -----------------------------------------------------------------------------------

void HeldWork::post(kestra::GlobalQueue::Block block) {
  std::lock_guard l(m_);
  if (holding_) {
    held_.push_back(std::move(block));
    return;
  }
  start(std::move(block));
}

void HeldWork::hold(bool on) {
  std::lock_guard l(m_);
  holding_ = on;
}

bool HeldWork::release() {
  std::lock_guard l(m_);
  if (held_.empty()) return false;
  // `holding_` stays as it was, so blocks posted after this are still held if it is on.
  for (auto& b : held_) start(std::move(b));
  held_.clear();
  return true;
}

bool HeldWork::busy() {
  std::lock_guard l(m_);
  return running_ > 0 || !held_.empty();
}

void HeldWork::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard l(m_);
    threads.swap(threads_);
  }
  // Joined without the lock, which a finishing block needs to lower `running_`; holding it here
  // would deadlock.
  for (auto& t : threads) t.join();
}

void HeldWork::detach() {
  std::lock_guard l(m_);
  for (auto& t : threads_) t.detach();
  threads_.clear();
}

// The caller holds `m_`. The count rises before the thread exists, so `busy` has no gap between a
// block's start and its first step, and the block itself runs unlocked and may post more.
void HeldWork::start(kestra::GlobalQueue::Block block) {
  ++running_;
  threads_.emplace_back([this, block = std::move(block)] {
    (void)block.call({"HeldWork", "work"});
    std::lock_guard l(m_);
    --running_;
  });
}

// ---- TimedPump ----------------------------------------------------------------------------------

bool TimedPump::settle() {
  // Real time, since the manual clock stands still during this wait.
  const auto giveUp = std::chrono::steady_clock::now() + testhome::waitLimit();
  int calm = 0;
  // Two calm looks in a row are needed: a thread already passed over in one scan may be woken by
  // another before that scan ends.
  while (calm < 2) {
    if (threads_.anotherRunnable()) {
      calm = 0;
      // The poll's pace (as ClockPump's): a thread's work between its waits is short.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    } else {
      ++calm;
    }
    if (std::chrono::steady_clock::now() > giveUp) {
      stuck_ = true;
      return false;
    }
  }
  return true;
}

// Held work comes last and only one item runs per call, because each may wake threads that must
// settle before the next.
bool TimedPump::oneThing(bool releaseHeld) {
  if (hooks_.deliverDue && hooks_.deliverDue()) return true;
  if (foundation::RunLoop::main().runOnce(foundation::Duration::zero())) return true;
  return releaseHeld && hooks_.releaseWork && hooks_.releaseWork();
}

bool TimedPump::quiet() {
  for (;;) {
    if (!settle()) return false;
    if (!oneThing(false)) return true;
  }
}

void TimedPump::advance(foundation::Duration cap) {
  const foundation::MonoTime now = clock_.now();
  foundation::Duration d = cap;
  if (hooks_.nextDue)
    if (auto due = hooks_.nextDue()) d = std::min(d, *due - now);
  if (auto timer = foundation::RunLoop::main().nextTimerDeadline()) d = std::min(d, *timer - now);
  // With a cap of 100 ms, a device due in 30 and a timer in 45, the clock moves 30. Something due
  // now or overdue gives zero or less, and the 1 ms floor keeps the clock moving.
  d = std::max(d, foundation::Duration(std::chrono::milliseconds(1)));
  clock_.advance(d);
  (void)clock_.waitUntilWaitersSawNow();
}

bool TimedPump::passTime(foundation::Duration d, foundation::Duration step) {
  const foundation::MonoTime until = clock_.now() + d;
  for (;;) {
    if (!settle()) return false;
    if (oneThing(true)) continue;
    if (clock_.now() >= until) return true;
    // With nothing due, 25 ms in steps of 10 pass as 10, 10 and 5. A `d` of zero still runs what
    // is ready, held work included.
    advance(std::min(step, until - clock_.now()));
  }
}

}  // namespace devices
