#include "sdk/transport/CommStream.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"

namespace kestra {

using accessory::StreamEvent;
using accessory::StreamStatus;

std::shared_ptr<CommStream> CommStream::initWithName(const std::string& name,
                                                     KXUNISDKCommRunLoop* commRunLoop) {
  return std::shared_ptr<CommStream>(new CommStream(name, commRunLoop));
}

CommStream::CommStream(std::string name, KXUNISDKCommRunLoop* commRunLoop)
    : name_(std::move(name)), commRunLoop_(commRunLoop) {}

CommStream::~CommStream() {
  if (streamsOpened_.exchange(false)) {
    closeStreams();
    delegate_.notify("streamDisconnected", [&](CommStreamDelegate& d) { d.streamDisconnected(*this); });
  } else {
    closeStreams();
  }
}

KXUNISDKCommRunLoop& CommStream::commRunLoop() const {
  return commRunLoop_ ? *commRunLoop_ : KXUNISDKCommRunLoop::sharedClass();
}

void CommStream::setDelegate(std::weak_ptr<CommStreamDelegate> owner) { delegate_.set(std::move(owner)); }

std::shared_ptr<CommStreamDelegate> CommStream::delegate() const { return delegate_.forCaller(); }

int CommStream::offer(int held) {
  const auto answer = delegate_.ask<int>("streamData", [&](CommStreamDelegate& d) {
    return d.streamData(*this, readBuffer_.data(), held);
  });
  // Bytes the owner threw on are dropped, so that they cannot stop the stream for good.
  return answer.threw() ? held : answer.valueOr(0);
}

namespace {
using InSlot = KXDelegateSlot<accessory::InputStream>;
using OutSlot = KXDelegateSlot<accessory::OutputStream>;

// Adopts and opens one side of a pair, behind the door.
template <class Slot>
KXCallOutcome startOn(const Slot& slot, foundation::RunLoop* loop, const std::weak_ptr<CommStream>& owner) {
  return slot.call("open", [&](accessory::Stream& s) {
    s.setDelegate(owner);
    if (loop && !s.deliversOwnEvents()) s.schedule(*loop);
    s.open();
  });
}

// Lets go of one side of a pair, behind the door.
template <class Slot>
KXCallOutcome endOn(const Slot& slot, foundation::RunLoop* loop) {
  return slot.call("close", [&](accessory::Stream& s) {
    s.clearDelegate();
    s.close();
    if (loop) s.remove(*loop);
  });
}

}  // namespace

uint64_t CommStream::generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

void CommStream::streamThrew(uint64_t generation) {
  KXUNISDKGlobals::LOG("%s: a stream failed by an exception", name_.c_str());
  std::weak_ptr<CommStream> weak = weak_from_this();
  GlobalQueue::async([weak, generation] {
    auto self = weak.lock();
    if (!self || self->generation() != generation) return;  // that pair has gone already
    if (self->streamsOpened_)
      self->disconnect();
    else
      self->closeStreams();
  });
}

void CommStream::connect(std::shared_ptr<accessory::InputStream> input,
                         std::shared_ptr<accessory::OutputStream> output) {
  // Held for the call: its streams (the caller's) and its owner are called within it, and may
  // let the connection go there.
  const auto held = foundation::CallerHold::of(this);
  if (streamsOpened_) return;
  closeStreams();  // drops an earlier pair that never finished opening
  if (!input || !output) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inputStream_.keep(std::move(input));
    outputStream_.keep(std::move(output));
    ++generation_;
  }
  const auto own = inputStream_.ask<bool>("deliversOwnEvents", [](accessory::Stream& s) { return s.deliversOwnEvents(); });
  if (!own.answered()) {
    closeStreams();
    return;
  }
  const bool selfDelivering = *own.value();
  foundation::RunLoop* loop = nullptr;
  if (!selfDelivering) {
    commRunLoop().run(this);
    loop = commRunLoop().runLoop();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    registered_ = !selfDelivering;
    scheduledOn_ = loop;
  }
  connstate_ = kOpening;
  readLen_ = 0;
  const bool inputThrew = startOn(inputStream_, loop, weak_from_this()) == KXCallOutcome::kThrew;
  if (!inputThrew) KXUNISDKGlobals::LOG("%s: inputStream open", name_.c_str());
  const bool outputThrew = !inputThrew && startOn(outputStream_, loop, weak_from_this()) == KXCallOutcome::kThrew;
  if (!inputThrew && !outputThrew) KXUNISDKGlobals::LOG("%s: outputStream open", name_.c_str());
  // A pair that could not be opened is dropped here, on the caller's thread.
  if (inputThrew || outputThrew) closeStreams();
}

void CommStream::closeStreams() {
  const auto held = foundation::CallerHold::of(this);
  InSlot in("CommStream");
  OutSlot out("CommStream");
  foundation::RunLoop* loop;
  bool registered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in.keepFrom(inputStream_);
    out.keepFrom(outputStream_);
    inputStream_.clear();
    outputStream_.clear();
    ++generation_;
    loop = scheduledOn_;
    scheduledOn_ = nullptr;
    registered = registered_;
    registered_ = false;
  }
  // Each side is closed behind the door: one that throws is dropped all the same.
  if (endOn(in, loop) != KXCallOutcome::kAbsent) KXUNISDKGlobals::LOG("%s: inputStream closed", name_.c_str());
  if (endOn(out, loop) != KXCallOutcome::kAbsent) KXUNISDKGlobals::LOG("%s: outputStream closed", name_.c_str());
  if (registered) commRunLoop().stop(this);
  streamsOpened_ = false;
  connstate_ = kNotConnected;
}

void CommStream::disconnect() {
  const auto held = foundation::CallerHold::of(this);
  if (!streamsOpened_.exchange(false)) return;  // a pair that never opened is left alone
  KXUNISDKGlobals::LOG("%s: disconnect", name_.c_str());
  closeStreams();
  delegate_.notify("streamDisconnected", [&](CommStreamDelegate& d) { d.streamDisconnected(*this); });
}

void CommStream::clearReceive() {
  const auto held = foundation::CallerHold::of(this);
  readLen_ = 0;
  // Reading may have stopped on a full buffer; take up what is waiting.
  const uint64_t pair = generation();
  const auto waiting = inputStream_.ask<bool>("hasBytesAvailable", [](accessory::InputStream& s) { return s.hasBytesAvailable(); });
  if (waiting.threw()) return streamThrew(pair);
  if (!waiting.valueOr(false)) return;
  // The block is handed over under the lock: `closeStreams` clears `scheduledOn_` under it
  // before it leaves the run-loop thread, so a loop found here is still served.
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation_ != pair || !scheduledOn_) return;
  std::weak_ptr<CommStream> weak = weak_from_this();
  scheduledOn_->perform([weak] {
    if (auto self = weak.lock()) self->receive();
  });
}

void CommStream::handleEvent(accessory::Stream& stream, StreamEvent event) {
  const auto held = foundation::CallerHold::of(this);
  try {
    InSlot in("CommStream");
    OutSlot out("CommStream");
    uint64_t pair;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in.keepFrom(inputStream_);
      out.keepFrom(outputStream_);
      pair = generation_;
    }
    if (!in.holds(&stream) && !out.holds(&stream)) return;  // an event of an earlier pair
    switch (event) {
      case StreamEvent::OpenCompleted: {
        if (KXUNISDKGlobals::logging())
          KXUNISDKGlobals::LOG("stream:handleEvent: eventCode NSStreamEventOpenCompleted by %s",
                               KXUNISDKGlobals::describe(&stream).c_str());
        const auto inStatus = in.ask<StreamStatus>("status", [](accessory::Stream& s) { return s.status(); });
        const auto outStatus = out.ask<StreamStatus>("status", [](accessory::Stream& s) { return s.status(); });
        if (inStatus.threw() || outStatus.threw()) return streamThrew(pair);
        if (inStatus.valueOr(StreamStatus::Error) != StreamStatus::Open ||
            outStatus.valueOr(StreamStatus::Error) != StreamStatus::Open)
          return;
        if (streamsOpened_.exchange(true)) return;
        KXUNISDKGlobals::LOG("%s: Streams opened", name_.c_str());
        connstate_ = kOpen;
        // Bytes pending at the moment of opening are dropped.
        uint8_t discard[kReceiveBufferSize];
        if (in.call("read", [&](accessory::InputStream& s) { (void)s.read(discard, sizeof discard); }) ==
            KXCallOutcome::kThrew)
          return streamThrew(pair);
        delegate_.notify("streamConnected", [&](CommStreamDelegate& d) { d.streamConnected(*this); });
        break;
      }
      case StreamEvent::HasBytesAvailable:
        // Until both sides are open, bytes wait for the read that drops them at opening.
        if (streamsOpened_) receive();
        break;
      case StreamEvent::EndEncountered: {
        if (KXUNISDKGlobals::logging())
          KXUNISDKGlobals::LOG("stream:handleEvent: eventCode NSStreamEventEndEncountered by %s",
                               KXUNISDKGlobals::describe(&stream).c_str());
        std::shared_ptr<CommStream> self = shared_from_this();
        GlobalQueue::async([self] { self->disconnect(); });
        break;
      }
      default:
        break;
    }
  } catch (...) {
  }
}

void CommStream::offerHeld() {
  const auto held = foundation::CallerHold::of(this);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!inputStream_.present()) return;
  std::weak_ptr<CommStream> weak = weak_from_this();
  auto block = [weak] {
    if (auto self = weak.lock()) self->receive(true);
  };
  // Handed over under the lock, as in `clearReceive`: a loop found here is still served.
  if (scheduledOn_)
    scheduledOn_->perform(std::move(block));
  else
    GlobalQueue::async(std::move(block));
}

void CommStream::receive(bool heldFirst) {
  std::lock_guard<std::mutex> reading(receiveMutex_);
  // The pair of this receive, taken once: every read below reaches the same input.
  InSlot in("CommStream");
  uint64_t pair;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    in.keepFrom(inputStream_);
    pair = generation_;
  }
  if (!in.present()) return;
  const auto hasBytes = [&in] {
    return in.ask<bool>("hasBytesAvailable", [](accessory::InputStream& s) { return s.hasBytesAvailable(); });
  };
  if (heldFirst) {
    const int held = readLen_;
    if (held == 0) return;
    int consumed = offer(held);
    if (consumed <= 0) return;
    consumed = std::min(consumed, held);
    std::memmove(readBuffer_.data(), readBuffer_.data() + consumed, size_t(held - consumed));
    readLen_ = held - consumed;
    // Reading may have stopped on the full buffer: the link reports no more until it is read.
    const auto more = hasBytes();
    if (more.threw()) return streamThrew(pair);
    if (!more.valueOr(false)) return;
  }
  for (;;) {
    if (KXUNISDKGlobals::logging())
      in.notify("describe", [](accessory::InputStream& s) {
        KXUNISDKGlobals::LOG("Data received in stream:handleEvent: eventCode NSStreamEventHasBytesAvailable by %s",
                             KXUNISDKGlobals::describe(&s).c_str());
      });
    int held = readLen_;
    const auto read = in.ask<ssize_t>("read", [&](accessory::InputStream& s) {
      return s.read(readBuffer_.data() + held, size_t(kReceiveBufferSize - held));
    });
    // A read that threw has failed as the link's error does: the pair ends.
    if (read.threw()) return streamThrew(pair);
    const ssize_t n = read.valueOr(-1);
    if (n < 1) return;
    // The bytes may be card data: only their count is logged.
    KXUNISDKGlobals::LOG("SR: %zd bytes", n);
    held += int(std::min<ssize_t>(n, kReceiveBufferSize - held));
    readLen_ = held;
    int consumed = offer(held);
    if (consumed <= 0) return;
    consumed = std::min(consumed, held);
    const bool wasFull = held == kReceiveBufferSize;
    std::memmove(readBuffer_.data(), readBuffer_.data() + consumed, size_t(held - consumed));
    readLen_ = held - consumed;
    if (!wasFull) return;
    const auto more = hasBytes();
    if (more.threw()) return streamThrew(pair);
    if (!more.valueOr(false)) return;
  }
}

bool CommStream::write(const uint8_t* data, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  if (length == 0) return true;
  KXUNISDKGlobals::LOG("SW: %zu bytes", length);
  const foundation::ClockInForce& clock = foundation::Clock::current();
  const foundation::MonoTime start = clock.now();
  size_t done = 0;
  try {
    for (;;) {
      const uint64_t pair = generation();
      // One call through the door per attempt: the room, then the bytes.
      const auto wrote = outputStream_.ask<ssize_t>("write", [&](accessory::OutputStream& s) -> ssize_t {
        return s.hasSpaceAvailable() ? s.write(data + done, length - done) : 0;
      });
      if (wrote.outcome() == KXCallOutcome::kAbsent) return false;  // no pair
      if (wrote.threw()) {
        streamThrew(pair);
        return false;
      }
      const ssize_t n = *wrote.value();
      if (n < 0) return false;
      const bool progressed = n >= 1;
      if (progressed) {
        done += std::min(size_t(n), length - done);
        if (done == length) return true;
      }
      if (foundation::Clock::current().now() - start > kWriteTimeout) return false;
      // A full link is polled briefly rather than spun on.
      if (!progressed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    return false;
  }
}

}  // namespace kestra
