#pragma once
// A manual clock moved on in the background, so that the pauses, polls and time-outs of the
// code under test pass in a fraction of real time - but only while nothing is on its way:
// `hold` (when given) says when the clock must not move on (bytes between a driver and its
// simulated device, another thread with work in hand), so that no reply wait ends and no
// count of retries comes short because the machine is slow.
//
//   foundation::ScopedManualClock clock;
//   kestra::testing::ClockPump pump(*clock, [&] {
//     return device.busy() || kestra::testing::anotherThreadRunnable();
//   });
//
// The pump's thread advances the clock by `step` (10 ms unless told) about every millisecond
// of real time; the destructor joins it. Linux (`anotherThreadRunnable` reads /proc).
//
// Given a `longestStep`, a clock left to move on for long (a read's five-minute time-out with
// nothing on its way) takes longer steps: every `kAdvancesToGrow` advances in a row without a
// hold the step doubles, up to `longestStep`, and the first hold puts it back to `step`. The
// long wait then passes in a few hundred advances, each a look at the hold, where a device's
// talk, which holds the clock at each of its frames, still sees it move by `step`.

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"

namespace kestra::testing {

class ClockPump {
 public:
  // `hold` (when given) says when the clock must not move on.
  // `step` is how far the clock moves on each time (a walk through many long time-outs
  // passes them sooner with a longer step).
  // `longestStep` (when longer than `step`) is how far a long run of advances without a hold
  // may grow the step.
  explicit ClockPump(foundation::ManualClock& clock, std::function<bool()> hold = {},
                     foundation::Duration step = std::chrono::milliseconds(10),
                     foundation::Duration longestStep = foundation::Duration::zero())
      : clock_(clock), hold_(std::move(hold)), step_(step), longestStep_(std::max(step, longestStep)),
        thread_([this] {
          foundation::Duration taken = step_;
          int unheld = 0;
          while (!stop_) {
            if (!hold_ || !hold_()) {
              clock_.advance(taken);
              if (taken < longestStep_ && ++unheld % kAdvancesToGrow == 0) taken = std::min(taken * 2, longestStep_);
            } else {
              taken = step_;
              unheld = 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ClockPump() {
    stop_ = true;
    thread_.join();
  }

 private:
  foundation::ManualClock& clock_;
  const std::function<bool()> hold_;
  static constexpr int kAdvancesToGrow = 10;
  const foundation::Duration step_;
  const foundation::Duration longestStep_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether a thread of this process other than the caller is running or ready to run (state
// "R" in /proc/self/task/*/stat): the common run-loop thread handing bytes it has read to a
// driver, say, or a read thread with a reply in hand, which a loaded machine has not run yet.
// Linux.
inline bool anotherThreadRunnable() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    const auto end = stat.rfind(')');  // the state follows the thread's name in parentheses
    if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'R') return true;
  }
  return false;
}

}  // namespace kestra::testing
