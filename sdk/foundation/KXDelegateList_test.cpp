/*
 * Checks how a delegate list delivers a selector: who is called, in what order, on which thread,
 * and what happens when a delegate is freed, throws or edits the list. Listeners append their
 * names to a log vector owned by the test, so comparing that vector checks recipients and order
 * together. The tests hold the owning shared pointers, and the list does not keep a delegate
 * alive, so a reset is enough to produce a freed slot.
 */
#include "sdk/foundation/KXDelegateList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "sdk/foundation/KXDelegate.h"
#include "testing/devices/base/LogCapture.h"

namespace kestra {
namespace {

// The log pointer is borrowed, so the vector must outlive every call to ping; each test declares
// it before its listeners.
class Listener : public KXDelegate {
 public:
  Listener(std::string name, std::vector<std::string>* log, bool throws = false)
      : name(std::move(name)), log_(log), throws_(throws) {
    // Registers the one selector a listener answers to, which is why a fan-out of "pong:" reaches
    // nobody even though its callable would run ping.
    implements({"ping:"});
  }
  void ping() {
    // Logged before the throw, so a failing listener still shows up in the order checks.
    log_->push_back(name);
    if (throws_) throw std::runtime_error("listener failed");
  }
  std::string name;
  bool onMain = false;

 private:
  std::vector<std::string>* log_;
  bool throws_;
};

// Each delegate the walk calls is named in the log before its call; skipped ones are not.
TEST(KXDelegateList, FanOutLogsEachDelegateItCalls) {
  devices::LogCapture capture;
  std::vector<std::string> log;
  KXDelegateList<Listener> list;
  auto a = std::make_shared<Listener>("a", &log);
  auto b = std::make_shared<Listener>("b", &log);
  list.add(a);
  list.add(b);
  EXPECT_EQ(list.fanOut("ping:", [](Listener& l) { l.ping(); }), 2u);
  // The unanswered selector must add no log line either: the comparison below expects exactly the
  // two lines from the first walk, b before a because the default order is last added first.
  EXPECT_EQ(list.fanOut("pong:", [](Listener& l) { l.ping(); }), 0u);
  const std::string line = " responds to selector, will be notified";
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"TDelegate " + KXUNISDKGlobals::describe(b.get()) + line,
                                                       "TDelegate " + KXUNISDKGlobals::describe(a.get()) + line}));
  EXPECT_NE(capture.lines().front().find("<Listener: 0x"), std::string::npos) << capture.lines().front();
}

TEST(KXDelegateList, FanOutOrderSkipsFreedAndDeafAndSurvivesAThrow) {
  std::vector<std::string> log;
  KXDelegateList<Listener> list;
  std::vector<std::string> reported;
  list.setExceptionHandler([&](std::string_view sel, const std::string& type) {
    reported.push_back(std::string(sel) + "/" + type);
  });
  auto a = std::make_shared<Listener>("a", &log);
  auto b = std::make_shared<Listener>("b", &log, /*throws=*/true);
  auto c = std::make_shared<Listener>("c", &log);
  auto gone = std::make_shared<Listener>("gone", &log);
  // The braced list holds copies of the shared pointers until the loop ends, so the later reset of
  // gone drops its last owner.
  for (auto& d : {a, b, gone, c}) list.add(d);
  EXPECT_FALSE(list.add(a));  // once only
  gone.reset();

  // Four slots give a count of 3: the freed one is not counted, while b is counted although it
  // throws, and a is still called after it.
  EXPECT_EQ(list.fanOut("ping:", [](Listener& l) { l.ping(); }), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"c", "b", "a"}));
  // Named by its type, never its text (a delegate's text may quote card bytes).
  EXPECT_EQ(reported, (std::vector<std::string>{"ping:/std::runtime_error"}));

  log.clear();
  EXPECT_EQ(list.fanOut("ping:", [](Listener& l) { l.ping(); }, KXFanOutOrder::FirstLast), 3u);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));

  log.clear();
  EXPECT_EQ(list.fanOut("pong:", [](Listener& l) { l.ping(); }), 0u);
  // The final argument caps the number of delegates called, so the walk stops after c, the newest.
  EXPECT_EQ(list.fanOut("ping:", [](Listener& l) { l.ping(); }, KXFanOutOrder::LastFirst, 1), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"c"}));
}

TEST(KXDelegateList, SlotsFollowTheDriversRules) {
  std::vector<std::string> log;
  KXDelegateList<Listener> list;
  auto a = std::make_shared<Listener>("a", &log);
  auto b = std::make_shared<Listener>("b", &log);
  auto c = std::make_shared<Listener>("c", &log);
  EXPECT_FALSE(list.add(nullptr));
  list.set(a);  // an empty list gets slot 0
  list.add(b);
  list.set(c);  // replaces slot 0
  // The vectors compared here are temporaries, so they hold no reference to c by the time it is
  // reset below.
  EXPECT_EQ(list.forCaller(), (std::vector<std::shared_ptr<Listener>>{c, b}));
  c.reset();
  EXPECT_EQ(list.view().size(), 2u);  // the freed slot stays until cleaned
  EXPECT_EQ(list.view().askAt<std::string>(0, "name", [](Listener& l) { return l.name; }).outcome(),
            KXCallOutcome::kAbsent);
  // Slot 0 is still present but its delegate is gone, so the search moves on to slot 1.
  EXPECT_EQ(list.firstForCaller(), b);
  list.clean();
  EXPECT_EQ(list.size(), 1u);
  list.remove(b);
  EXPECT_EQ(list.firstForCaller(), nullptr);
}

TEST(KXDelegateList, ADelegateMayChangeTheListFromInsideItsCallback) {
  std::vector<std::string> log;
  KXDelegateList<Listener> list;
  auto a = std::make_shared<Listener>("a", &log);
  auto late = std::make_shared<Listener>("late", &log);
  list.add(a);
  // The walk is over a snapshot: the delegate added during it hears the next event only,
  // and removing oneself does not upset the walk.
  list.fanOut("ping:", [&](Listener& l) {
    l.ping();
    list.add(late);
    // The local shared pointer keeps the listener alive after its removal, so the reference the
    // callback is running on stays valid.
    list.remove(a);
  });
  EXPECT_EQ(log, (std::vector<std::string>{"a"}));
  // The list now holds late alone, so this walk adds one name and a is not heard twice.
  list.fanOut("ping:", [](Listener& l) { l.ping(); });
  EXPECT_EQ(log, (std::vector<std::string>{"a", "late"}));
}

TEST(KXDelegateList, FanOutOnMainRunsOnTheMainQueueWhileTheOwnerLives) {
  struct Owner {
    KXDelegateList<Listener> list;
  };
  std::vector<std::string> log;
  auto owner = std::make_shared<Owner>();
  auto a = std::make_shared<Listener>("a", &log);
  owner->list.add(a);
  std::thread t([&] {
    owner->list.fanOutOnMain(owner, "ping:", [](Listener& l) {
      // Recorded inside the callback because the thread that runs the walk is what is being
      // tested, not the one that asked for it.
      l.onMain = foundation::RunLoop::isMainThread();
      l.ping();
    });
  });
  // Joined before the main loop is driven, so fanOutOnMain has to return without waiting for the
  // walk.
  t.join();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return !log.empty(); }));
  EXPECT_TRUE(a->onMain);

  // A walk posted for an owner that is gone by then is dropped.
  log.clear();
  std::weak_ptr<Owner> weak = owner;
  owner->list.fanOutOnMain(weak, "ping:", [](Listener& l) { l.ping(); });
  // Destroys the owner after the walk is posted but before the main loop runs again. Listener a is
  // still alive, so an empty log can be put down to the missing owner.
  owner.reset();
  bool drained = false;
  // A marker queued behind the walk: once it has run, the walk has had its turn. Without it, an
  // empty log could just mean that the queue had not been served yet.
  foundation::MainQueue::post([&] { drained = true; });
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return drained; }));
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace kestra
