#include "platform/foundation/OwnedThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/foundation/ProgramThreads.h"

namespace foundation {
namespace {

// An object with a thread of its own, let go on that thread by its work: the work goes on
// (holding what it uses), and the program's end, which stops and waits for the program's
// threads, waits for it too.
struct Owner {
  struct Core {
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;
    bool letGo = false;
    Owner* owner = nullptr;
  };
  std::shared_ptr<Core> core = std::make_shared<Core>();
  OwnedThread thread;
};

TEST(OwnedThreadDeathTest, AThreadLetGoOnItselfEndsBeforeTheProgramDoes) {
  EXPECT_EXIT(
      {
        auto* owner = new Owner;
        owner->core->owner = owner;
        auto core = owner->core;
        ProgramThreads::atEnd([core] {
          std::fprintf(stderr, "running %d\n", ProgramThreads::running());
          std::lock_guard lock(core->mutex);
          core->ending = true;
          core->wake.notify_all();
        });
        owner->thread.start("let go", owner->core, [](std::shared_ptr<Owner::Core>& c) {
          delete std::exchange(c->owner, nullptr);  // its destructor joins this very thread
          std::unique_lock lock(c->mutex);
          c->letGo = true;
          c->wake.notify_all();
          c->wake.wait(lock, [&] { return c->ending; });
          std::fprintf(stderr, "work ended\n");
        });
        {
          std::unique_lock lock(core->mutex);
          core->wake.wait(lock, [&] { return core->letGo; });
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^running 1\nwork ended\n");
}

}  // namespace
}  // namespace foundation
