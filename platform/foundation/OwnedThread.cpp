#include "platform/foundation/OwnedThread.h"

#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/ThreadName.h"

#include <memory>
#include <semaphore>
#include <utility>

namespace foundation {

namespace {

// The new thread's work waits until its starter has stored the thread's handle: work that
// lets go of its owner at once joins (or lets go of) that very handle, which must be there.
struct Stored {
  std::binary_semaphore gate{0};
};

}  // namespace

void OwnedThread::launch(std::string name, std::function<void()> work) {
  join();
  auto stored = std::make_shared<Stored>();
  thread_ = std::thread([stored, name = std::move(name), work = std::move(work)] {
    stored->gate.acquire();
    setCurrentThreadName(name);
    work();
  });
  stored->gate.release();
}

void OwnedThread::launchUntilProgramEnd(std::string name, std::function<void()> work, std::function<void()> stop) {
  join();
  endStop_ = ProgramThreads::atEnd(std::move(stop));
  const std::thread::id starter = std::this_thread::get_id();
  auto stored = std::make_shared<Stored>();
  auto ended = std::make_shared<Ended>();
  std::thread thread = startProgramThread([stored, starter, ended, name = std::move(name), work = std::move(work)]() mutable {
    struct Mark {
      Ended& ended;
      ~Mark() { ended.mark(); }
    } mark{*ended};
    // The program is ending: `startProgramThread` runs the body here, on the starter, and
    // work that waits to be stopped would wait for ever.
    if (std::this_thread::get_id() == starter) return;
    stored->gate.acquire();
    setCurrentThreadName(name);
    // What the work holds goes before the thread counts as ended.
    std::function<void()> held = std::move(work);
    held();
  });
  if (thread.joinable()) {
    untilEndId_ = thread.get_id();
    untilEnd_ = std::move(ended);
    thread.detach();
  }
  stored->gate.release();
}

void OwnedThread::Ended::mark() {
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  changed.notify_all();
}

void OwnedThread::Ended::wait() {
  std::unique_lock lock(mutex);
  changed.wait(lock, [this] { return ended; });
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
  if (untilEnd_) {
    const std::shared_ptr<Ended> ended = std::exchange(untilEnd_, nullptr);
    // On the thread itself it ends once the work in hand returns; the program's end counts
    // it meanwhile (it was started as one of the program's threads).
    if (std::exchange(untilEndId_, {}) != std::this_thread::get_id()) ended->wait();
    return;
  }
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
