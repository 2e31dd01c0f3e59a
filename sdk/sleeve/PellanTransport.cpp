#include "sdk/sleeve/PellanTransport.h"

#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/sleeve/PellanFrame.h"

namespace kestra {
namespace {

// What a status byte of the sleeve's reply means to the caller: the error code and its text.
struct StatusError {
  int code;
  const char* text;
};

constexpr StatusError kStatusErrors[] = {
    {kErrorGeneral, "General error"},                                               // 1
    {kErrorInvalidParameter, "Invalid data length"},                                // 2
    {kErrorInvalidParameter, "Invalid argument"},                                   // 3
    {kErrorInvalidCommand, kTextInvalidCommand},                                    // 4
    {kErrorTimeout, "Timeout"},                                                     // 5
    {kErrorNoResource, "Module inactive"},                                          // 6
    {kErrorCommandFailed, "Operation is not permitted"},                            // 7
    {kErrorInvalidParameter, "Authentication required or authentication attempt failed"},  // 8
    {kErrorBusy, "Module busy"},                                                    // 9
};

// The error of a non-zero status; null for a status the sleeve does not document.
const StatusError* statusError(int status) {
  if (status < 1 || size_t(status) > std::size(kStatusErrors)) return nullptr;
  return &kStatusErrors[status - 1];
}

}  // namespace

foundation::Error pellanError(int code, std::string text) {
  return KXUNISDKGlobals::makeError(code, text);
}

bool pellanFail(foundation::Error* error, int code, std::string text) {
  return foundation::fail(error, pellanError(code, std::move(text)));
}

std::string pellanFormat(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

void pellanPause(foundation::Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  foundation::Clock::current().waitFor(lock, cv, d, [] { return false; });
}

PellanTransport::PellanTransport() { cmdBuffer_.resize(pellan::kMaxFrameSize); }

void PellanTransport::setLink(std::shared_ptr<PellanLink> link) { link_.keep(std::move(link)); }

bool PellanTransport::writeRaw(int channel, const uint8_t* data, size_t length) {
  return link_.ask<bool>("write", [&](PellanLink& l) { return l.write(channel, data, length); }).valueOr(false);
}

foundation::Duration PellanTransport::responseTimeout() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return responseTimeout_;
}

void PellanTransport::setResponseTimeout(foundation::Duration timeout) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  responseTimeout_ = timeout;
}

std::optional<foundation::MonoTime> PellanTransport::lastCommandTime() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return lastCommandTime_;
}

void PellanTransport::touchLastCommandTime() {
  const auto now = foundation::Clock::current().now();
  std::lock_guard<std::mutex> lock(stateMutex_);
  lastCommandTime_ = now;
}

bool PellanTransport::acquireCommandLock() {
  std::unique_lock<std::mutex> lock(lockMutex_);
  if (!foundation::Clock::current().waitFor(lock, lockCv_, kCommandLockTimeout,
                                            [this] { return !commandBusy_; }))
    return false;
  commandBusy_ = true;
  return true;
}

void PellanTransport::releaseCommandLock() {
  {
    std::lock_guard<std::mutex> lock(lockMutex_);
    commandBusy_ = false;
  }
  lockCv_.notify_one();
}

bool PellanTransport::holdReading(int channel) {
  // Under a manual clock commands wait as they always did (see `waitReply`).
  if (foundation::Clock::current().isManual() || !acquireCommandLock()) return false;
  // The link now, for this call: every call below goes to the same one.
  KXDelegateSlot<PellanLink> l{"PellanTransport"};
  l.set(link_.handOver());
  const auto alive = l.lease();
  bool held;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    held = heldLease_ != nullptr;
  }
  // The link is the caller's: it may let go of the transport from inside its call.
  const auto here = link_.watch();
  held = alive && !held &&
         l.ask<bool>("lendReading", [&](PellanLink& k) { return k.lendReading(channel); }).valueOr(false);
  if (!here) return false;
  if (held) {
    std::lock_guard<std::mutex> lock(waitMutex_);
    heldLink_.set(l.handOver());
    heldLease_ = alive;
    heldChannel_ = channel;
  }
  releaseCommandLock();
  return held;
}

void PellanTransport::releaseReading() {
  // Under the command lock, so that no command reads the link while it goes back. A lock
  // that cannot be had (a command stuck for its full wait) does not keep the reading away.
  const bool locked = acquireCommandLock();
  std::shared_ptr<const void> held;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    held = std::move(heldLease_);
    heldChannel_ = -1;
  }
  const auto here = heldLink_.watch();
  if (held) heldLink_.notify("endLending", [](PellanLink& k) { k.endLending(); });
  if (!here) return;  // let go by the link from inside its call
  heldLink_.clear();
  if (locked) releaseCommandLock();
}

void PellanTransport::storeReply(const uint8_t* frame, size_t length) {
  bool wake = false;  // a waiting command that reads a link itself
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    // A reply answers the command whose message id it echoes. One that came after its
    // command gave up (or that answers nothing sent) is dropped here, so that it is never
    // taken for the answer of the command waiting now.
    if (length >= pellan::kFrameHeaderSize && (!awaitedId_ || frame[5] != *awaitedId_)) {
      if (awaitedId_)
        KXUNISDKGlobals::LOG("PN:Stray reply dropped: command=%02x, id=%d, awaiting id=%d", frame[3], frame[5],
                             *awaitedId_);
      else
        KXUNISDKGlobals::LOG("PN:Stray reply dropped: command=%02x, id=%d, no command waiting", frame[3],
                             frame[5]);
      return;
    }
    // A reply longer than the command buffer is never copied past it: its header alone is
    // kept, so the command sees a reply shorter than its length field and fails.
    const size_t n = length <= cmdBuffer_.size() ? length : pellan::kFrameHeaderSize;
    std::copy(frame, frame + n, cmdBuffer_.begin());
    cmdLen_ = n;
    // One reply per command: a repeat of it is stray from here on.
    if (n >= pellan::kFrameHeaderSize) awaitedId_.reset();
    wake = reading_ && readerThread_ != std::this_thread::get_id();
  }
  waitCv_.notify_all();
  if (wake) reader_.notify("wakeLent", [](PellanLink& k) { k.wakeLent(); });
}

void PellanTransport::resetReply() {
  std::lock_guard<std::mutex> lock(waitMutex_);
  cmdLen_ = 0;
}

void PellanTransport::abortWait() {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    ++abortGeneration_;
    wake = reading_;
  }
  waitCv_.notify_all();
  if (wake) reader_.notify("wakeLent", [](PellanLink& k) { k.wakeLent(); });
}

uint64_t PellanTransport::startReply(uint8_t id) {
  std::lock_guard<std::mutex> lock(waitMutex_);
  cmdLen_ = 0;
  awaitedId_ = id;
  return abortGeneration_;
}

void PellanTransport::endReply() {
  std::lock_guard<std::mutex> lock(waitMutex_);
  awaitedId_.reset();
}

int PellanTransport::commWaitData(int count, foundation::Duration timeout) {
  if (count < 1) return 0;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    generation = abortGeneration_;
  }
  return waitReply(count, timeout, generation);
}

void PellanTransport::readUntilAnswered(const KXDelegateSlot<PellanLink>& link, const std::function<bool()>& answered,
                                         foundation::MonoTime deadline, const KXLife::Watch& here) {
  // Every change that ends the wait from another thread (a reply stored there, an abort)
  // wakes the reading; the slice is a safety net only.
  constexpr foundation::Duration kSlice = std::chrono::milliseconds(50);
  const foundation::ClockInForce& clock = foundation::Clock::current();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(waitMutex_);
      if (answered()) return;
    }
    const auto now = clock.now();
    if (now >= deadline) return;
    const foundation::Duration slice = std::min<foundation::Duration>(deadline - now, kSlice);
    if (link.call("readLent", [&](PellanLink& k) { k.readLent(slice); }) != KXCallOutcome::kAnswered || !here)
      return;
  }
}

int PellanTransport::waitReply(int count, foundation::Duration timeout, uint64_t generation,
                               int channel) {
  const foundation::ClockInForce& clock = foundation::Clock::current();
  const foundation::MonoTime deadline = clock.now() + timeout;
  KXUNISDKGlobals::LOG("PN:Wait");
  // The link is the caller's: it may let go of the transport from inside any of its calls
  // below, and then nothing of the transport is touched after it (the wait ends unanswered).
  const auto here = link_.watch();
  // Only a stored reply, the deadline or an abort since `generation` ends the wait, never a
  // spurious wake-up. Called with `waitMutex_` held.
  const std::function<bool()> answered = [&] {
    return cmdLen_ >= size_t(count) || abortGeneration_ != generation;
  };
  // The waiting thread reads the link itself while the link lends it the reading (for this
  // wait, or for the series it belongs to): the reply reaches it with no hand-over from the
  // run-loop thread. Not under a manual clock: there the wait must be one the clock knows of
  // (tests count its waiters and move it past deadlines), and a reply that comes while the
  // clock stands still must still be read, which the run-loop thread does.
  // The link now, for this wait: every call below goes to the same one, which `alive` keeps.
  KXDelegateSlot<PellanLink> l{"PellanTransport"};
  if (channel >= 0 && !clock.isManual()) l.set(link_.handOver());
  const auto alive = l.lease();
  bool reading = false;
  bool lentHere = false;
  if (alive) {
    bool held;
    {
      std::lock_guard<std::mutex> lock(waitMutex_);
      held = alive == heldLease_ && channel == heldChannel_;
    }
    if (held) {
      reading = true;
    } else {
      const bool lent = l.ask<bool>("lendReading", [&](PellanLink& k) { return k.lendReading(channel); }).valueOr(false);
      if (!here) return 0;
      reading = lentHere = lent;
    }
  }
  if (reading) {
    {
      std::lock_guard<std::mutex> lock(waitMutex_);
      reader_.set(l.handOver());
      reading_ = true;
      readerThread_ = std::this_thread::get_id();
    }
    readUntilAnswered(l, answered, deadline, here);
    if (here) {
      std::lock_guard<std::mutex> lock(waitMutex_);
      reading_ = false;
      reader_.clear();
    }
    // A lending that threw on the way is handed back all the same.
    if (lentHere) l.notify("endLending", [](PellanLink& k) { k.endLending(); });
    if (!here) return 0;
  }
  size_t held;
  {
    std::unique_lock<std::mutex> lock(waitMutex_);
    clock.waitFor(lock, waitCv_, deadline - clock.now(), answered);
    held = cmdLen_;
  }
  // A link that throws from `isOpen` is not open.
  const bool open = link_.ask<bool>("isOpen", [](PellanLink& k) { return k.isOpen(); }).valueOr(false);
  if (!here) return 0;
  if (commandsAllowed() && open) return int(std::min(held, size_t(count)));
  if (KXUNISDKGlobals::logging())
    KXUNISDKGlobals::LOG("PN:commWaitData aborting: connstate: %d, eastream: %s, open: %d", int(connState()),
                         link_.present() ? "present" : "(null)", int(open));
  return 0;
}

std::optional<foundation::Bytes> PellanTransport::sendCommand(int channel, int command,
                                                              const uint8_t* data,
                                                              size_t length, bool forced,
                                                              foundation::Error* error) {
  if (!acquireCommandLock()) {
    pellanFail(error, kErrorTimeout, "Failed aquiring command lock");
    return std::nullopt;
  }
  // The link is the caller's: one that lets go of the transport from inside its write (or a
  // read it was lent) has ended the command with it, and nothing of the transport is touched.
  const auto here = link_.watch();
  struct Release {
    PellanTransport* t;
    const KXLife::Watch& here;
    ~Release() {
      if (!here) return;
      t->endReply();
      t->releaseCommandLock();
    }
  } release{this, here};
  if (!commandsAllowed()) KXUNISDKGlobals::LOG("PN:channel=%d,command=%02x", channel, unsigned(command & 0xFF));
  if (!mayCommand(data, length, forced, error)) return std::nullopt;

  try {
    const Outgoing out = frameCommand(channel, command, data, length);
    // The abort count is taken before the link is looked up: a link that goes away from
    // here on ends the reply wait at once, even when the write itself still went out.
    const uint64_t generation = startReply(out.id);
    touchLastCommandTime();
    const KXCallOutcome sent = writeFrame(out);
    if (!here) {
      pellanFail(error, kErrorGeneral, "Unknown error occured");
      return std::nullopt;
    }
    if (sent == KXCallOutcome::kThrew) {
      pellanFail(error, kErrorGeneral, "Unknown error occured");
      return std::nullopt;
    }
    if (sent != KXCallOutcome::kAnswered) {
      KXUNISDKGlobals::LOG("PN:Timeout sending data: channel=%d,command=%02x", out.channel, out.code);
      pellanFail(error, kErrorTimeout,
                 pellanFormat("Timeout sending data: channel=%d, command=%02x", out.channel, out.code));
      return std::nullopt;
    }
    const auto reply = awaitReply(out, generation, error);
    if (!here || !reply) return std::nullopt;
    return replyResult(*reply, out, error);
  } catch (...) {
    pellanFail(error, kErrorGeneral, "Unknown error occured");
    return std::nullopt;
  }
}

bool PellanTransport::mayCommand(const uint8_t* data, size_t length, bool forced,
                                 foundation::Error* error) const {
  if (!commandsAllowed()) return pellanFail(error, kErrorTimeout, "Device not connected");
  if (firmwareUpdate() && !forced)
    return pellanFail(error, kErrorCommandFailed, "Firmware update is in progress, command rejected");
  // Compared without adding to `length`, which may be any 64-bit value.
  if (data && length > pellan::kMaxFrameSize - pellan::kFrameHeaderSize)
    return pellanFail(error, kErrorInvalidParameter, "Input length is too big");
  // A frame whose length field promises bytes that do not follow would make the sleeve take
  // the next frame for its data.
  if (!data && length != 0) return pellanFail(error, kErrorInvalidParameter, kTextInvalidParameter);
  return true;
}

PellanTransport::Outgoing PellanTransport::frameCommand(int channel, int command, const uint8_t* data,
                                                        size_t length) {
  Outgoing out;
  out.code = uint8_t(command);
  out.channel = channel;
  const int channels = nChannels();
  if (channel == 1 && channels == 1) {
    out.code = uint8_t(command + pellan::kChannelOneFold);
    out.channel = 0;
  } else if (channel < 0 || channel >= channels) {
    out.channel = 0;
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    out.id = messageId_++;
  }
  pellan::appendFrame(out.frame, out.code, pellan::kDirectionToDevice, out.id, data, length);
  return out;
}

KXCallOutcome PellanTransport::writeFrame(const Outgoing& out) {
  // The link now: every piece goes to the same one.
  KXDelegateSlot<PellanLink> l{"PellanTransport"};
  l.set(link_.handOver());
  const auto alive = l.lease();
  if (!alive) return KXCallOutcome::kAbsent;
  const size_t size = out.frame.size();
  const size_t piece = updaterLink() ? kUpdaterChunk : size;
  for (size_t off = 0; off < size; off += piece) {
    const size_t n = std::min(piece, size - off);
    const auto written =
        l.ask<bool>("write", [&](PellanLink& k) { return k.write(out.channel, out.frame.data() + off, n); });
    if (written.threw()) return KXCallOutcome::kThrew;
    if (!written.valueOr(false)) return KXCallOutcome::kAbsent;
    if (off + n < size) pellanPause(kUpdaterChunkPause);
  }
  return KXCallOutcome::kAnswered;
}

std::optional<foundation::Bytes> PellanTransport::awaitReply(const Outgoing& out, uint64_t generation,
                                                             foundation::Error* error) {
  // The link may let go of the transport within the wait: the reply is lost then, and nothing
  // of the transport is touched.
  const auto here = link_.watch();
  const int got = waitReply(int(pellan::kFrameHeaderSize), responseTimeout(), generation, out.channel);
  if (!here || got < int(pellan::kFrameHeaderSize)) {
    KXUNISDKGlobals::LOG("PN:Command response lost: channel=%d,command=%02x", out.channel, out.code);
    pellanFail(error, kErrorTimeout,
               pellanFormat("Command response lost: channel=%d, command=%02x", out.channel, out.code));
    return std::nullopt;
  }
  foundation::Bytes reply;
  {
    std::lock_guard<std::mutex> lock(waitMutex_);
    reply.assign(cmdBuffer_.begin(), cmdBuffer_.begin() + cmdLen_);
  }
  const size_t n = foundation::readBE16(reply.data() + 1);
  // A reply must hold its declared data and, within it, its two status bytes.
  if (reply.size() < n + pellan::kFrameHeaderSize || n < 2) {
    KXUNISDKGlobals::LOG("PN:Wrong packet length received: channel=%d,command=%02x", out.channel, out.code);
    pellanFail(error, kErrorTimeout,
               pellanFormat("Wrong packet length received: channel=%d, command=%02x", out.channel, out.code));
    return std::nullopt;
  }
  if (reply[3] != out.code) {
    KXUNISDKGlobals::LOG("PN:Wrong command received: channel=%d,command=%02x,packetLen=%d. Expected: %02x but received: %02x",
                         out.channel, out.code, int(reply.size()), out.code, reply[3]);
    pellanFail(error, kErrorTimeout,
               pellanFormat("Wrong command received: channel=%d. Expected: %02x but received: %02x",
                            out.channel, out.code, reply[3]));
    return std::nullopt;
  }
  reply.resize(n + pellan::kFrameHeaderSize);
  return reply;
}

std::optional<foundation::Bytes> PellanTransport::replyResult(const foundation::Bytes& reply,
                                                              const Outgoing& out, foundation::Error* error) {
  const uint8_t* d = reply.data() + pellan::kFrameHeaderSize;
  const int status = d[0];
  if (status == 0) return foundation::Bytes(d + 2, reply.data() + reply.size());
  const StatusError* known = statusError(status);
  if (!known) {
    pellanFail(error, kErrorGeneral,
               pellanFormat("Unknown error %d/%d: channel=%d, command=%02x", status, d[1], out.channel, out.code));
    return std::nullopt;
  }
  pellanFail(error, known->code, pellanFormat("%s: channel=%d, command=%02x", known->text, out.channel, out.code));
  return std::nullopt;
}

}  // namespace kestra
