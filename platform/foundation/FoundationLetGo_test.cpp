// The foundation's let-go rows (testing/home/LetGo.h): its classes that call a caller back, let
// go by their caller from inside their own callbacks.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/foundation/OwnedThread.h"
#include "testing/home/LetGo.h"

namespace foundation {
namespace {

using testhome::LetGo;
using testhome::LetGoInOwnCallback;

// ---- OwnedThread --------------------------------------------------------------------------------

// An object whose thread waits for more until told to stop (a watcher) and lives until the
// program's end unless let go: its work is the callback, and lets go of the object on the
// thread itself. The object tells the work to end as it goes; its thread, which cannot wait
// for itself, ends once the work returns.
struct Watcher {
  struct Core {
    LetGo* letGo = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;
    void end() {
      std::lock_guard lock(mutex);
      ending = true;
      wake.notify_all();
    }
  };
  std::shared_ptr<Core> core = std::make_shared<Core>();
  OwnedThread thread;

  ~Watcher() { core->end(); }
};

void ownedThreadUntilTheEnd(LetGo& letGo) {
  auto watcher = std::make_shared<Watcher>();
  watcher->core->letGo = &letGo;
  auto& w = *watcher;
  letGo.hold(std::move(watcher));
  w.thread.startUntilProgramEnd(
      "LetGoWatcher", w.core,
      [](std::shared_ptr<Watcher::Core>& core) {
        core->letGo->inCallback();
        std::unique_lock lock(core->mutex);
        core->wake.wait(lock, [&] { return core->ending; });
      },
      [](std::shared_ptr<Watcher::Core>& core) { core->end(); });
}

const testhome::LetGoRow kRows[] = {
    {"OwnedThread_UntilTheProgramsEndFromItsOwnWork", &ownedThreadUntilTheEnd},
};

TEST_P(LetGoInOwnCallback, EndsFreesNothingInUseAndWaitsForNothingThatWaitsForIt) {
  testhome::runLetGoRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Foundation, LetGoInOwnCallback, ::testing::ValuesIn(kRows), testhome::letGoRowName);

}  // namespace
}  // namespace foundation
