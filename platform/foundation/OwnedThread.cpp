#include "platform/foundation/OwnedThread.h"

#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/ThreadName.h"

#include <utility>

namespace foundation {

void OwnedThread::launch(std::string name, std::function<void()> work) {
  join();
  thread_ = std::thread([name = std::move(name), work = std::move(work)] {
    setCurrentThreadName(name);
    work();
  });
}

void OwnedThread::launchUntilProgramEnd(std::string name, std::function<void()> work, std::function<void()> stop) {
  join();
  endStop_ = ProgramThreads::atEnd(std::move(stop));
  const std::thread::id starter = std::this_thread::get_id();
  thread_ = startProgramThread([starter, name = std::move(name), work = std::move(work)] {
    // The program is ending: `startProgramThread` runs the body here, on the starter, and
    // work that waits to be stopped would wait for ever.
    if (std::this_thread::get_id() == starter) return;
    setCurrentThreadName(name);
    work();
  });
}

void OwnedThread::stop() noexcept {
  if (!pause_) return;
  {
    std::lock_guard lock(pause_->mutex);
    pause_->stop = true;
  }
  pause_->wake.notify_all();
}

void OwnedThread::wake() noexcept {
  if (!pause_) return;
  {
    std::lock_guard lock(pause_->mutex);
    pause_->woken = true;
  }
  pause_->wake.notify_all();
}

bool OwnedThread::Pause::stopped() {
  std::lock_guard lock(mutex);
  return stop;
}

bool OwnedThread::Pause::wait(Duration d) {
  std::unique_lock lock(mutex);
  Clock::current().waitFor(lock, wake, d, [this] { return stop || woken; });
  woken = false;
  return !stop;
}

void OwnedThread::join() noexcept {
  ProgramThreads::cancel(std::exchange(endStop_, 0));
  if (!thread_.joinable()) return;
  if (thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
    return;
  }
  // Let go on the thread itself: it cannot wait for its own end. It ends once the work in
  // hand returns, and the program's end waits for it meanwhile.
  ProgramThreads::waitAtEndForCallingThread();
  thread_.detach();
}

}  // namespace foundation
