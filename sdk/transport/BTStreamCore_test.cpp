// The Bluetooth streams' notification policy and write cache, with time on a manual clock.
#include "sdk/transport/BTStreamCore.h"
#include "testing/home/WaitRanOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestra {
namespace {

using foundation::Bytes;
using namespace std::chrono_literals;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Counts announcements and records sends.
struct Hooks {
  // Guards the fields below, since the hooks may run on the core's thread while the test reads
  // them.
  std::mutex m;
  std::condition_variable cv;
  int events = 0;
  bool delegatePresent = true;
  std::vector<size_t> sends;
  Bytes sent;

  BTStreamCore::Announce announce() {
    return [this] {
      std::lock_guard<std::mutex> lock(m);
      // Answers as a stream without a listener would: the event is refused and not counted.
      if (!delegatePresent) return false;
      ++events;
      cv.notify_all();
      return true;
    };
  }
  BTStreamCore::Send send() {
    return [this](const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> lock(m);
      // One entry per call, so the sizes show how the cache split the bytes.
      sends.push_back(n);
      sent.insert(sent.end(), d, d + n);
      cv.notify_all();
      return true;
    };
  }
  int eventCount() {
    std::lock_guard<std::mutex> lock(m);
    return events;
  }
  std::vector<size_t> sendSizes() {
    std::lock_guard<std::mutex> lock(m);
    return sends;
  }
  // Real-time bound as a safety net; the wait ends on the event.
  [[nodiscard]] bool waitForEvents(int n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 20s, [&] { return events >= n; });
  }
  [[nodiscard]] bool waitForSends(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 20s, [&] { return sends.size() >= n; });
  }
};

// Moves the clock on in 50 ms steps, each once the core's thread waits again, until `pred`
// holds (at most `limit` of clock time). The steps follow the thread, so none outruns it.
template <class Pred>
void advanceUntil(foundation::ManualClock& clock, Pred pred, foundation::Duration limit = 2s) {
  // `pred` is tested before each step, so the clock stays put if it already holds. The default
  // limit allows 40 steps; running out is not reported here, so callers check the result
  // themselves.
  for (foundation::Duration moved{}; !pred() && moved < limit; moved += 50ms) {
    clock.waitForWaiters(1);
    clock.advance(50ms);
    clock.waitUntilWaitersSawNow();
  }
}

// Each append followed by `notify`, and whether that append was announced.
TEST(BTStreamCorePolicy, EveryCaseOfTheNotificationPolicy) {
  struct Step {
    std::string bytes;
    bool announced;
  };
  struct Case {
    const char* name;
    double maxTime;
    int maxLength;
    std::optional<std::string> sequence;
    bool enabled;
    bool delegate;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"no policy: every append", 0, 0, std::nullopt, true, true, {{"a", true}, {"b", true}, {"c", true}}},
      {"length 10: from the tenth byte on", 0, 10, std::nullopt, true, true,
       {{"123456789", false}, {"0", true}, {"x", true}}},
      {"length 10 with CR LF: the sequence below the length", 0, 10, "\r\n", true, true,
       {{"ab", false}, {"\r\n", true}}},
      {"sequence alone: anywhere in the held bytes, across appends", 0, 0, "\r\n", true, true,
       {{"ab\r", false}, {"\nx", true}, {"y", true}}},
      {"sequence longer than what is held", 0, 0, "END", true, true, {{"EN", false}, {"D", true}}},
      {"negative length: the sequence decides", 0, -1, "\n", true, true, {{"abc", false}, {"\n", true}}},
      {"negative length without a sequence: never", 0, -1, std::nullopt, true, true, {{"abc", false}}},
      {"quiet time alone: never on append", 0.2, 0, std::nullopt, true, true, {{"abc", false}, {"d", false}}},
      {"quiet time with a sequence: the sequence", 0.2, 0, "!", true, true, {{"a", false}, {"!", true}}},
      {"notifications off: nothing", 0, 0, std::nullopt, false, true, {{"a", false}, {"b", false}}},
      {"nobody listening: nothing sent", 0, 0, std::nullopt, true, false, {{"a", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Hooks hooks;
    hooks.delegatePresent = c.delegate;
    // A new core for each case, so held bytes add up only over that case's steps. `run` is not
    // called, so the quiet time has no thread to announce it.
    BTStreamCore core(hooks.announce(), hooks.send());
    core.setNotificationsEnabled(c.enabled);
    core.setDataNotification(c.maxTime, c.maxLength,
                             c.sequence ? std::optional<Bytes>(text(*c.sequence)) : std::nullopt);
    // A running total, because `Hooks` counts events over the whole case.
    int expected = 0;
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.bytes);
      core.append(text(step.bytes).data(), step.bytes.size());
      core.notify();
      expected += step.announced ? 1 : 0;
      EXPECT_EQ(hooks.eventCount(), expected);
      // Checked beside the count: the mark follows the latest `notify` alone and falls back to
      // false when that one announced nothing.
      EXPECT_EQ(core.notificationSent(), step.announced);
    }
  }
}

TEST(BTStreamCorePolicy, QuietTimeAnnouncesOncePerQuietPeriod) {
  // Declared first and so destroyed last, after the core and its thread, which take their time
  // from it.
  foundation::ScopedManualClock clock;
  Hooks hooks;
  BTStreamCore core(hooks.announce(), hooks.send());
  core.setNotificationsEnabled(true);
  core.setDataNotification(0.2, 0, std::nullopt);
  core.append(text("abc").data(), 3);
  // Announces nothing, as a quiet time alone passes neither the length nor the sequence test, and
  // leaves the mark false for the thread.
  core.notify();
  core.run();
  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(200ms);  // not yet more than the quiet time
  ASSERT_TRUE(clock->waitUntilWaitersSawNow());
  EXPECT_EQ(hooks.eventCount(), 0);
  // One more 50 ms step brings the time since the append to 250 ms, past the 200 ms set above.
  advanceUntil(*clock, [&] { return hooks.eventCount() >= 1; });
  ASSERT_TRUE(hooks.waitForEvents(1));
  // Far beyond another quiet time, but the mark is still set, so the passes in between stay
  // silent.
  clock->advance(1s);
  ASSERT_TRUE(clock->waitUntilWaitersSawNow());
  EXPECT_EQ(hooks.eventCount(), 1);  // no second one without new data

  core.append(text("d").data(), 1);
  // Clears the mark again. The append has just restarted the quiet time, so the second event takes
  // five steps of 50 ms.
  core.notify();
  advanceUntil(*clock, [&] { return hooks.eventCount() >= 2; });
  ASSERT_TRUE(hooks.waitForEvents(2));
  core.stop();
}

TEST(BTStreamCorePolicy, QuietPeriodIsSpentWhileNotificationsAreOff) {
  foundation::ScopedManualClock clock;
  Hooks hooks;
  BTStreamCore core(hooks.announce(), hooks.send());
  core.setDataNotification(0.2, 0, std::nullopt);
  core.append(text("abc").data(), 3);
  // Notifications were never turned on, so this returns early, having only cleared the mark.
  core.notify();
  core.run();
  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(300ms);
  // The thread's pass marks the quiet period spent (real-time bound as a safety net).
  const auto until = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (!core.notificationSent() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(core.notificationSent());
  // Turning notifications on does not clear the mark, so the next 300 ms bring no late event for
  // the old bytes.
  core.setNotificationsEnabled(true);
  clock->advance(300ms);
  ASSERT_TRUE(clock->waitUntilWaitersSawNow());
  EXPECT_EQ(hooks.eventCount(), 0);
  core.stop();
}

TEST(BTStreamCorePolicy, NegativeQuietTimeIsOff) {
  foundation::ScopedManualClock clock;
  Hooks hooks;
  BTStreamCore core(hooks.announce(), hooks.send());
  core.setNotificationsEnabled(true);
  // A negative time is stored as zero; with no length or sequence either, this equals having no
  // policy.
  core.setDataNotification(-1.0, 0, std::nullopt);
  core.append(text("a").data(), 1);
  core.notify();
  EXPECT_EQ(hooks.eventCount(), 1);  // no policy at all: announced at once
}

TEST(BTStreamCoreRead, ReadTakesWhatIsHeldFromTheFront) {
  Hooks hooks;
  BTStreamCore core(hooks.announce(), hooks.send());
  core.append(text("hello").data(), 5);
  uint8_t buf[16];
  EXPECT_EQ(core.read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, buf + 3), "hel");
  // Asks for 16 bytes with two left: a short read returns what there is and does not wait.
  EXPECT_EQ(core.read(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, buf + 2), "lo");
  EXPECT_EQ(core.read(buf, sizeof buf), 0u);
}

// A stream nobody reads keeps only the newest bytes, up to its bound.
TEST(BTStreamCoreRead, UnreadBytesStayBoundedAndTheNewestAreKept) {
  Hooks hooks;
  BTStreamCore core(hooks.announce(), hooks.send());
  Bytes chunk(1000);
  // Appends 100,000 bytes in all, of which 34,464 must go. Each chunk is filled with its own
  // index, so a byte tells which append it came from.
  for (size_t i = 0; i < 100; ++i) {
    std::fill(chunk.begin(), chunk.end(), uint8_t(i));
    core.append(chunk.data(), chunk.size());
  }
  const Bytes held = core.held();
  ASSERT_EQ(held.size(), BTStreamCore::kMaxUnread);
  EXPECT_EQ(held.back(), 99);
  // (65,536 + 999) / 1,000 is 66 chunks, whole or partial, so the oldest byte left belongs to
  // chunk 34, of which 536 bytes remain.
  EXPECT_EQ(held.front(), uint8_t(100 - (BTStreamCore::kMaxUnread + 999) / 1000));
}

TEST(BTStreamCoreWriteCache, FiveThousandBytesGoOutAsTwoFullCachesThenTheRestAfter101ms) {
  foundation::ScopedManualClock clock;
  Hooks hooks;
  BTStreamCore core(hooks.announce(), hooks.send());
  core.setWriteCachingEnabled(true);
  core.run();
  Bytes data(5000);
  // Varying values let the final comparison check the content as well as the sizes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  EXPECT_EQ(core.write(data.data(), data.size()), 5000);
  // Full caches are sent inside `write` on this thread, so there is nothing to wait for; 5,000 - 2
  // * 2,048 leaves 904 cached.
  EXPECT_EQ(hooks.sendSizes(), (std::vector<size_t>{2048, 2048}));
  EXPECT_EQ(core.cachedLength(), 904u);

  ASSERT_TRUE(clock->waitForWaiters(1));
  clock->advance(100ms);
  ASSERT_TRUE(clock->waitUntilWaitersSawNow());
  EXPECT_EQ(hooks.sendSizes().size(), 2u);  // not before 101 ms
  // The cache delay falls between two steps, so the rest goes out on the pass at 150 ms.
  advanceUntil(*clock, [&] { return hooks.sendSizes().size() >= 3; });
  ASSERT_TRUE(hooks.waitForSends(3));
  EXPECT_EQ(hooks.sendSizes(), (std::vector<size_t>{2048, 2048, 904}));
  std::lock_guard<std::mutex> lock(hooks.m);
  EXPECT_EQ(hooks.sent, data);
  core.stop();
}

TEST(BTStreamCoreWriteCache, ClearDropsTheUnsentRest) {
  foundation::ScopedManualClock clock;
  Hooks hooks;
  BTStreamCore core(hooks.announce(), hooks.send());
  core.setWriteCachingEnabled(true);
  core.run();
  Bytes data(5000, 0x55);
  core.write(data.data(), data.size());
  // Drops the 904 bytes still cached; the two full caches were already sent by `write`.
  core.clear();
  EXPECT_EQ(core.cachedLength(), 0u);
  ASSERT_TRUE(clock->waitForWaiters(1));
  // Well past the 101 ms delay, so a remainder that had survived `clear` would have been sent by
  // now.
  clock->advance(500ms);
  ASSERT_TRUE(clock->waitUntilWaitersSawNow());
  ASSERT_TRUE(clock->waitUntilWaitersSawNow());
  EXPECT_EQ(hooks.sendSizes(), (std::vector<size_t>{2048, 2048}));
  core.flush();  // nothing left to send
  EXPECT_EQ(hooks.sendSizes().size(), 2u);
  core.stop();
}

TEST(BTStreamCoreWriteCache, WithoutCachingEveryWriteGoesOutAtOnceAndAFailedSendIsReported) {
  Hooks hooks;
  bool refuse = false;
  // `refuse` is captured by reference, so the test can make the same core's sends fail later. A
  // refused send never reaches `hooks` and is not recorded.
  BTStreamCore core(hooks.announce(), [&, send = hooks.send()](const uint8_t* d, size_t n) {
    return !refuse && send.call({"test", "send"}, d, n).valueOr(false);
  });
  Bytes data(45, 1);
  // Caching is off unless turned on, so the 45 bytes go out as a single send.
  EXPECT_EQ(core.write(data.data(), data.size()), 45);
  EXPECT_EQ(hooks.sendSizes(), (std::vector<size_t>{45}));
  refuse = true;
  EXPECT_EQ(core.write(data.data(), data.size()), -1);
}

}  // namespace
}  // namespace kestra
