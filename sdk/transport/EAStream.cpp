#include "sdk/transport/EAStream.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadName.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/EAManager.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"

namespace kestra {

using accessory::StreamEvent;
using accessory::StreamStatus;
using foundation::Clock;

namespace {
// Waits `d` of the current clock.
void clockSleep(foundation::Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  Clock::current().waitFor(lock, cv, d, [] { return false; });
}

// The bytes of every channel carry card data (tracks, card numbers, PIN blocks, keys): a
// byte log names the direction, the channel and the length, never the bytes.
void logBytes(const char* direction, int channel, size_t length) {
  KXUNISDKGlobals::LOG("%s(%d): %zu bytes", direction, channel, length);
}
}  // namespace

EAStream::EAStream() = default;

EAStream::~EAStream() {
  // Normally `disconnect` ran already; this only releases what a lost stream still holds.
  closeSessions();
  if (registered_.exchange(false)) commRunLoop().stop(this);
}

KXUNISDKCommRunLoop& EAStream::commRunLoop() const {
  return commRunLoop_ ? *commRunLoop_ : KXUNISDKCommRunLoop::sharedClass();
}

std::shared_ptr<EAStream> EAStream::initWithAccessory(
    std::shared_ptr<accessory::Accessory> accessory, const std::vector<std::string>& channels,
    std::weak_ptr<EAStreamManagerDelegate> managerDelegate, KXUNISDKCommRunLoop* commRunLoop) {
  std::shared_ptr<EAStream> stream(new EAStream());
  stream->commRunLoop_ = commRunLoop;
  stream->managerDelegate_.set(std::move(managerDelegate));
  {
    std::lock_guard<std::mutex> lock(stream->stateMutex_);
    stream->accessory_ = std::move(accessory);
  }
  if (!stream->connectToAccessory(channels)) return nullptr;
  stream->connected_ = true;
  // The accessory may have gone while the sessions opened, before the stream was its
  // delegate: such a stream would never hear of the detach.
  if (auto a = stream->eaAccessory(); !a || !a->isConnected()) {
    stream->connected_ = false;
    stream->closeSessions();
    {
      std::lock_guard<std::mutex> lock(stream->stateMutex_);
      stream->accessory_.reset();
    }
    if (stream->registered_.exchange(false)) stream->commRunLoop().stop(stream.get());
    return nullptr;
  }
  return stream;
}

bool EAStream::connectToAccessory(const std::vector<std::string>& channels) {
  auto acc = eaAccessory();
  if (!acc) return false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    deviceName_ = acc->name();
    deviceModel_ = acc->modelNumber();
    firmwareRevision_ = acc->firmwareRevision();
    hardwareRevision_ = acc->hardwareRevision();
    serialNumber_ = acc->serialNumber();
  }
  // Opening waits for events that only the run-loop thread delivers.
  if (commRunLoop().isRunLoopThread()) return false;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    if (attemptOpen(channels)) {
      acc->setDelegate(weak_from_this());
      return true;
    }
    closeSessions();
    clockSleep(kRetryPause);
  }
  // A failed creation does not keep the run-loop thread alive.
  if (registered_.exchange(false)) commRunLoop().stop(this);
  return false;
}

bool EAStream::attemptOpen(const std::vector<std::string>& channels) {
  KXUNISDKCommRunLoop& comm = commRunLoop();
  comm.run(this);
  registered_ = true;
  foundation::RunLoop* loop = comm.runLoop();
  if (channels.empty() || !loop) return false;
  auto acc = eaAccessory();
  const int n = std::min<int>(int(channels.size()), kMaxChannels);
  channelCount_ = n;
  try {
    for (int i = 0; i < n; ++i) {
      auto session = accessory::Session::open(acc, channels[size_t(i)]);
      if (!session) {
        KXUNISDKGlobals::LOG("connectToAccessory: failed init session %s", channels[size_t(i)].c_str());
        return false;
      }
      {
        std::lock_guard<std::mutex> lock(stateMutex_);
        channels_[size_t(i)].session = session;
        channels_[size_t(i)].held = 0;
        loop_ = loop;
      }
      // The session's own streams (sealed types, FdStream.h).
      const auto start = [&](auto& s) {
        s.setDelegate(weak_from_this());
        s.schedule(*loop);
        s.open();
      };
      start(*session->inputStream());
      start(*session->outputStream());
    }
  } catch (const std::exception&) {
    KXUNISDKGlobals::LOG("connectToAccessory: opening sessions failed");
    return false;
  }
  for (int i = 0; i < n; ++i) {
    std::shared_ptr<accessory::Session> session;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      session = channels_[size_t(i)].session;
    }
    auto bothOpen = [&] {
      return session->inputStream()->status() == StreamStatus::Open &&
             session->outputStream()->status() == StreamStatus::Open;
    };
    auto failed = [&] {
      return session->inputStream()->status() == StreamStatus::Error ||
             session->outputStream()->status() == StreamStatus::Error;
    };
    std::unique_lock<std::mutex> lock(openMutex_);
    Clock::current().waitFor(lock, openCv_, kOpenTimeout, [&] { return bothOpen() || failed(); });
    if (bothOpen()) continue;
    // A session the accessory refused ends in an error at once; one it never answers is
    // given up after the time-out.
    KXUNISDKGlobals::LOG(failed() ? "connectToAccessory: failed init session %s"
                                  : "connectToAccessory: timeout opening session %s",
                         session->protocolString().c_str());
    return false;
  }
  return true;
}

void EAStream::closeSessions(bool logEach) {
  std::lock_guard<std::mutex> writeLock(eaLock_);
  std::array<std::shared_ptr<accessory::Session>, kMaxChannels> sessions;
  foundation::RunLoop* loop;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (int i = 0; i < kMaxChannels; ++i) sessions[size_t(i)] = std::move(channels_[size_t(i)].session);
    loop = loop_;
  }
  for (int i = 0; i < kMaxChannels; ++i) {
    const auto& s = sessions[size_t(i)];
    if (!s) continue;
    if (logEach) KXUNISDKGlobals::LOG("EACleanSession: %d", i);
    const auto end = [&](auto& st) {
      try {
        st.close();
        if (loop) st.remove(*loop);
        st.clearDelegate();
      } catch (...) {
        KXUNISDKGlobals::LOG("Exception closeing");
      }
    };
    end(*s->outputStream());
    end(*s->inputStream());
  }
}

int EAStream::channelCount() const { return channelCount_.load(); }

std::shared_ptr<accessory::Accessory> EAStream::eaAccessory() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return accessory_;
}

bool EAStream::isOpen() const {
  std::shared_ptr<accessory::Session> s;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    s = channels_[0].session;
  }
  return s && s->inputStream()->status() == StreamStatus::Open &&
         s->outputStream()->status() == StreamStatus::Open;
}

void EAStream::readThread(std::stop_token stop) const {
  foundation::setCurrentThreadName("EA Read Thread");
  std::mutex pauseMutex;
  std::condition_variable_any pause;
  while (!stop.stop_requested()) {
    std::shared_ptr<accessory::Session> s;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      s = channels_[0].session;
    }
    KXUNISDKGlobals::LOG("Write done: %d, Read has bytes: %d", int(s && s->outputStream()->hasSpaceAvailable()),
                         int(s && s->inputStream()->hasBytesAvailable()));
    std::unique_lock<std::mutex> lock(pauseMutex);
    pause.wait_for(lock, stop, kReadThreadPause, [] { return false; });
  }
}

void EAStream::handleEvent(accessory::Stream& stream, StreamEvent event) {
  const auto held = foundation::CallerHold::of(this);
  int channel = -1;
  bool isInput = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (int i = 0; i < kMaxChannels; ++i) {
      const auto& s = channels_[size_t(i)].session;
      if (!s) continue;
      if (s->inputStream().get() == &stream) {
        channel = i;
        isInput = true;
        break;
      }
      if (s->outputStream().get() == &stream) {
        channel = i;
        break;
      }
    }
  }
  switch (event) {
    case StreamEvent::ErrorOccurred:
      // An error changes nothing here: a waiting connect sees the stream's state, a write
      // fails on it.
      KXUNISDKGlobals::LOG("NSStreamEventErrorOccurred in stream:handleEvent");
      [[fallthrough]];
    case StreamEvent::OpenCompleted: {
      std::lock_guard<std::mutex> lock(openMutex_);
      openCv_.notify_all();
      break;
    }
    case StreamEvent::HasBytesAvailable:
      if (channel >= 0 && isInput) receive(channel);
      break;
    case StreamEvent::EndEncountered:
      KXUNISDKGlobals::LOG("NSStreamEventEndEncountered");
      if (channel >= 0) detach();
      break;
    default:
      break;
  }
}

void EAStream::receive(int channel, bool heldFirst) {
  std::lock_guard<std::mutex> reading(receiveMutex_);
  std::shared_ptr<accessory::Session> session;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    session = channels_[size_t(channel)].session;
  }
  if (!session) return;
  Channel& ch = channels_[size_t(channel)];
  auto& in = *session->inputStream();
  bool repeating = false;
  if (heldFirst) {
    if (ch.held == 0) return;
    int consumed = 0;
    consumed = driverData(channel, ch.buffer.data(), ch.held);
    if (consumed <= 0) return;
    consumed = std::min(consumed, ch.held);
    std::memmove(ch.buffer.data(), ch.buffer.data() + consumed, size_t(ch.held - consumed));
    ch.held -= consumed;
    // Reading may have stopped on the full buffer: the link reports no more until it is read.
    if (!in.hasBytesAvailable()) return;
    repeating = true;
  }
  for (;;) {
    if (in.status() != StreamStatus::Open) return;
    const size_t room = size_t(kReceiveBufferSize - ch.held);
    ssize_t n = in.read(ch.buffer.data() + ch.held, room);
    if (n < 1) return;
    logBytes("ER", channel, size_t(n));
    ch.held += int(n);
    int consumed = 0;
    consumed = driverData(channel, ch.buffer.data(), ch.held);
    if (consumed > 0) {
      consumed = std::min(consumed, ch.held);  // a driver never takes more than it was given
      std::memmove(ch.buffer.data(), ch.buffer.data() + consumed, size_t(ch.held - consumed));
      ch.held -= consumed;
    } else if (!repeating) {
      return;
    }
    // A read that did not fill the buffer drained the link; bytes that come later are
    // reported again.
    if (size_t(n) < room || !in.hasBytesAvailable()) return;
    repeating = true;
  }
}

void EAStream::offerHeld() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (int i = 0; i < kMaxChannels; ++i) {
    const auto& session = channels_[size_t(i)].session;
    if (!session) continue;
    // A lent channel is delivered on the lent loop (or when its lending ends).
    foundation::RunLoop* on = lending_ && session == lentSession_ ? lentLoop_.get() : loop_;
    if (!on) continue;
    std::weak_ptr<EAStream> weak = weak_from_this();
    on->perform([weak, i] {
      if (auto self = weak.lock()) self->receive(i, true);
    });
  }
}

bool EAStream::lendChannel(int channel) {
  if (channel < 0 || channel >= kMaxChannels) return false;
  std::shared_ptr<accessory::Session> session;
  foundation::RunLoop* loop;
  foundation::RunLoop* lent;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    session = channels_[size_t(channel)].session;
    loop = loop_;
    if (lending_ || !session || !loop) return false;
    if (!lentLoop_) lentLoop_ = std::make_unique<foundation::RunLoop>();
    lending_ = true;
    lent = lentLoop_.get();
  }
  if (session->inputStream()->status() != StreamStatus::Open) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    lending_ = false;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    lentSession_ = session;
  }
  // From here the run-loop thread reads nothing more of this input (a receive it has begun
  // finishes first, under `receiveMutex_`); bytes already waiting are reported on `lent`.
  auto& in = *session->inputStream();
  in.remove(*loop);
  in.schedule(*lent);
  return true;
}

void EAStream::readLent(foundation::Duration maxWait) {
  foundation::RunLoop* lent;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!lending_) return;
    lent = lentLoop_.get();
  }
  lent->runOnce(maxWait);
}

void EAStream::wakeLent() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (lending_) lentLoop_->wakeUp();
}

void EAStream::endLending() {
  std::shared_ptr<accessory::Session> session;
  foundation::RunLoop* loop;
  foundation::RunLoop* lent;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!lending_) return;
    session = std::move(lentSession_);
    loop = loop_;
    lent = lentLoop_.get();
  }
  // A session closed meanwhile stays closed: a closed stream is never watched again.
  auto& in = *session->inputStream();
  in.remove(*lent);
  if (loop) in.schedule(*loop);
  // What the input reported while it was lent (its end, an error) was queued on the lent
  // loop: it is delivered now, before the next lending, in the order it came.
  lent->runPerformedBlocks();
  std::lock_guard<std::mutex> lock(stateMutex_);
  lending_ = false;
}

bool EAStream::write(int channel, const uint8_t* data, size_t length) {
  if (length == 0) return true;
  logBytes("EW", channel, length);
  auto sendFailed = [] {
    KXUNISDKGlobals::LOG("EW: Send failed!");
    return false;
  };
  auto accessoryGone = [] {
    KXUNISDKGlobals::LOG("EW: Send failed2!");
    return false;
  };
  if (channel < 0 || channel >= kMaxChannels) return sendFailed();
  auto accessoryConnected = [this] {
    auto a = eaAccessory();
    return a && a->isConnected();
  };
  const foundation::ClockInForce& clock = Clock::current();
  foundation::MonoTime lastProgress = clock.now();
  if (!accessoryConnected()) return accessoryGone();
  size_t done = 0;
  for (;;) {
    std::shared_ptr<accessory::Session> session;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      session = channels_[size_t(channel)].session;
    }
    if (!session || !session->outputStream() ||
        session->outputStream()->status() != StreamStatus::Open ||
        Clock::current().now() - lastProgress > kWriteNoProgressTimeout)
      return sendFailed();
    {
      std::lock_guard<std::mutex> lock(eaLock_);
      // A link with no room takes nothing (0) and is tried again after a pause.
      ssize_t n = session->outputStream()->write(data + done, length - done);
      if (n >= 1) {
        done += size_t(n);
        lastProgress = Clock::current().now();
        if (done == length) return true;
      }
    }
    // The pause is the clock's, so that the time-out counts the same time as the pauses; it
    // ends early once the link has room again or the accessory has gone. (On the system
    // clock it runs its full length: the link is looked at again only when it ends.)
    {
      std::mutex m;
      std::condition_variable cv;
      std::unique_lock<std::mutex> lock(m);
      const auto output = session->outputStream();
      clock.waitFor(lock, cv, kWritePassPause,
                    [&] { return !accessoryConnected() || output->hasSpaceAvailable(); });
    }
    if (!accessoryConnected()) return accessoryGone();
  }
}

void EAStream::accessoryDidDisconnect(const std::shared_ptr<accessory::Accessory>& accessory) {
  const auto held = foundation::CallerHold::of(this);
  // A late callback for an accessory that is attached again is ignored.
  if (accessory && accessory->isConnected()) return;
  detach();
}

void EAStream::detach() {
  if (!connected_.exchange(false)) return;
  KXUNISDKGlobals::LOG("accessoryDidDisconnect");
  std::shared_ptr<EAStream> self = shared_from_this();
  managerDelegate_.notify("accessoryDisconnected", [&](EAStreamManagerDelegate& m) { m.accessoryDisconnected(self); });
  GlobalQueue::async([self] { self->disconnect(); });
}

void EAStream::disconnect() {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("EAClean: %x", unsigned(reinterpret_cast<uintptr_t>(this)));
  std::shared_ptr<accessory::Accessory> acc;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    acc = std::move(accessory_);
  }
  if (acc) {
    acc->setDelegate({});
    // The driver hears of it first, with no lock held: it may still look at the stream
    // (and a write it makes now fails quickly instead of waiting for our lock).
    std::shared_ptr<EAStream> self = weak_from_this().lock();
    if (hasDriver() && self) {
      if (foundation::MainQueue::isMainThread()) {
        driverDisconnected();
      } else if (commRunLoop().isRunLoopThread()) {
        // The main queue may be waiting for a reply this thread reads: do not wait for it.
        foundation::MainQueue::post([self] { self->driverDisconnected(); });
      } else {
        auto done = std::make_shared<bool>(false);
        auto m = std::make_shared<std::mutex>();
        auto cv = std::make_shared<std::condition_variable>();
        foundation::MainQueue::post([self, done, m, cv] {
          self->driverDisconnected();
          std::lock_guard<std::mutex> lock(*m);
          *done = true;
          cv->notify_all();
        });
        std::unique_lock<std::mutex> lock(*m);
        Clock::current().waitFor(lock, *cv, kDisconnectNoticeTimeout, [&] { return *done; });
      }
    }
    closeSessions(/*logEach=*/true);
  }
  unregisterWhenClosed();
  connected_ = false;
  KXUNISDKGlobals::LOG("EAClean: end");
}

void EAStream::unregisterWhenClosed() {
  // Under the write lock, which `closeSessions` holds while it closes: sessions that are
  // still held belong to a `disconnect` on another thread (waiting for the driver's
  // callback), which unregisters once it has closed them. Leaving the run-loop thread
  // before that would let it end under streams that are still scheduled on its loop.
  std::lock_guard<std::mutex> writeLock(eaLock_);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (const auto& ch : channels_)
      if (ch.session) return;
  }
  if (registered_.exchange(false)) commRunLoop().stop(this);
}

#define KX_STRING_PROPERTY(getter, setter, field)          \
  std::string EAStream::getter() const {                   \
    std::lock_guard<std::mutex> lock(stateMutex_);         \
    return field;                                          \
  }                                                        \
  void EAStream::setter(const std::string& v) {            \
    std::lock_guard<std::mutex> lock(stateMutex_);         \
    field = v;                                             \
  }
KX_STRING_PROPERTY(deviceName, setDeviceName, deviceName_)
KX_STRING_PROPERTY(deviceModel, setDeviceModel, deviceModel_)
KX_STRING_PROPERTY(firmwareRevision, setFirmwareRevision, firmwareRevision_)
KX_STRING_PROPERTY(hardwareRevision, setHardwareRevision, hardwareRevision_)
KX_STRING_PROPERTY(serialNumber, setSerialNumber, serialNumber_)
#undef KX_STRING_PROPERTY

void EAStream::setDelegate(std::weak_ptr<AccessoryManagerDelegate> driver) {
  delegate_.set(std::move(driver));
  // The sessions read from the moment they open, before the manager names the driver: what
  // came meanwhile (a device that speaks first, an answer still on its way from before the
  // port was last closed) is held with nobody to offer it to, and would wait there until the
  // device sent something more.
  offerHeld();
}

std::shared_ptr<AccessoryManagerDelegate> EAStream::delegate() const { return delegate_.forCaller(); }

void EAStream::setManagerDelegate(std::weak_ptr<EAStreamManagerDelegate> manager) {
  managerDelegate_.set(std::move(manager));
}

std::shared_ptr<EAStreamManagerDelegate> EAStream::managerDelegate() const { return managerDelegate_.forCaller(); }

bool EAStream::hasDriver() const { return delegate_.present(); }

void EAStream::driverConnected() {
  const auto held = foundation::CallerHold::of(this);
  std::shared_ptr<EAStream> self = shared_from_this();
  delegate_.notify("accessoryConnected", [&](AccessoryManagerDelegate& d) { d.accessoryConnected(self); });
}

int EAStream::driverData(int channel, const uint8_t* buffer, int length) {
  const auto held = foundation::CallerHold::of(this);
  const auto answer = delegate_.ask<int>("accessoryData", [&](AccessoryManagerDelegate& d) {
    return d.accessoryData(channel, buffer, length);
  });
  return answer.threw() ? length : answer.valueOr(0);
}

void EAStream::driverDisconnected() {
  const auto held = foundation::CallerHold::of(this);
  std::shared_ptr<EAStream> self = shared_from_this();
  delegate_.notify("accessoryDisconnected", [&](AccessoryManagerDelegate& d) { d.accessoryDisconnected(self); });
}

}  // namespace kestra
