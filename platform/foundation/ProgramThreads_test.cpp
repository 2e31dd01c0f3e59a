#include "platform/foundation/ProgramThreads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "testing/home/WaitRanOut.h"

namespace {

// A thread that waits for work until it is told to stop, as a store's writer does.
struct Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  bool waiting = false;  // the thread has begun its wait
  bool stop = false;
};

void startWaiter(const char* name) {
  static auto* const waiters = new std::vector<std::unique_ptr<Waiter>>();  // the process ends with them
  Waiter* waiter = waiters->emplace_back(std::make_unique<Waiter>()).get();
  foundation::ProgramThreads::atEnd([waiter] {
    {
      std::lock_guard lock(waiter->mutex);
      waiter->stop = true;
    }
    waiter->wake.notify_all();
  });
  foundation::startProgramThread([waiter, name] {
    std::unique_lock lock(waiter->mutex);
    waiter->wake.wait(lock, [&] { return waiter->stop; });
    std::fprintf(stderr, "%s ended\n", name);
  }).detach();
}

// However the program ends, its threads end first: each is told to stop and waited for.
TEST(ProgramThreadsDeathTest, TheProgramsEndStopsAndWaitsForItsThreads) {
  EXPECT_EXIT(
      {
        startWaiter("first");
        startWaiter("second");
        std::exit(0);  // neither main's end nor Application::exit: the exit handler
      },
      ::testing::ExitedWithCode(0), "(first ended\nsecond ended|second ended\nfirst ended)\n");
  EXPECT_EXIT(
      {
        startWaiter("waiter");
        foundation::endProgramThreads();
        std::fprintf(stderr, "running %d\n", foundation::ProgramThreads::running());
        // Once the program is ending, a thread's work is done at once, on the caller's thread.
        foundation::startProgramThread([] { std::fprintf(stderr, "late work done\n"); });
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "waiter ended\nrunning 0\nlate work done\n");
}

// A forked child has none of its parent's threads: its end neither stops nor waits for them.
TEST(ProgramThreadsDeathTest, AForkedChildEndsWithoutItsParentsThreads) {
  auto* waiter = new Waiter;
  const auto stop = foundation::ProgramThreads::atEnd([] { std::fprintf(stderr, "parent's stop ran\n"); });
  std::thread parents = foundation::startProgramThread([waiter] {
    std::unique_lock lock(waiter->mutex);
    waiter->waiting = true;
    waiter->wake.notify_all();
    waiter->wake.wait(lock, [&] { return waiter->stop; });
  });
  // The fork comes once the parent's thread waits: a thread still starting may hold the
  // allocator's lock, which the child would inherit held (under AddressSanitizer its leak check
  // at the child's exit then waits for it forever).
  {
    std::unique_lock lock(waiter->mutex);
    if (!waiter->wake.wait_for(lock, testhome::waitLimit(), [&] { return waiter->waiting; }))
      testhome::waitRanOut("the parent's thread to begin its wait");
  }
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "running %d\n", foundation::ProgramThreads::running());
        std::exit(0);
      },
      // Nothing of the parent's ran; a leak checker may say that it found the parent's threads
      // gone ("==<pid>==..." lines).
      ::testing::ExitedWithCode(0), "^running 0\n(==[0-9]+==[^\n]*\n|\n)*$");
  {
    std::lock_guard lock(waiter->mutex);
    waiter->stop = true;
  }
  waiter->wake.notify_all();
  parents.join();
  foundation::ProgramThreads::cancel(stop);
  delete waiter;
}

// A stop taken back by its owner does not run.
TEST(ProgramThreadsDeathTest, AStopItsOwnerTookBackDoesNotRun) {
  EXPECT_EXIT(
      {
        const auto id = foundation::ProgramThreads::atEnd([] { std::fprintf(stderr, "stopped\n"); });
        foundation::ProgramThreads::atEnd([] { std::fprintf(stderr, "kept\n"); });
        foundation::ProgramThreads::cancel(id);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^kept\n$");
}

}  // namespace
