// The door's holders: whatever the caller's code throws ends that call as its failure, named in
// the log by the exception's type only, and the holder answers the next call; no holder keeps a
// lock of its own while the caller's code runs.
#include "sdk/foundation/KXCallerDoor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sdk/foundation/KXDelegateList.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

constexpr const char* kCardText = "4111111111111111";

class Told : public virtual KXDelegate {
 public:
  explicit Told(std::function<int(int)> answer) : answer_(std::move(answer)) { implements({"told:"}); }
  int told(int n) { return answer_(n); }
  std::function<int(int)> answer_;
};

struct Throw {
  const char* name;
  const char* type;  // as the door names it
  std::function<int(int)> thrower;
};
const Throw kThrows[] = {
    {"a standard exception quoting a card", "std::runtime_error", [](int) -> int { throw std::runtime_error(kCardText); }},
    {"an int", "int", [](int) -> int { throw 42; }},
};

// Each holder, its callback throwing each way: the call answers "threw", the log names the
// owner, the callback and the type (never the text), and the next call is answered.
TEST(KXCallerDoor, EveryHolderEndsACallThatThrowsAndAnswersTheNext) {
  struct Holder {
    const char* name;
    // Calls the callback once through the holder (`answer` is what the callback does): the
    // outcome and the answer (0 without one).
    std::function<std::pair<KXCallOutcome, int>(std::function<int(int)> answer)> call;
    const char* line;  // the door's line, before the type
  };
  const Holder holders[] = {
      {"a delegate's slot",
       [](std::function<int(int)> answer) {
         auto d = std::make_shared<Told>(std::move(answer));
         KXDelegateSlot<Told> slot("Owner");
         slot.set(d);
         const auto a = slot.ask<int>("told:", [](Told& t) { return t.told(7); });
         return std::pair(a.outcome(), a.valueOr(0));
       },
       "Owner: told: failed by an exception ("},
      {"a list of delegates",
       [](std::function<int(int)> answer) {
         auto d = std::make_shared<Told>(std::move(answer));
         KXDelegateList<Told> list("Owner");
         list.add(d);
         const auto a = list.view().askAt<int>(0, "told:", [](Told& t) { return t.told(7); });
         return std::pair(a.outcome(), a.valueOr(0));
       },
       "Owner: told: failed by an exception ("},
      {"a block",
       [](std::function<int(int)> answer) {
         const KXBlock<int(int)> block = answer;
         const auto a = block.call({"Owner", "block"}, 7);
         return std::pair(a.outcome(), a.valueOr(0));
       },
       "Owner: block failed by an exception ("},
      {"a handler",
       [](std::function<int(int)> answer) {
         int got = 0;
         KXHandler<int> handler("Owner", "handler");
         handler.set([&](int n) { got = answer(n); });
         const auto outcome = handler.call(7);
         handler.set(nullptr);
         return std::pair(outcome, got);
       },
       "Owner: handler failed by an exception ("},
  };
  for (const auto& holder : holders) {
    SCOPED_TRACE(holder.name);
    for (const auto& t : kThrows) {
      SCOPED_TRACE(t.name);
      devices::LogCapture log;
      std::pair<KXCallOutcome, int> threw;
      EXPECT_NO_THROW(threw = holder.call(t.thrower));
      EXPECT_EQ(threw.first, KXCallOutcome::kThrew);
      EXPECT_EQ(threw.second, 0);
      EXPECT_TRUE(log.has(std::string(holder.line) + t.type + ")")) << testing::PrintToString(log.lines());
      EXPECT_EQ(log.containing(kCardText), "");
      const auto next = holder.call([](int n) { return n * 6; });
      EXPECT_EQ(next.first, KXCallOutcome::kAnswered);
      EXPECT_EQ(next.second, 42);
    }
  }
}

TEST(KXCallerDoor, NobodyToCallIsItsOwnAnswer) {
  KXDelegateSlot<Told> slot("Owner");
  EXPECT_EQ(slot.call("told:", [](Told& t) { t.told(1); }), KXCallOutcome::kAbsent);
  auto d = std::make_shared<Told>([](int n) { return n; });
  slot.set(d);
  EXPECT_TRUE(slot.present());
  d.reset();  // held weakly: a freed delegate is nobody
  EXPECT_EQ(slot.ask<int>("told:", [](Told& t) { return t.told(1); }).outcome(), KXCallOutcome::kAbsent);
  auto kept = std::make_shared<Told>([](int n) { return n; });
  slot.keep(kept);
  const Told* raw = kept.get();
  kept.reset();  // kept: alive while the slot holds it
  EXPECT_TRUE(slot.holds(raw));
  EXPECT_EQ(slot.ask<int>("told:", [](Told& t) { return t.told(3); }).valueOr(0), 3);

  EXPECT_EQ(KXBlock<void()>().call({"Owner", "block"}), KXCallOutcome::kAbsent);
  EXPECT_EQ(KXHandler<int>("Owner", "handler").call(1), KXCallOutcome::kAbsent);
}

// The caller's code may call the holder back (replace itself, remove the handler) from inside
// its call: nothing of the holder's is locked meanwhile. On a worker, so that a lock held
// across the call would show as a wait that runs out, not a hung test.
TEST(KXCallerDoor, TheCallersCodeMayCallItsHolderBackFromInside) {
  KXDelegateSlot<Told> slot("Owner");
  KXHandler<int> handler("Owner", "handler");
  auto replacement = std::make_shared<Told>([](int n) { return n; });
  auto first = std::make_shared<Told>([&](int n) {
    slot.set(replacement);
    EXPECT_TRUE(slot.present());
    return n;
  });
  slot.set(first);
  handler.set([&](int) { handler.set(nullptr); });

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread worker([&] {
    EXPECT_EQ(slot.call("told:", [](Told& t) { t.told(1); }), KXCallOutcome::kAnswered);
    EXPECT_EQ(handler.call(1), KXCallOutcome::kAnswered);
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  const auto limit = testhome::waitLimit();
  std::unique_lock lock(m);
  const bool ended = cv.wait_for(lock, limit, [&] { return done; });
  lock.unlock();
  if (!ended) {
    testhome::waitRanOut("a call that calls its holder back", limit);
    worker.detach();
    return;
  }
  worker.join();
  EXPECT_TRUE(slot.holds(replacement.get()));
  EXPECT_FALSE(handler.installed());
}

// A set carried to another thread calls each delegate behind the door: one that throws costs
// its own call only.
TEST(KXCallerDoor, ASetWalksOnPastADelegateThatThrows) {
  for (const auto& t : kThrows) {
    SCOPED_TRACE(t.name);
    devices::LogCapture log;
    std::vector<int> heard;
    auto bad = std::make_shared<Told>(t.thrower);
    auto good = std::make_shared<Told>([&](int n) {
      heard.push_back(n);
      return n;
    });
    KXDelegateList<Told> list("Owner");
    list.add(bad);
    list.add(good);
    size_t reached = 0;
    EXPECT_NO_THROW(reached = list.view().each("told:", [](Told& d) { d.told(5); }));
    EXPECT_EQ(reached, 2u);
    EXPECT_EQ(heard, std::vector<int>{5});
    EXPECT_TRUE(log.has(std::string("Owner: told: failed by an exception (") + t.type + ")"));
  }
}

}  // namespace
}  // namespace kestra
