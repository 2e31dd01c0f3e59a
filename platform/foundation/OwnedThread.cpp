#include "platform/foundation/OwnedThread.h"

#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/ThreadName.h"

namespace foundation {

void OwnedThread::launch(std::string name, std::function<void()> work) {
  join();
  thread_ = std::thread([name = std::move(name), work = std::move(work)] {
    setCurrentThreadName(name);
    work();
  });
}

void OwnedThread::join() noexcept {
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
