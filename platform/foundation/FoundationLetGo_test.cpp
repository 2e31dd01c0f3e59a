// The foundation's let-go rows (testing/home/LetGo.h): its classes that call a caller back, let
// go by their caller from inside their own callbacks.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OwnedThread.h"
#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/XmlReader.h"
#include "testing/home/LetGo.h"

namespace foundation {
namespace {

using testhome::LetGo;
using testhome::LetGoInOwnCallback;
using testhome::PlaceKind;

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
  letGo.call([&] {
    w.thread.startUntilProgramEnd(
        "LetGoWatcher", w.core,
        [](std::shared_ptr<Watcher::Core>& core) {
          core->letGo->inCallback();
          std::unique_lock lock(core->mutex);
          core->wake.wait(lock, [&] { return core->ending; });
        },
        [](std::shared_ptr<Watcher::Core>& core) { core->end(); });
  });
}

// ---- Run loops, timers, notifications, settings ---------------------------------------------

// A loop of the caller's, run by the caller, let go by the first of the blocks it runs: the
// blocks and timers due after it are the gone loop's, and its run ends there.
void runLoop(LetGo& letGo) {
  auto loop = std::make_shared<RunLoop>();
  auto& l = *loop;
  letGo.hold(std::move(loop));
  l.perform([&letGo] { letGo.inCallback(); });
  l.perform([] {});
  (void)l.addTimer(Clock::current().now(), [] {});
  letGo.setOff([&] { (void)l.runOnce(Duration::zero()); });
}

// A one-shot timer's block on the main queue's loop.
void timer(LetGo& letGo) {
  letGo.hold(Timer::scheduled(Duration::zero(), false, [&letGo](Timer&) { letGo.inCallback(); }, &RunLoop::main()));
}

// A timer the caller fires itself (`fire`), its block told within that call: the block stops
// the timer (the loop lets go of it) and the caller lets go of it there.
void timerFired(LetGo& letGo) {
  auto timer = Timer::scheduled(
      std::chrono::hours(1), true,
      [&letGo](Timer& t) {
        t.invalidate();
        letGo.inCallback();
      },
      &RunLoop::main());
  auto& t = *timer;
  letGo.hold(std::move(timer));
  letGo.setOff([&] { t.fire(); });
}

// A notification centre of the caller's (not the process's), let go by the first of two
// observers of one notification: the second is the gone centre's.
void notificationCenter(LetGo& letGo) {
  auto center = std::make_shared<NotificationCenter>();
  auto& c = *center;
  letGo.hold(std::move(center));
  const int first = 0, second = 0;
  c.addObserver(&first, "LetGo", nullptr, [&letGo](const Notification&) { letGo.inCallback(); });
  c.addObserver(&second, "LetGo", nullptr, [](const Notification&) {});
  letGo.setOff([&] { c.post("LetGo"); });
}

// Settings of the caller's own file, let go by the caller told that its changes are written.
void userDefaults(LetGo& letGo) {
  auto defaults = std::make_shared<UserDefaults>(std::filesystem::temp_directory_path() / "letgo-defaults.json");
  auto& d = *defaults;
  letGo.hold(std::move(defaults));
  (void)d.setString("key", "value");
  letGo.setOff([&] { d.whenWritten([&letGo](bool) { letGo.inCallback(); }); });
}

// ---- The XML reader ---------------------------------------------------------------------------

// A reader the caller owns alone, let go by its own handler of one event, told within the
// caller's `parse`: the events after it (the next element's start, the text after an end,
// the end after a text) were the gone reader's, and its reading ends there.
enum class XmlHandler { Start, Characters, End };

void xmlReaderLetGoIn(LetGo& letGo, XmlHandler handler) {
  auto reader = std::make_shared<XmlReader>();
  auto& r = *reader;
  switch (handler) {
    case XmlHandler::Start:
      r.onStartElement = [&letGo](const std::string&, const XmlReader::Attributes&) { letGo.inCallback(); };
      break;
    case XmlHandler::Characters: r.onCharacters = [&letGo](std::string_view) { letGo.inCallback(); }; break;
    case XmlHandler::End: r.onEndElement = [&letGo](const std::string&) { letGo.inCallback(); }; break;
  }
  letGo.hold(std::move(reader));
  // The reading ends where the reader went: the document was not read whole.
  letGo.setOff([&] { EXPECT_FALSE(r.parse("<a><b>text</b>tail<c/></a>")); });
}

void xmlReaderStart(LetGo& letGo) { xmlReaderLetGoIn(letGo, XmlHandler::Start); }
void xmlReaderCharacters(LetGo& letGo) { xmlReaderLetGoIn(letGo, XmlHandler::Characters); }
void xmlReaderEnd(LetGo& letGo) { xmlReaderLetGoIn(letGo, XmlHandler::End); }

const testhome::LetGoRow kRows[] = {
    {"OwnedThread", PlaceKind::FromAThread, "UntilTheProgramsEndItsOwnWork", &ownedThreadUntilTheEnd},
    {"RunLoop", PlaceKind::InTheCall, "TheFirstOfTheBlocksItRuns", &runLoop},
    {"RunLoop", PlaceKind::FromALoop, "TheFirstOfTheBlocksItRuns", &runLoop},
    {"RunLoop", PlaceKind::FromAThread, "TheFirstOfTheBlocksItRuns", &runLoop},
    {"Timer", PlaceKind::FromALoop, "ItsBlockDue", &timer},
    {"Timer", PlaceKind::InTheCall, "ItsBlockFiredByTheCaller", &timerFired},
    {"NotificationCenter", PlaceKind::InTheCall, "TheFirstOfTwoObservers", &notificationCenter},
    {"NotificationCenter", PlaceKind::FromALoop, "TheFirstOfTwoObservers", &notificationCenter},
    {"NotificationCenter", PlaceKind::FromAThread, "TheFirstOfTwoObservers", &notificationCenter},
    {"UserDefaults", PlaceKind::InTheCall, "WhenWritten", &userDefaults},
    {"UserDefaults", PlaceKind::FromALoop, "WhenWritten", &userDefaults},
    {"XmlReader", PlaceKind::InTheCall, "ItsStartElementHandler", &xmlReaderStart},
    {"XmlReader", PlaceKind::InTheCall, "ItsCharactersHandler", &xmlReaderCharacters},
    {"XmlReader", PlaceKind::InTheCall, "ItsEndElementHandler", &xmlReaderEnd},
};

// The stop an owned thread names is told as the program ends (`endProgramThreads`, which a
// program's main calls, from its own code or from a loop's turn): the owner lets go of the
// object there. In a child of the test's own: the program's end comes once a process.
class OwnedThreadLetGoInOwnCallback : public ::testing::TestWithParam<PlaceKind> {};

struct Stopped {
  struct Core {
    LetGo* letGo = nullptr;
    std::mutex mutex;
    std::condition_variable wake;
    bool ending = false;
  };
  std::shared_ptr<Core> core = std::make_shared<Core>();
  OwnedThread thread;
};

TEST_P(OwnedThreadLetGoInOwnCallback, OwnedThread_TheStopToldAtTheProgramsEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LetGo letGo(GetParam());
        auto stopped = std::make_shared<Stopped>();
        stopped->core->letGo = &letGo;
        stopped->thread.startUntilProgramEnd(
            "LetGoStopped", stopped->core,
            [](std::shared_ptr<Stopped::Core>& core) {
              std::unique_lock lock(core->mutex);
              core->wake.wait(lock, [&] { return core->ending; });
            },
            [](std::shared_ptr<Stopped::Core>& core) {
              {
                std::lock_guard lock(core->mutex);
                core->ending = true;
              }
              core->wake.notify_all();
              core->letGo->inCallback();
            });
        letGo.hold(std::move(stopped));
        letGo.setOff([] { endProgramThreads(); });
        letGo.expectEnded();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Foundation, OwnedThreadLetGoInOwnCallback,
                         ::testing::Values(PlaceKind::InTheCall, PlaceKind::FromALoop),
                         [](const ::testing::TestParamInfo<PlaceKind>& kind) {
                           return std::string("OwnedThread_") + testhome::placeKindName(kind.param) + "_TheStop";
                         });

TEST_P(LetGoInOwnCallback, EndsFreesNothingInUseAndWaitsForNothingThatWaitsForIt) {
  testhome::runLetGoRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Foundation, LetGoInOwnCallback, ::testing::ValuesIn(kRows), testhome::letGoRowName);

}  // namespace
}  // namespace foundation
