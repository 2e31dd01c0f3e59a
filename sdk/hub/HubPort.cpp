// Port streams and port devices of the hub.

#include "sdk/hub/HubPort.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/hub/PagedFirmware.h"
#include "sdk/hub/HubFrame.h"
#include "sdk/hub/USBManager.h"

namespace kestra {

// Carries bytes between callers and one port of the hub. Writes go down through the port's stream,
// which cuts them into hub write commands and sends them by the USB manager, held weakly, so a
// port can outlive its hub and its writes then fail. Received bytes come up through the port
// device's `accessoryData`, which offers them to the device's delegate and, when there is none,
// puts them in two bounded buffers: one behind the byte stream's `read`, one behind `readData`.
// Bytes dropped from a full buffer are reported once, as an error, by the next read of it.
USBStream::USBStream(int slaveID, int portType, int connectionState, std::weak_ptr<USBManager> manager)
    : slaveID_(slaveID), portType_(portType), connectionState_(connectionState), manager_(std::move(manager)) {}

// A length beyond an int is refused before anything is sent, since the counting form below would
// shorten it. An empty write succeeds, as 0 equals 0.
bool USBStream::write(int channel, const uint8_t* data, size_t length) {
  // Every byte, not "0 or more": a write the deadline cut short did not do what was asked.
  return length <= size_t(std::numeric_limits<int>::max()) &&
         write(channel, data, length, kWriteTimeout, nullptr) == int(length);
}

int USBStream::write(int /*channel*/, const uint8_t* data, size_t length, foundation::Duration timeout,
                     Error* /*error*/) {
  if (length == 0) return 0;
  // The answer is a count in an int: a longer write sends that much and answers it.
  length = std::min(length, size_t(std::numeric_limits<int>::max()));
  // The strong reference is kept for the whole loop, so the manager can't be destroyed between
  // chunks.
  auto manager = manager_.lock();
  if (!manager) return -1;
  auto& clock = foundation::Clock::current();
  const auto deadline = clock.now() + timeout;
  size_t sent = 0;
  // The deadline is looked at only between commands; it doesn't cut short one already under way.
  // With a zero timeout nothing is sent and the answer is -1.
  while (sent < length && clock.now() < deadline) {
    const size_t chunk = std::min(length - sent, size_t(kMaxChunk));
    auto reply = manager->sendCommand(hub::kCmdWrite, slaveID_, data + sent, chunk, nullptr);
    // A failed hub command ends the write: the bytes the hub took before it are the answer, as
    // when the deadline cuts the write, and -1 when it took none (never 0, which the yes/no
    // form would read as success).
    if (!reply) break;
    size_t accepted = chunk;
    // The reply's first two bytes, high byte first, count what the hub took: for a chunk of 100, a
    // reply of 00 3C means 60, and the next chunk starts at byte 60. A shorter reply counts as the
    // whole chunk. The `min` keeps `sent` from passing `length`.
    if (reply->size() >= 2) {
      accepted = std::min(chunk, size_t(((*reply)[0] << 8) | (*reply)[1]));
      // The hub took nothing: wait before offering the same bytes again, rather than flooding it
      // until the deadline.
      if (accepted == 0) pauseOnClock(kFullPause);
    }
    sent += accepted;
  }
  // The count of bytes that went out, short or whole: a caller that took a short write for an
  // error would send them twice. Only a write that sent nothing answers -1.
  return sent == 0 ? -1 : int(sent);
}

// ---- Port byte stream ------------------------------------------------------------------------

void TrelmoStream::setDelegate(std::weak_ptr<TrelmoStreamDelegate> d) { delegate_.set(std::move(d)); }

void TrelmoStream::send(int event) {
  delegate_.notify("handleEvent", [&](TrelmoStreamDelegate& d) { d.handleEvent(event); });
}

void TrelmoStream::open() {
  status_ = 2;
  clear();
  if (notificationsEnabled_) send(kTrelmoOpenCompleted);
}

void TrelmoStream::close() {
  // The exchange lets one caller alone see the open state, so the end is told once per `open`, and
  // not at all for a stream that wasn't open.
  const int was = status_.exchange(6);
  if (was == 2) send(kTrelmoEndEncountered);
}

namespace {

Error lostUnread(size_t lost) {
  const Error e = KXUNISDKGlobals::makeError(
      kErrorIO, "Input/Output error: " + std::to_string(lost) + " received bytes were lost unread");
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return e;
}

}  // namespace

int TrelmoStream::read(uint8_t* buffer, int maxLength, Error* error) {
  std::unique_lock lock(mutex_);
  // Taking the count resets it, so the loss is told once and the next call returns the bytes that
  // were kept. The lock is released before the error is built and logged.
  if (const size_t lost = std::exchange(dropped_, 0)) {
    lock.unlock();
    foundation::fail(error, lostUnread(lost));
    return -1;
  }
  const int n = std::min(maxLength, int(streamData_.size()));
  if (n <= 0) return 0;
  std::copy(streamData_.begin(), streamData_.begin() + n, buffer);
  streamData_.erase(streamData_.begin(), streamData_.begin() + n);
  return n;
}

bool TrelmoStream::hasBytesAvailable() const {
  std::lock_guard lock(mutex_);
  return !streamData_.empty();
}

int TrelmoStream::write(const uint8_t* data, int length) {
  auto port = port_.lock();
  // A negative length becomes 0; cast straight to `size_t` it would be a huge one.
  return port ? port->write(0, data, size_t(std::max(length, 0)), USBStream::kWriteTimeout, nullptr) : -1;
}

void TrelmoStream::clear() {
  std::lock_guard lock(mutex_);
  streamData_.clear();
  dropped_ = 0;
}

void TrelmoStream::setDataNotification(foundation::Duration maxTime, int maxLength, const Bytes& sequence) {
  std::lock_guard lock(mutex_);
  maxTime_ = maxTime;
  maxLength_ = maxLength;
  sequence_ = sequence;
}

namespace {

// Appends and then drops the oldest bytes beyond `cap`, counting them into `dropped`.
void appendBounded(Bytes& buffer, size_t& dropped, const uint8_t* data, size_t length, size_t cap,
                   const char* what) {
  buffer.insert(buffer.end(), data, data + length);
  if (buffer.size() <= cap) return;
  // With a cap of 10, 8 bytes held and 5 arriving, the 3 oldest go and `dropped` grows by 3. The
  // caller holds the mutex that guards both `buffer` and `dropped`.
  const size_t drop = buffer.size() - cap;
  buffer.erase(buffer.begin(), buffer.begin() + long(drop));
  dropped += drop;
  KXUNISDKGlobals::LOG("TRELMO:%s: %zu unread bytes dropped", what, drop);
}

}  // namespace

void TrelmoStream::streamAppendData(const uint8_t* data, int length) {
  if (!data || length <= 0) return;
  std::lock_guard lock(mutex_);
  appendBounded(streamData_, dropped_, data, size_t(length), kMaxUnread, "stream");
}

void TrelmoStream::streamNotify() {
  if (!notificationsEnabled_) return;
  bool announce;
  {
    // The choice is made under the lock but the event is sent after it, because a delegate that
    // calls `read` from its handler takes the same mutex.
    std::lock_guard lock(mutex_);
    // A positive `maxLength_` decides alone: at 5, 3 unread bytes stay silent and 5 are announced.
    if (maxLength_ > 0)
      announce = int(streamData_.size()) >= maxLength_;
    else
      announce = maxTime_ == foundation::Duration::zero() && sequence_.empty();
  }
  if (announce) send(kTrelmoHasBytesAvailable);
}

// ---- Port device --------------------------------------------------------------------------

std::shared_ptr<TrelmoDevice> TrelmoDevice::create(std::shared_ptr<USBStream> stream, bool rs232) {
  std::shared_ptr<TrelmoDevice> d(new TrelmoDevice(std::move(stream), rs232));
  // Done here and not in the constructor, because the stream is given a `shared_ptr` to the
  // finished device.
  d->stream_->setDelegate(d);
  d->portIndex = d->stream_->slaveID();
  return d;
}

// `istream_` is built from the member `stream_`, the parameter having been moved from, so
// `stream_` must stay declared before it.
TrelmoDevice::TrelmoDevice(std::shared_ptr<USBStream> stream, bool rs232)
    : stream_(std::move(stream)), rs232_(rs232), istream_(stream_) {
  istream_.setNotificationsEnabled(true);
  istream_.open();
}

std::optional<Bytes> TrelmoDevice::sendCommand(int command, const Bytes& data, Error* error) {
  auto m = stream_->manager();
  if (!m) {
    foundation::fail(error,
                     KXUNISDKGlobals::makeError(kErrorNoDevice, std::string(kTextNoDevice)));
    return std::nullopt;
  }
  return m->sendCommand(command, portIndex, data, error);
}

std::optional<Bytes> TrelmoDevice::readData(int length, foundation::Duration timeout, Error* error) {
  std::unique_lock lock(mutex_);
  if (const size_t lost = std::exchange(rxDropped_, 0)) {
    lock.unlock();
    foundation::fail(error, lostUnread(lost));
    return std::nullopt;
  }
  foundation::Clock::current().waitFor(lock, rxCv_, timeout, [&] {
    // A length of 0 or less waits for any byte and then takes everything held.
    return length <= 0 ? !rxBuf_.empty() : rxBuf_.size() >= size_t(length);
  });
  // Running out of time is an error only when nothing came: asked for 10 with 4 held, the call
  // returns those 4.
  if (rxBuf_.empty()) {
    foundation::fail(error,
                     KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Timeout waitintg for data")));
    return std::nullopt;
  }
  const size_t n = length <= 0 ? rxBuf_.size() : std::min(rxBuf_.size(), size_t(length));
  Bytes out(rxBuf_.begin(), rxBuf_.begin() + long(n));
  rxBuf_.erase(rxBuf_.begin(), rxBuf_.begin() + long(n));
  return out;
}

int TrelmoDevice::writeData(const Bytes& data, foundation::Duration timeout, Error* error) {
  return stream_->write(0, data.data(), data.size(), timeout, error);
}

std::optional<std::vector<std::string>> TrelmoDevice::accessoryShouldConnect(const std::string&,
                                                                             std::vector<std::string> channels) {
  return channels;
}

void TrelmoDevice::accessoryConnected(const std::shared_ptr<EAStream>&) {
  std::lock_guard lock(mutex_);
  // Bytes and losses of an earlier connection must not be read as this one's.
  rxBuf_.clear();
  rxDropped_ = 0;
}

void TrelmoDevice::accessoryDisconnected(const std::shared_ptr<EAStream>&) {
  std::lock_guard lock(mutex_);
  rxBuf_.clear();
  rxDropped_ = 0;
}

int TrelmoDevice::accessoryData(int channel, const uint8_t* buffer, int length) {
  // A local copy, so the bytes don't depend on the device while the delegate runs.
  const Bytes bytes(buffer, buffer + length);
  if (channel == 1) {
    delegate_.notify("TrelmoUSBInterruptDataReceivedForDevice",
                     [&](TrelmoDeviceDelegate& d) { d.TrelmoUSBInterruptDataReceivedForDevice(*this, bytes); });
  } else if (channel == 0) {
    // The delegate's bytes are its own, taken or not: a delegate that threw on them lost them.
    // (A delegate that let go of the device from inside its call leaves nothing to append to.)
    const auto here = delegate_.watch();
    const auto told = delegate_.call("TrelmoDataReceivedForDevice",
                                     [&](TrelmoDeviceDelegate& d) { d.TrelmoDataReceivedForDevice(*this, bytes); });
    if (!here) return length;
    // Both buffers get the bytes, each with its own bound; reading one doesn't empty the other.
    // `mutex_` is taken only after `streamNotify`, so the stream's delegate runs without it.
    if (told == KXCallOutcome::kAbsent) {
      istream_.streamAppendData(bytes.data(), int(bytes.size()));
      istream_.streamNotify();
      std::lock_guard lock(mutex_);
      appendBounded(rxBuf_, rxDropped_, bytes.data(), bytes.size(), TrelmoStream::kMaxUnread, "port");
      // Wakes all waiters, since each checks the buffer against its own length.
      rxCv_.notify_all();
    }
  }
  return length;
}

void TrelmoDevice::setDelegate(std::weak_ptr<TrelmoDeviceDelegate> d) { delegate_.set(std::move(d)); }

std::string TrelmoDevice::portConfig() const {
  std::lock_guard lock(mutex_);
  return portConfig_;
}

// Only stores the text; nothing is sent to the hub.
void TrelmoDevice::setPortConfig(const std::string& text) {
  std::lock_guard lock(mutex_);
  portConfig_ = text;
}

bool TrelmoDevice::setRS232ConfigWithBaud(int baud, int dataBits, int stopBits, int parity, int flowControl,
                                          Error* error) {
  const uint32_t b = uint32_t(baud);
  // The baud rate goes high byte first: 115200 is 00 01 C2 00, followed by one byte for each other
  // setting.
  const Bytes data{uint8_t(b >> 24),      uint8_t(b >> 16),     uint8_t(b >> 8),
                   uint8_t(b),            uint8_t(dataBits),    uint8_t(stopBits),
                   uint8_t(parity),       uint8_t(flowControl)};
  return sendCommand(hub::kCmdSerialSettings, data, error).has_value();
}

}  // namespace kestra
