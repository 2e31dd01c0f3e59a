// The HID barcode, keyboard and magnetic-stripe readers on hub ports.

#include "sdk/hub/HubReaders.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/hub/HubPort.h"

namespace kestra {

// ---- Common -----------------------------------------------------------------------------

void HubReader::setDelegate(std::weak_ptr<HubReaderDelegate> d) { delegate_.set(std::move(d)); }

std::shared_ptr<HubReaderDelegate> HubReader::delegate() const { return delegate_.forCaller(); }

// Returns a copy made under the lock. The value is the one from the last set-up and is not cleared
// when the port goes away.
std::optional<TrelmoUSBDeviceDescriptor> HubReader::usbDeviceDescriptor() const {
  std::lock_guard lock(mutex_);
  return descriptor_;
}

// A 0 without an error means the feature is not this reader's. A connected `BarcodeHID` answers 5
// for feature 1 and 0 for anything else.
int HubReader::getSupportedFeature(int feature, Error* error) const {
  if (!connected()) {
    foundation::fail(error, KXUNISDKGlobals::makeError(0, std::string("Device is not connected")));
    return 0;
  }
  return feature == feature_ ? featureValue_ : 0;
}

template <class F>
void HubReader::post(std::string_view name, F f) const {
  if (!delegate_.present()) return;
  std::weak_ptr<const HubReader> weak = weak_from_this();
  // The task holds the reader weakly, so a queued report does not keep it alive. `name` is a view
  // and is not copied: callers must pass text that outlives the task, as the literals here do.
  foundation::MainQueue::post([weak, name, f = std::move(f)] {
    if (auto self = weak.lock()) self->delegate_.notify(name, f);
  });
}

std::optional<std::vector<std::string>> HubReader::accessoryShouldConnect(const std::string& /*name*/,
                                                                          std::vector<std::string> channels) {
  KXUNISDKGlobals::LOG("%s: accessoryShouldConnect: %s", tag_, channels.empty() ? "" : channels[0].c_str());
  // Only the first protocol string decides. `claims` may also record state, as `BarcodeHID` does
  // with its mode, so it has to run before any data arrives.
  if (channels.empty() || !claims(channels.front())) return std::nullopt;
  return channels;
}

void HubReader::accessoryConnected(const std::shared_ptr<EAStream>& stream) {
  KXUNISDKGlobals::LOG("%s: accessoryConnected", tag_);
  // The set-up's ticket: none when the caller disconnected since it last connected. The
  // port's link is the hub's, and stays.
  const auto ticket = conn_.offered();
  if (!ticket) {
    KXUNISDKGlobals::LOG("%s: offered after the caller disconnected", tag_);
    return;
  }
  // Drops what an earlier port left half read, so it cannot be joined to the first report of this
  // one.
  resetReading();
  // A stream that is not a `USBStream` leaves `port` null: it gets no descriptor and skips the hub
  // check below.
  const auto port = std::dynamic_pointer_cast<USBStream>(stream);
  const auto hub = port ? port->manager() : nullptr;
  std::optional<TrelmoUSBDeviceDescriptor> descriptor;
  // Fetched before `mutex_` is taken, so callers of `usbDeviceDescriptor` do not wait on the hub.
  if (hub) descriptor = hub->getUSBDeviceDescriptorForSlave(port->slaveID());
  {
    std::lock_guard lock(mutex_);
    descriptor_ = std::move(descriptor);
    stream_ = stream;
  }
  // A port of a hub that is gone (the caller disconnected it, which disconnects this reader
  // right after) connects nothing; nor does a set-up the caller's disconnect overtook.
  if ((port && (!hub || !hub->connected())) || !conn_.raise(2, *ticket, true)) {
    KXUNISDKGlobals::LOG("%s: disconnected during the set-up", tag_);
    return;
  }
  post("connectionState", [](HubReaderDelegate& d) { d.connectionState(2); });
}

void HubReader::disconnect() {
  // The delegate hears 0 for the caller's own disconnect, as against 1 when the port is removed.
  if (conn_.disconnect() != 0) post("connectionState", [](HubReaderDelegate& d) { d.connectionState(0); });
}

void HubReader::accessoryDisconnected(const std::shared_ptr<EAStream>& stream) {
  KXUNISDKGlobals::LOG("%s: accessoryDisconnected", tag_);
  {
    std::lock_guard lock(mutex_);
    // The old port of a session the hub has replaced: the reader may be on the new one by now.
    if (stream && stream_ && stream_ != stream) return;
    stream_.reset();
  }
  conn_.lower(0);
  post("connectionState", [](HubReaderDelegate& d) { d.connectionState(1); });
}

// ---- Barcode scanner ----------------------------------------------------------------------

bool BarcodeHID::claims(const std::string& protocol) {
  // The claim also selects the mode that `accessoryData` uses to choose its parser; an unknown
  // protocol leaves the mode as it was.
  if (protocol == "hid.barcode") {
    hid_ = 0;
    return true;
  }
  if (protocol == "serial.barcode") {
    hid_ = 1;
    return true;
  }
  return false;
}

void BarcodeHID::resetReading() {
  std::lock_guard lock(barLock_);
  typed_.clear();
  timerArmed_ = false;
  // A quiet check still queued carries the old number and ends without touching the new
  // connection's barcode.
  ++generation_;
}

int BarcodeHID::accessoryData(int /*channel*/, const uint8_t* buffer, int length) {
  // A scan's report: its length only.
  KXUNISDKGlobals::LOG("%s: accessoryData: %d bytes", tag_, length);
  if (hid_ == 0)
    keyboardReport(buffer, length);
  else
    serialData(buffer, length);
  return length;
}

void BarcodeHID::keyboardReport(const uint8_t* r, int length) {
  std::lock_guard lock(barLock_);
  // The length is tested first because the other tests index the report. A zero in byte 2 means no
  // key is down, as in the report sent on release.
  if (length != 8 || r[1] != 0 || r[2] == 0 || int(typed_.size()) > kMaxBarcode) return;
  for (char c : processHIDData(r, length)) {
    // A typed line end completes the barcode at once, without waiting for the quiet time.
    if (c == '\r' || c == '\n') {
      sendBarcode();
      return;
    }
    if (int(typed_.size()) >= kMaxBarcode) continue;  // the rest of an over-long code is dropped
    typed_.push_back(c);
    armQuietTimer();
  }
}

void BarcodeHID::armQuietTimer() {
  lastBarTime_ = foundation::Clock::current().now();
  // While a check is pending, further keys only move `lastBarTime_`; the check itself decides
  // whether to wait longer.
  if (timerArmed_) return;
  timerArmed_ = true;
  quietCheck(std::static_pointer_cast<BarcodeHID>(shared_from_this()), generation_);
}

// Looks again every tick until the keys have been quiet long enough. With keys at 0 and 30 ms, the
// check near 50 ms sees 20 ms of quiet and posts another; the one near 100 ms sees 70 ms, at least
// 51, and sends.
void BarcodeHID::quietCheck(std::weak_ptr<BarcodeHID> weak, uint64_t generation) {
  foundation::MainQueue::postAfter(kQuietTick, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->barLock_);
    // The flag is already down when a line end sent the barcode before this check ran.
    if (self->generation_ != generation || !self->timerArmed_) return;
    if (foundation::Clock::current().now() - self->lastBarTime_ >= kQuietTime)
      self->sendBarcode();
    else
      quietCheck(weak, generation);
  });
}

// Runs under `barLock_`, but the delegate is only called later from the main queue, outside that
// lock. Typed "123" goes out as 00 31 32 33; a line end with nothing typed reports nothing.
void BarcodeHID::sendBarcode() {
  timerArmed_ = false;
  if (typed_.empty()) return;
  Bytes barcode;
  barcode.reserve(typed_.size() + 1);
  barcode.push_back(0x00);
  barcode.insert(barcode.end(), typed_.begin(), typed_.end());
  typed_.clear();
  post("kxdev_barcodeData", [barcode](HubReaderDelegate& d) { d.kxdev_barcodeData(barcode); });
}

// Takes one line from a single report; nothing is carried over, so the terminator must be in the
// same report.
void BarcodeHID::serialData(const uint8_t* data, int length) {
  int start = 0;
  while (start < length && data[start] == 0) ++start;
  if (start >= length) return;
  int end = start;
  while (end < length && data[end] != '\n' && data[end] != 0) ++end;
  // The minimum counts a carriage return, which is removed only afterwards: "1234\r\n" has five
  // bytes and is delivered as "1234", while "1234\n" has four and is ignored.
  if (end >= length || end - start < kMinSerialLine) return;
  // The line without its terminator and without a carriage return before it.
  int last = end;
  if (last > start && data[last - 1] == '\r') --last;
  Bytes barcode;
  // A scanner that sends a symbology identifier ("]" and two characters) gives the type
  // itself; otherwise the barcode carries "not given".
  if (data[start] != ']') barcode.push_back(0x00);
  barcode.insert(barcode.end(), data + start, data + last);
  post("kxdev_barcodeData", [barcode](HubReaderDelegate& d) { d.kxdev_barcodeData(barcode); });
}

// ---- Keyboard ----------------------------------------------------------------------------

int KeyboardHID::accessoryData(int /*channel*/, const uint8_t* buffer, int length) {
  if (length != 8 || buffer[1] != 0 || buffer[2] == 0) return length;
  // Collects the decoded keys so that each can be posted as its own delegate call, in order. Only
  // presses are reported.
  struct Keys final : HidKeyReceiver {
    std::vector<std::tuple<int, signed char, int>> keys;
    void keyboardButtonPressed(bool, int vk, signed char c, int mods) override { keys.emplace_back(vk, c, mods); }
  } keys;
  processHIDEvents(&keys, buffer, length);
  for (const auto& [vk, c, mods] : keys.keys)
    post("keyboardButtonPressed", [vk = vk, c = c, mods = mods](HubReaderDelegate& d) { d.keyboardButtonPressed(true, vk, c, mods); });
  return length;
}

// ---- Magnetic-stripe reader ----------------------------------------------------------------

void Magtek::resetReading() {
  // Overwrites the characters first, since `clear` alone resets the length and need not erase
  // them.
  std::fill(tracks_.begin(), tracks_.end(), '\0');
  tracks_.clear();
  t1len_ = t2len_ = t3len_ = tlenexpected_ = 0;
}

// Gathers one card over as many reports as it needs. Lengths 79, 40 and 0 expect 119 characters: a
// first report of 64 bytes gives at most 57, from byte 7 on, and the next is read from byte 0.
int Magtek::accessoryData(int /*channel*/, const uint8_t* buffer, int length) {
  // A card's report: its length only.
  KXUNISDKGlobals::LOG("%s: accessoryData: %d bytes", tag_, length);
  const int n = std::min(length, kMaxReport);
  if (n < 8) return length;
  int from = 0;
  // Zero means no card is under way, so this report must start with the three track lengths.
  if (tlenexpected_ == 0) {
    t1len_ = buffer[3];
    t2len_ = buffer[4];
    t3len_ = buffer[5];
    tlenexpected_ = t1len_ + t2len_ + t3len_;
    if (tlenexpected_ > kMaxTracks) {
      // No card has tracks this long: the report is corrupt.
      KXUNISDKGlobals::LOG("%s: card refused, track lengths too long", tag_);
      resetReading();
      return length;
    }
    tracks_.clear();
    from = 7;
  }
  // Zero bytes are skipped as filler. The cap cannot stop a card from completing, because a larger
  // expected total was refused above.
  for (int i = from; i < n && int(tracks_.size()) < kMaxTracks; ++i)
    if (buffer[i] != 0) tracks_.push_back(char(buffer[i]));
  // When all three lengths are zero nothing is delivered, and the next report is read as a new
  // start.
  if (tlenexpected_ > 0 && int(tracks_.size()) >= tlenexpected_) {
    auto take = [&](int at, int len) -> OptTrack {
      if (len == 0) return std::nullopt;
      return tracks_.substr(size_t(at), size_t(len));
    };
    OptTrack t1 = take(0, t1len_), t2 = take(t1len_, t2len_), t3 = take(t1len_ + t2len_, t3len_);
    // Must follow the three `take` calls, which copy out of `tracks_` and use the lengths cleared
    // here.
    resetReading();
    post("magneticCardData", [t1, t2, t3](HubReaderDelegate& d) { d.magneticCardData(t1, t2, t3); });
  }
  return length;
}

}  // namespace kestra
