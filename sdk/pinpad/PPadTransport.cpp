#include "sdk/pinpad/PPadTransport.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/foundation/ThreadName.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/pinpad/PPadFrame.h"

namespace kestra {

namespace ppad {

std::string getErrorText(int status) {
  static constexpr std::array<const char*, 35> kTexts = {
      "OK",                     "General Error",         "Invalid Command",
      "Invalid Parameter",      "Invalid Address",       "Invalid Value",
      "Invalid Length",         "No Permission",         "No Data",
      "Timeout",                "Invalid Key Number",    "Invalid Key Attributes",
      "Invalid Device",         "Not Supported",         "Pin Limit",
      "Flash Memory Error",     "Hardware Error",        "Invalid CRC",
      "Operation Cancelled",    "Invalid Signature",     "Invalid Header",
      "Invalid Password",       "Wrong Key Format",      "SmartCard Reader Error",
      "HAL Error",              "Invalid Key",           "No PIN Data",
      "Invalid Reminder",       "Not Initialized",       "Limit Reached",
      "Invalid Sequence",       "Not Permitted",         "No TMK",
      "Wrong Key",              "Duplicated Key"};
  if (status < 0 || size_t(status) >= kTexts.size()) return "Unknown";
  return kTexts[size_t(status)];
}

}  // namespace ppad

namespace {
constexpr size_t kResponseCapacity = PPadTransport::kMaxResponseData + 4;
using foundation::Clock;
}  // namespace

// Takes the command lock within 30 s of the clock in force. The lock is a flag under a plain
// mutex with a condition variable, so the wait runs on the clock (a manual clock that is
// advanced ends it as the real one would) and every thread tool sees it as the lock it is.
class PPadTransport::CommandLock {
 public:
  // `here`: the transport's life; let go during the command, it is not unlocked (nothing of it
  // is touched).
  CommandLock(PPadTransport& t, KXLife::Watch here) : t_(t), here_(std::move(here)) {
    std::unique_lock<std::mutex> lock(t_.cmdLockMutex_);
    held_ = Clock::current().waitFor(lock, t_.cmdLockCv_, kCommandLockTimeout, [this] { return !t_.cmdBusy_; });
    if (held_) t_.cmdBusy_ = true;
  }
  ~CommandLock() {
    if (!held_ || !here_) return;
    {
      std::lock_guard<std::mutex> lock(t_.cmdLockMutex_);
      t_.cmdBusy_ = false;
    }
    t_.cmdLockCv_.notify_one();
  }
  bool held() const { return held_; }

 private:
  PPadTransport& t_;
  const KXLife::Watch here_;
  bool held_ = false;
};

PPadTransport::PPadTransport() { cmdBuffer_.resize(kResponseCapacity); }

PPadTransport::~PPadTransport() { stopCacheWriteThread(); }

void PPadTransport::setLink(std::shared_ptr<PPadLink> link) { link_.keep(std::move(link)); }

std::shared_ptr<PPadLink> PPadTransport::link() const { return link_.forCaller(); }

void PPadTransport::setTunnel(std::shared_ptr<PPadTunnel> tunnel) { tunnel_.keep(std::move(tunnel)); }

std::shared_ptr<PPadTunnel> PPadTransport::tunnel() const { return tunnel_.forCaller(); }

std::optional<foundation::MonoTime> PPadTransport::lastCommandTime() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return lastCommandTime_;
}

void PPadTransport::touchLastCommandTime() {
  const auto now = Clock::current().now();
  std::lock_guard<std::mutex> lock(stateMutex_);
  lastCommandTime_ = now;
}

bool PPadTransport::writeToLink(const uint8_t* data, size_t length) {
  return link_.ask<bool>("write", [&](PPadLink& l) { return l.write(data, length); }).valueOr(false);
}

int PPadTransport::command(uint8_t group, const foundation::Bytes& data, foundation::Bytes* out,
                           bool cached, foundation::Duration timeout) {
  if (out) out->clear();
  // Data the command buffer cannot hold is refused before anything is locked or sent.
  if (data.size() > kCmdBufferSize) return ppad::kInvalidParameter;
  // The caller may own the transport alone and let it go inside its link's or tunnel's call:
  // after each call out the command touches nothing of it unless it is still there.
  const auto here = link_.watch();
  CommandLock lock(*this, here);
  if (!lock.held()) {
    KXUNISDKGlobals::LOG("PPad: Timeout aquiring lock, command=%02x", group);
    return ppad::kFailed;
  }
  struct Running {
    std::atomic<bool>& flag;
    const KXLife::Watch& here;
    ~Running() {
      if (here) flag = false;
    }
  } running{commandRunning_, here};
  commandRunning_ = true;
  return exchange(group, data, out, cached, timeout);
}

int PPadTransport::exchange(uint8_t group, const foundation::Bytes& data, foundation::Bytes* out,
                            bool cached, foundation::Duration timeout) {
  const foundation::ClockInForce& clock = Clock::current();
  const auto started = clock.now();
  const bool tun = tunnel_.present();
  if (conn.state() != 2 && !fakeConnected && !tun) {
    KXUNISDKGlobals::LOG("PPad: not connected, command=%02x", group);
    return ppad::kNotConnected;
  }

  foundation::Bytes frame;
  ppad::appendFrame(frame, group, data.data(), data.size());

  if (cached && caching_) {
    bool queued = false;
    {
      std::lock_guard<std::mutex> c(cacheMutex_);
      if (cmdCacheBuffer_.size() + frame.size() <= kCacheBufferSize) {
        cmdCacheTime_ = clock.now();
        cmdCacheBuffer_.insert(cmdCacheBuffer_.end(), frame.begin(), frame.end());
        ++cmdCacheQueued_;
        ++cmdCacheNCommands_;
        KXUNISDKGlobals::LOG("PPad: Command cached, cmdcachelen=%d", int(cmdCacheBuffer_.size()));
        queued = true;
      }
    }
    if (queued) return ppad::kOK;
    // A full queue is written first; the command then goes out directly.
  }
  // The queue goes out before a direct command, so the pinpad sees commands in order.
  const auto here = link_.watch();
  flushCache();
  if (!here) return ppad::kFailed;

  uint64_t generation;
  {
    std::lock_guard<std::mutex> w(waitMutex_);
    cmdLen_ = 0;
    generation = abortGeneration_;
  }
  {
    std::lock_guard<std::mutex> s(stateMutex_);
    lastCommandTime_ = clock.now();
  }

  if (tun) {
    // A tunnel that threw (or went) failed this command.
    const auto answer = tunnel_
                            .ask<std::optional<foundation::Bytes>>(
                                "ppadPassThrough", [&](PPadTunnel& t) { return t.ppadPassThrough(frame); })
                            .valueOr(std::nullopt);
    if (!here) return ppad::kFailed;
    std::lock_guard<std::mutex> w(waitMutex_);
    if (!answer || answer->size() > kResponseCapacity) {
      KXUNISDKGlobals::LOG("PPad: pass-through failed, command=%02x", group);
      return ppad::kFailed;
    }
    std::memcpy(cmdBuffer_.data(), answer->data(), answer->size());
    cmdLen_ = answer->size();
  } else {
    const bool written = writeToLink(frame.data(), frame.size());
    if (!here) return ppad::kFailed;
    if (!written) {
      KXUNISDKGlobals::LOG("PPad: write failed, command=%02x", group);
      return ppad::kFailed;
    }
  }

  std::unique_lock<std::mutex> w(waitMutex_);
  if (!tun) {
    // The link is asked behind the door: none, or one that threw, is a link that is gone.
    auto done = [&] {
      return cmdLen_ >= 4 || abortGeneration_ != generation ||
             !link_.ask<bool>("isOpen", [](const PPadLink& l) { return l.isOpen(); }).valueOr(false);
    };
    const auto deadline = clock.now() + timeout;
    while (!done()) {
      const auto now = clock.now();
      if (now >= deadline) break;
      clock.waitFor(w, waitCv_, std::min<foundation::Duration>(kLinkCheck, deadline - now), done);
    }
  }
  if (cmdLen_ < 4) {
    KXUNISDKGlobals::LOG("PPad: wait data failed, command=%02x", group);
    cmdLen_ = 0;
    return ppad::kFailed;
  }
  const int status = cmdBuffer_[1];
  const size_t n = foundation::readBE16(cmdBuffer_.data() + 2);
  if (n > kMaxResponseData || cmdLen_ < n + 4) {
    KXUNISDKGlobals::LOG("PPad: command=%02x,packetLen=%d", group, int(n + 4));
    cmdLen_ = 0;
    return ppad::kFailed;
  }
  if (out) out->assign(cmdBuffer_.begin() + 4, cmdBuffer_.begin() + 4 + long(n));
  // Responses may carry card data: nothing stays behind in the shared buffer.
  std::fill(cmdBuffer_.begin(), cmdBuffer_.begin() + long(cmdLen_), 0);
  cmdLen_ = 0;
  w.unlock();
  if (status != 0) KXUNISDKGlobals::LOG("PPad command: %02x failed with status: %d", group, status);
  KXUNISDKGlobals::LOG("PPad: Command took: %.02f",
                       std::chrono::duration<double>(clock.now() - started).count());
  return status;
}

void PPadTransport::storeResponse(const uint8_t* body, size_t length) {
  {
    std::lock_guard<std::mutex> c(cacheMutex_);
    if (cmdCacheNCommands_ > 0) {
      // The answer of a queued command: it was reported as done when it was queued.
      KXUNISDKGlobals::LOG("PPad: Cache: removed command response");
      --cmdCacheNCommands_;
      return;
    }
  }
  std::lock_guard<std::mutex> w(waitMutex_);
  if (cmdLen_ + length > cmdBuffer_.size()) return;  // does not fit: dropped
  std::memcpy(cmdBuffer_.data() + cmdLen_, body, length);
  cmdLen_ += length;
  waitCv_.notify_all();
}

void PPadTransport::abortWait() {
  std::lock_guard<std::mutex> w(waitMutex_);
  ++abortGeneration_;
  waitCv_.notify_all();
}

void PPadTransport::setCaching(bool caching) {
  const bool was = caching_.exchange(caching);
  if (was && !caching) flushCache();
}

bool PPadTransport::flushCache() {
  const auto here = link_.watch();
  std::unique_lock<std::mutex> f(flushMutex_);
  foundation::Bytes batch;
  int frames;
  {
    std::lock_guard<std::mutex> c(cacheMutex_);
    batch.swap(cmdCacheBuffer_);
    frames = cmdCacheQueued_;
    cmdCacheQueued_ = 0;
  }
  if (batch.empty()) return true;
  KXUNISDKGlobals::LOG("PPad: cmdFlushCache, data=%d", int(batch.size()));
  const bool written = writeToLink(batch.data(), batch.size());
  if (!here) {
    f.release();  // let go inside its link's write: nothing of it is touched, its lock neither
    return false;
  }
  if (written) return true;
  KXUNISDKGlobals::LOG("PPad: write failed on flush cache");
  // The batch is not retried, so its responses will never come.
  std::lock_guard<std::mutex> c(cacheMutex_);
  cmdCacheNCommands_ = std::max(0, cmdCacheNCommands_ - frames);
  return false;
}

void PPadTransport::resetCache() {
  std::lock_guard<std::mutex> c(cacheMutex_);
  cmdCacheBuffer_.clear();
  cmdCacheQueued_ = 0;
  cmdCacheNCommands_ = 0;
}

int PPadTransport::cachedResponsesOutstanding() const {
  std::lock_guard<std::mutex> c(cacheMutex_);
  return cmdCacheNCommands_;
}

void PPadTransport::startCacheWriteThread(std::weak_ptr<PPadTransport> self) {
  std::lock_guard<std::mutex> t(threadMutex_);
  if (cacheThread_.joinable() && !threadEnded_) return;  // still running
  threadEnded_ = false;
  cacheThread_.startTurns("CacheWrite Thread", std::move(self), &PPadTransport::cacheWriteTurn);
}

void PPadTransport::stopCacheWriteThread() {
  foundation::OwnedThread t;
  {
    std::lock_guard<std::mutex> l(threadMutex_);
    cacheThread_.stop();
    t = std::move(cacheThread_);
  }
  t.join();
}

std::optional<foundation::Duration> PPadTransport::cacheWriteTurn(PPadTransport& t) {
  const foundation::ClockInForce& clock = Clock::current();
  if (!(t.fakeConnected || t.conn.state() == 2)) {
    std::lock_guard<std::mutex> l(t.threadMutex_);
    t.threadEnded_ = true;
    return std::nullopt;
  }
  bool due;
  {
    std::lock_guard<std::mutex> c(t.cacheMutex_);
    due = !t.cmdCacheBuffer_.empty() && clock.now() - t.cmdCacheTime_ >= kCacheQuiet;
  }
  if (due) {
    KXUNISDKGlobals::LOG("PPad: Cache: flushing...");
    t.flushCache();
    std::lock_guard<std::mutex> c(t.cacheMutex_);
    t.cmdCacheTime_ = clock.now();
  }
  return kCachePoll;
}

}  // namespace kestra
