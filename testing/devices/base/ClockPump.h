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

#include <sys/syscall.h>
#include <unistd.h>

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
  explicit ClockPump(foundation::ManualClock& clock, std::function<bool()> hold = {},
                     foundation::Duration step = std::chrono::milliseconds(10))
      : clock_(clock), hold_(std::move(hold)), step_(step), thread_([this] {
          while (!stop_) {
            if (!hold_ || !hold_()) clock_.advance(step_);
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
  const foundation::Duration step_;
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
