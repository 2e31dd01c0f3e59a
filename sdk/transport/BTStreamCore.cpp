/*
 * Buffers bytes received from a device, decides when their reader is told, and can gather outgoing
 * bytes before sending them. Received bytes enter through `append`; `notify` then judges length
 * and sequence, while `threadMain` judges the quiet time and flushes a write cache left idle. Both
 * work on one shared `State`, which the thread and the calls that run a hook hold for themselves,
 * so it can outlive the core. `lock` guards buffer, policy and cache and is released before a hook
 * runs; `sendMutex` is taken before `lock` and stays held through the send.
 */
#include "sdk/transport/BTStreamCore.h"

#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>

#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

using foundation::Clock;

struct BTStreamCore::State {
  State(Announce a, Send s) : announce(std::move(a)), send(std::move(s)) {}

  bool announceNow() const { return announce.call({"BTStreamCore", "announce"}).valueOr(false); }
  bool flush();

  const Announce announce;
  const Send send;
  mutable std::mutex lock;  // the buffer, the policy and the cache
  foundation::Bytes streamData;
  size_t dropped = 0;
  std::optional<foundation::MonoTime> lastPacketTime;
  foundation::Duration maxTime{};
  int maxLength = 0;
  std::optional<foundation::Bytes> sequenceData;
  // Once true, the thread's quiet-time pass stays silent. `append` does not reset it; `notify`
  // rewrites it, so new data needs both calls to start another quiet period.
  std::atomic<bool> notificationSent{false};
  std::atomic<bool> notificationsEnabled{false};
  std::atomic<bool> writeCachingEnabled{false};
  std::array<uint8_t, kWriteCacheSize> writeCache{};
  size_t writeCacheLen = 0;
  std::optional<foundation::MonoTime> writeCacheDate;
  std::mutex sendMutex;  // keeps the cache's sends in order with direct ones

  // The thread's stop and its wake-up.
  std::mutex threadMutex;
  std::condition_variable threadCv;
  std::atomic<bool> threadStarted{false};
  bool threadStop = false;
  bool stopped() {
    std::lock_guard<std::mutex> l(threadMutex);
    return threadStop;
  }
};

BTStreamCore::BTStreamCore(Announce announce, Send send)
    : s_(std::make_shared<State>(std::move(announce), std::move(send))) {}

BTStreamCore::~BTStreamCore() { stop(); }

// ---- Receive ------------------------------------------------------------------------------------

void BTStreamCore::append(const uint8_t* data, size_t length) {
  State& s = *s_;
  std::lock_guard<std::mutex> lock(s.lock);
  // An empty append adds nothing, yet still restarts the quiet time below.
  if (length) s.streamData.insert(s.streamData.end(), data, data + length);
  if (s.streamData.size() > kMaxUnread) {
    // Nobody reads: keep the newest bytes rather than all of them.
    const size_t drop = s.streamData.size() - kMaxUnread;
    // With 65,000 bytes held, an append of 1,000 makes 66,000, so the oldest 464 go.
    s.streamData.erase(s.streamData.begin(), s.streamData.begin() + ptrdiff_t(drop));
    s.dropped += drop;
    KXUNISDKGlobals::LOG("BTStream: %zu unread bytes dropped", drop);
  }
  s.lastPacketTime = Clock::current().now();
}

size_t BTStreamCore::takeDropped() {
  std::lock_guard<std::mutex> lock(s_->lock);
  return std::exchange(s_->dropped, 0);
}

void BTStreamCore::notify() {
  // Held for the call: the owner may be let go inside its announcement.
  const std::shared_ptr<State> keep = s_;
  State& s = *keep;
  if (!s.notificationsEnabled.load()) {
    s.notificationSent = false;
    return;
  }
  bool announce = false;
  {
    std::lock_guard<std::mutex> lock(s.lock);
    const size_t held = s.streamData.size();
    bool sequenceTest = true;
    if (s.maxLength != 0) {
      // A negative length fails this test and leaves the decision to the sequence; without a
      // sequence, nothing is announced here.
      if (s.maxLength >= 1 && held >= size_t(s.maxLength)) {
        announce = true;
        sequenceTest = false;
      }
    } else if (s.maxTime == foundation::Duration::zero() && !s.sequenceData) {
      announce = true;
      sequenceTest = false;
    }
    // Searches all held bytes, so a sequence split across two appends is found, and it matches
    // again on later calls until it is read.
    if (sequenceTest && s.sequenceData && held >= s.sequenceData->size())
      announce = containsData(s.streamData, *s.sequenceData);
  }
  // `lock` is free by now, so the hook can call `read`. An event nobody took leaves the mark
  // false, and a quiet time, if set, may still announce the same bytes.
  s.notificationSent = announce && s.announceNow();
}

size_t BTStreamCore::read(uint8_t* buffer, size_t maxLength) {
  State& s = *s_;
  std::lock_guard<std::mutex> lock(s.lock);
  const size_t n = std::min(maxLength, s.streamData.size());
  if (n == 0) return 0;
  std::memcpy(buffer, s.streamData.data(), n);
  s.streamData.erase(s.streamData.begin(), s.streamData.begin() + ptrdiff_t(n));
  return n;
}

foundation::Bytes BTStreamCore::held() const {
  std::lock_guard<std::mutex> lock(s_->lock);
  return s_->streamData;
}

size_t BTStreamCore::heldLength() const {
  std::lock_guard<std::mutex> lock(s_->lock);
  return s_->streamData.size();
}

void BTStreamCore::editHeld(const std::function<void(foundation::Bytes&)>& edit) {
  std::lock_guard<std::mutex> lock(s_->lock);
  // `lock` is not recursive: an edit that calls `read`, `heldLength` or another member taking it
  // would deadlock.
  edit(s_->streamData);
}

void BTStreamCore::clear() {
  KXUNISDKGlobals::LOG("BTStream: clear");
  State& s = *s_;
  std::lock_guard<std::mutex> lock(s.lock);
  s.streamData.clear();
  s.writeCacheLen = 0;
  s.writeCacheDate = Clock::current().now();
}

// ---- Policy ---------------------------------------------------------------------------------------

void BTStreamCore::setDataNotification(double maxTime, int maxLength, std::optional<foundation::Bytes> sequence) {
  State& s = *s_;
  std::lock_guard<std::mutex> lock(s.lock);
  // Whole milliseconds; a negative time is off.
  s.maxTime = maxTime > 0 ? std::chrono::milliseconds(uint64_t(maxTime * 1000)) : foundation::Duration::zero();
  s.maxLength = maxLength;
  s.sequenceData = std::move(sequence);
}

void BTStreamCore::setNotificationsEnabled(bool on) { s_->notificationsEnabled = on; }
bool BTStreamCore::notificationsEnabled() const { return s_->notificationsEnabled.load(); }
bool BTStreamCore::notificationSent() const { return s_->notificationSent.load(); }

// ---- Write ------------------------------------------------------------------------------------------

void BTStreamCore::setWriteCachingEnabled(bool on) { s_->writeCachingEnabled = on; }
bool BTStreamCore::writeCachingEnabled() const { return s_->writeCachingEnabled.load(); }

ssize_t BTStreamCore::write(const uint8_t* data, size_t length) {
  // Held for the call: the owner may be let go inside its send.
  const std::shared_ptr<State> keep = s_;
  State& s = *keep;
  if (!s.writeCachingEnabled.load()) {
    std::lock_guard<std::mutex> send(s.sendMutex);
    return s.send.call({"BTStreamCore", "send"}, data, length).valueOr(false) ? ssize_t(length) : -1;
  }
  bool ok = true;
  size_t done = 0;
  while (done < length) {
    bool full;
    {
      std::lock_guard<std::mutex> lock(s.lock);
      // Can be 0 when another writer has just filled the cache; `full` is then true and the flush
      // below makes room.
      const size_t n = std::min(length - done, kWriteCacheSize - s.writeCacheLen);
      std::memcpy(s.writeCache.data() + s.writeCacheLen, data + done, n);
      s.writeCacheLen += n;
      done += n;
      full = s.writeCacheLen == kWriteCacheSize;
    }
    // `flush` stands first so that it runs even after a failed send. The other way round, a false
    // `ok` would skip it, the cache would stay full and the loop would never end.
    if (full) ok = s.flush() && ok;
  }
  {
    std::lock_guard<std::mutex> lock(s.lock);
    s.writeCacheDate = Clock::current().now();
  }
  return ok ? ssize_t(length) : -1;
}

bool BTStreamCore::flush() {
  const std::shared_ptr<State> keep = s_;
  return keep->flush();
}

bool BTStreamCore::State::flush() {
  // Taken before the bytes are copied out, so that two flushes at once send in the order in which
  // they emptied the cache.
  std::lock_guard<std::mutex> sending(sendMutex);
  std::array<uint8_t, kWriteCacheSize> out;
  size_t n;
  {
    std::lock_guard<std::mutex> l(lock);
    n = writeCacheLen;
    if (n == 0) return true;
    std::memcpy(out.data(), writeCache.data(), n);
    // Emptied before the send, so writers can refill the cache meanwhile; bytes of a failed send
    // are not put back.
    writeCacheLen = 0;
    writeCacheDate = Clock::current().now();
  }
  return send.call({"BTStreamCore", "send"}, out.data(), n).valueOr(false);
}

size_t BTStreamCore::cachedLength() const {
  std::lock_guard<std::mutex> lock(s_->lock);
  return s_->writeCacheLen;
}

// ---- Thread ----------------------------------------------------------------------------------------------

void BTStreamCore::run() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> l(s_->threadMutex);
    // Without this reset, a thread started again after `stop` would return at its first check.
    s_->threadStop = false;
  }
  s_->threadStarted = true;
  thread_.start("BTStream Thread", s_, &threadMain);
}

void BTStreamCore::stop() {
  foundation::OwnedThread t;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    {
      std::lock_guard<std::mutex> l(s_->threadMutex);
      s_->threadStop = true;
    }
    // Moved out so that the join below runs with `threadMutex_` released.
    t = std::move(thread_);
  }
  s_->threadCv.notify_all();
  t.join();
  s_->threadStarted = false;
}

bool BTStreamCore::running() const { return s_->threadStarted.load(); }

void BTStreamCore::threadMain(std::shared_ptr<State>& state) {
  State& s = *state;
  auto& clock = Clock::current();
  for (;;) {
    if (s.stopped()) return;
    const foundation::MonoTime now = clock.now();
    bool announce = false;
    bool flushDue = false;
    {
      std::lock_guard<std::mutex> lock(s.lock);
      // The comparison is strict: a quiet time of 200 ms has not passed at exactly 200 ms, but has
      // at the 250 ms pass.
      if (!s.notificationSent.load() && s.lastPacketTime && s.maxTime != foundation::Duration::zero() &&
          now - *s.lastPacketTime > s.maxTime) {
        s.notificationSent = true;  // the quiet period is spent, whether anybody hears of it or not
        announce = s.notificationsEnabled.load();
      }
      flushDue = s.writeCacheLen != 0 && s.writeCacheDate && now - *s.writeCacheDate >= kWriteCacheDelay;
    }
    if (announce) s.announceNow();
    // The owner may have been let go inside its announcement, here on this thread: its send
    // is not called again.
    if (flushDue && !s.stopped()) s.flush();
    std::unique_lock<std::mutex> lock(s.threadMutex);
    // `threadStop` is set under the same mutex, so a stop between the check and the wait is not
    // missed; otherwise the wait lasts one pass.
    clock.waitFor(lock, s.threadCv, kThreadPass, [&s] { return s.threadStop; });
  }
}

}  // namespace kestra
