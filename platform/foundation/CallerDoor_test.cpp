// The door into the caller's code as the platform's own holders use it: every block, callback
// and listener the platform keeps and calls later is the caller's code, and one that throws
// ends its own call, named by its type in the door's log, while the calls after it are made.
#include "platform/foundation/CallerDoor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/BackgroundQueue.h"
#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/IdleTimer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadStart.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/home/DoorLines.h"
#include "testing/home/WaitRanOut.h"
#include "testing/services/TempFolder.h"

namespace foundation {
namespace {

struct Thrown {
  const char* type;  // as the door names it
  std::function<void()> thrower;
};
const Thrown kThrown[] = {{"std::runtime_error", [] { throw std::runtime_error("4111111111111111"); }},
                          {"int", [] { throw 42; }}};

[[nodiscard]] bool runMainUntil(const std::function<bool()>& condition) {
  return RunLoop::main().runUntil(condition, testhome::waitLimit());
}

// Each kept block of the platform, the first throwing: it ends there, the door logs its owner,
// its name and the exception's type (never its text), and the next block is run.
TEST(CallerDoor, EveryKeptBlockThatThrowsEndsThereAndTheNextRuns) {
  struct Row {
    const char* name;
    const char* line;  // the door's line, before the type
    // Hands the platform a block that runs `thrower`, then one that runs `next`.
    std::function<void(const std::function<void()>& thrower, const std::function<void()>& next)> arrange;
  };
  const Row rows[] = {
      {"blocks posted to the main queue, in one turn", "RunLoop: block failed by an exception (",
       [](const auto& thrower, const auto& next) {
         MainQueue::post(thrower);
         MainQueue::post(next);
       }},
      {"a block run at once on the main thread", "MainQueue: block failed by an exception (",
       [](const auto& thrower, const auto& next) {
         MainQueue::runOrPost(thrower);
         MainQueue::runOrPost(next);
       }},
      {"timers of the main queue", "RunLoop: timer failed by an exception (",
       [](const auto& thrower, const auto& next) {
         MainQueue::postAfter(Duration::zero(), thrower);
         MainQueue::postAfter(Duration::zero(), next);
       }},
      {"a repeating timer", "Timer: block failed by an exception (",
       [](const auto& thrower, const auto& next) {
         auto fired = std::make_shared<int>(0);
         (void)Timer::scheduled(std::chrono::milliseconds(1), true,
                                       [fired, thrower, next](Timer& t) {
                                         if (++*fired == 1) thrower();
                                         t.invalidate();
                                         next();
                                       },
                                       &RunLoop::main());
       }},
      {"a descriptor's callback", "RunLoop: descriptor callback failed by an exception (",
       [](const auto& thrower, const auto& next) {
         int fds[2];
         ASSERT_EQ(::pipe(fds), 0);
         auto calls = std::make_shared<int>(0);
         RunLoop::main().addFd(fds[0], EPOLLIN, [fds, calls, thrower, next](int fd, uint32_t) {
           char byte;
           ASSERT_EQ(::read(fd, &byte, 1), 1);
           if (++*calls == 1) thrower();
           RunLoop::main().removeFd(fds[0]);
           ::close(fds[0]);
           ::close(fds[1]);
           next();
         });
         ASSERT_EQ(::write(fds[1], "ab", 2), 2);
       }},
      {"observers of a notification", "NotificationCenter: CallerDoorTest failed by an exception (",
       [](const auto& thrower, const auto& next) {
         static int first, second;
         auto& center = NotificationCenter::defaultCenter();
         center.addObserver(&first, "CallerDoorTest", nullptr, [thrower](const Notification&) { thrower(); });
         center.addObserver(&second, "CallerDoorTest", nullptr, [next](const Notification&) { next(); });
         center.post("CallerDoorTest");
         center.removeObserver(&first);
         center.removeObserver(&second);
       }},
      {"blocks of the background queue", "BackgroundQueue: block failed by an exception (",
       [](const auto& thrower, const auto& next) {
         // Its blocks run in no promised order, on two threads: both must have run.
         BackgroundQueue::post(thrower);
         BackgroundQueue::post(next);
       }},
      {"blocks put off until the first frame", "FirstFrame: block failed by an exception (",
       [](const auto& thrower, const auto& next) {
         FirstFrame::runAfter(thrower);
         FirstFrame::runAfter(next);
       }},
      {"the idle timer's hook", "IdleTimer: hook failed by an exception (",
       [](const auto& thrower, const auto& next) {
         auto calls = std::make_shared<int>(0);
         IdleTimer::setHook([calls, thrower, next](bool) {
           if (++*calls == 1) thrower();
           IdleTimer::setHook(nullptr);
           next();
         });
         IdleTimer::setDisabled(true);
         IdleTimer::setDisabled(false);
       }},
      {"a wait for the settings to be written", "UserDefaults: whenWritten failed by an exception (",
       [](const auto& thrower, const auto& next) {
         services::TempFolder folder("caller-door-defaults");
         UserDefaults defaults(folder.path() / "settings.json");
         defaults.whenWritten([thrower](bool) { thrower(); });
         defaults.whenWritten([next](bool) { next(); });
       }},
      {"threads of the program", "ProgramThreads: thread failed by an exception (",
       [](const auto& thrower, const auto& next) {
         startProgramThread(thrower).join();
         startProgramThread(next).join();
       }},
      {"a thread started beside its creator", "ThreadStart: thread failed by an exception (",
       [](const auto& thrower, const auto& next) {
         startThreadBeside(thrower).join();
         startThreadBeside(next).join();
       }},
  };
  for (const auto& row : rows) {
    for (const auto& t : kThrown) {
      SCOPED_TRACE(std::string(row.name) + ", throwing " + t.type);
      testhome::DoorLines door;
      auto nextRan = std::make_shared<std::atomic<bool>>(false);
      row.arrange(t.thrower, [nextRan] { *nextRan = true; });
      ASSERT_TRUE(runMainUntil([&] { return nextRan->load() && door.lines().size() == 1; }))
          << ::testing::PrintToString(door.lines());
      EXPECT_EQ(door.lines(), std::vector<std::string>{row.line + std::string(t.type) + ")"});
    }
  }
}

// A listener that throws costs its own call: the listeners after it hear the event, and it
// hears the next one.
TEST(CallerDoor, AListenerThatThrowsCostsItsOwnCallOnly) {
  struct Listener : CallerInterface {
    std::function<void()> onHeard;
    int heard = 0;
    void hear() {
      ++heard;
      if (onHeard) std::exchange(onHeard, nullptr)();
    }
  };
  for (const auto& t : kThrown) {
    SCOPED_TRACE(t.type);
    testhome::DoorLines door;
    CallerList<Listener> list("Owner");
    auto first = std::make_shared<Listener>(), second = std::make_shared<Listener>();
    first->onHeard = t.thrower;
    list.add(first);
    list.add(second);
    EXPECT_EQ(list.each("hear", [](Listener& l) { l.hear(); }), 1u);
    EXPECT_EQ(list.snapshot().each("hear", [](Listener& l) { l.hear(); }), 0u);
    EXPECT_EQ(first->heard, 2);
    EXPECT_EQ(second->heard, 2);
    EXPECT_EQ(door.lines(), std::vector<std::string>{std::string("Owner: hear failed by an exception (") + t.type + ")"});
  }
}

}  // namespace
}  // namespace foundation
