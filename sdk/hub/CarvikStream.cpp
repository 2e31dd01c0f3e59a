// The serial adapter's command transport, incoming packets, stream face and serial port.

#include "sdk/hub/CarvikStream.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/hub/PagedFirmware.h"

namespace kestra {

namespace {
// Logs the error, copies it out when the caller asked for it, and returns it. The text is passed
// as an argument, not as the format, so a percent sign in it does no harm.
Error logFail(Error* error, Error e) {
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  if (error) *error = e;
  return e;
}


// Turns a reply's first two bytes into an error, or nothing for success. The status table is
// searched first, and a match there ignores the code: status 3 on command 241 reads "Invalid
// argument: channel=0, command=241". A status outside the table is an error only when the code is
// not 0.
std::optional<Error> statusError(int status, int code, int channel, int command) {
  struct Entry {
    int status, code;
    const char* text;
  } static const table[] = {
      {1, -1, "General error"},
      {2, kErrorInvalidParameter, "Invalid data length"},
      {3, kErrorInvalidParameter, "Invalid argument"},
      {4, kErrorInvalidCommand, kTextInvalidCommand},
      {5, kErrorTimeout, "Timeout"},
      {6, kErrorUnsupported, "Module inactive"},
      {7, kErrorCommandFailed, "Operation is not permitted"},
      {8, kErrorCommandFailed, "Authentication required"},
  };
  for (const auto& e : table)
    if (e.status == status)
      return KXUNISDKGlobals::makeError(e.code, "%s: channel=%d, command=%d", e.text, channel, command);
  if (code != 0)
    return KXUNISDKGlobals::makeError(kErrorGeneral, "Unknown error %d: channel=%d, command=%d", code,
                                      channel, command);
  return std::nullopt;
}
}  // namespace

void CarvikStream::setDelegate(std::weak_ptr<CarvikStreamDelegate> d) { delegate_.set(std::move(d)); }

void CarvikStream::setControlDelegate(std::weak_ptr<CarvikControlDelegate> d) { control_.set(std::move(d)); }

void CarvikStream::notify(int event) {
  delegate_.notify("handleEvent", [&](CarvikStreamDelegate& d) { d.handleEvent(event); });
}

std::vector<std::string> CarvikStream::btConnectedDevices() const { return module_->btConnectedDevices(); }
std::vector<std::string> CarvikStream::btDeviceAddresses() const {
  return module_->btDeviceAddresses().value_or(std::vector<std::string>{});
}
std::vector<std::string> CarvikStream::btDeviceNames() const { return module_->btDeviceNames(); }
// The identity getters return copies made under the lock, because connecting and disconnecting
// rewrite these strings while other threads may ask for them.
std::string CarvikStream::deviceName() const { std::lock_guard l(mutex_); return deviceName_; }
std::string CarvikStream::deviceModel() const { std::lock_guard l(mutex_); return deviceModel_; }
std::string CarvikStream::firmwareRevision() const { std::lock_guard l(mutex_); return firmwareRevision_; }
std::string CarvikStream::hardwareRevision() const { std::lock_guard l(mutex_); return hardwareRevision_; }
std::string CarvikStream::serialNumber() const { std::lock_guard l(mutex_); return serialNumber_; }

// ---- Accessory contract --------------------------------------------------------------------

std::optional<std::vector<std::string>> CarvikStream::accessoryShouldConnect(const std::string& name,
                                                                             std::vector<std::string> channels) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test:
  // "Carvik R" passes, "My Carvik" does not. While one adapter is connected, another is refused.
  if (connected() || name.rfind(kCarvikAccessoryName, 0) != 0) return std::nullopt;
  if (std::find(channels.begin(), channels.end(), "com.sabrel.carvik.communication") == channels.end())
    return std::nullopt;
  return std::vector<std::string>{"com.sabrel.carvik.communication"};
}

void CarvikStream::accessoryConnected(const std::shared_ptr<EAStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  // The set-up's ticket: none when the caller disconnected since it last connected (the
  // link that opened belongs to a connection the caller has ended, and closes again).
  const auto ticket = conn_.offered();
  if (!ticket) {
    KXUNISDKGlobals::LOG("CARVIK:offered after the caller disconnected");
    stream->disconnect();
    return;
  }
  {
    // The stream and identity are stored before the state is raised, so whoever sees connected()
    // as true finds them filled in.
    std::lock_guard lock(mutex_);
    eaStream_ = stream;
    deviceName_ = stream->deviceName();
    deviceModel_ = stream->deviceModel();
    firmwareRevision_ = stream->firmwareRevision();
    hardwareRevision_ = stream->hardwareRevision();
    serialNumber_ = stream->serialNumber();
    // The model alone decides the features; a model other than "R" or "B" gets neither.
    serialSupported_ = deviceModel_ == "R";
    bluetoothSupported_ = deviceModel_ == "B";
  }
  if (!conn_.raise(2, *ticket, true)) {
    // The caller's disconnect came meanwhile, maybe before the link was kept: it closes here.
    stream->disconnect();
    return;
  }
  btDiscoverInProgress_ = false;
  discoverFilter = 0;
  tellControl("carvikConnected", [](CarvikControlDelegate& c) { c.carvikConnected(); });
}

void CarvikStream::accessoryDisconnected(const std::shared_ptr<EAStream>& stream) {
  const auto held = foundation::CallerHold::of(this);
  {
    std::lock_guard lock(mutex_);
    // A stream this driver no longer uses (a link the caller's disconnect closed before a
    // connect began another) says nothing about the current link.
    if (stream && eaStream_ && eaStream_ != stream) return;
  }
  // The state drops before the waiting commands are woken further down. Their wait ends on
  // !connected(), so waking them first would send them back to sleep until the timeout.
  conn_.lower(0);
  serialEnabled_ = btEnabled_ = serialSupported_ = bluetoothSupported_ = btDataMode_ = false;
  {
    std::lock_guard lock(mutex_);
    eaStream_.reset();
    deviceName_.clear();
    deviceModel_.clear();
    firmwareRevision_.clear();
    hardwareRevision_.clear();
    serialNumber_.clear();
  }
  // The radio's links went with the adapter.
  module_->btDeviceDisconnected("");
  {
    // Holding the lock while notifying closes the gap in which a command has tested its condition
    // but is not yet asleep, and would miss the wake-up.
    std::lock_guard lock(cmdMutex_);
    cmdCv_.notify_all();
  }
  tellControl("carvikDisconnected", [](CarvikControlDelegate& c) { c.carvikDisconnected(); });
  // No more radio events can end a running discovery, so it is finished here with an error.
  if (btDiscoverInProgress_)
    discoverFinish(
        KXUNISDKGlobals::makeError(kErrorCommandFailed, std::string("Lost connection with the module")));
  // The status is set before the event goes out, so a delegate that asks for it in its handler
  // sees 6.
  streamStatus_ = 6;
  tellControl("bluetoothDeviceDisconnected", [](CarvikControlDelegate& c) { c.bluetoothDeviceDisconnected(); });
  notify(kStreamEndEncountered);
}

// Returns how many leading bytes are used up; an incomplete frame at the end is left out of the
// count and must be offered again with more data. For 00 00 02 05 02 07 00 00, n is 2 and the
// frame is 8 bytes, so 8 is returned; with the last byte still to come, 0 is.
int CarvikStream::accessoryData(int /*channel*/, const uint8_t* buffer, int length) {
  const auto held = foundation::CallerHold::of(this);
  int pos = 0;
  while (length - pos >= kHeader) {
    const uint8_t* p = buffer + pos;
    const int n = (p[1] << 8) | p[2];
    // The largest n that passes is 506. This test must precede the one for missing bytes, or a
    // nonsense length would keep the parser waiting for a frame that cannot come.
    if (p[0] != 0 || n + kHeader > kMaxFrame) {
      // Not a frame start, or a length no frame has: skip to the next possible start.
      ++pos;
      while (pos < length && buffer[pos] != 0) ++pos;
      continue;
    }
    if (length - pos < n + kHeader) break;
    if (p[4] != 0x02) return length;  // wrong direction: everything held is dropped
    const int command = p[3];
    const uint8_t* data = p + kHeader;
    if (command == kCmdSerialIn) {
      // The first two data bytes are status and code; a packet with nothing after them adds
      // nothing to the stream.
      if (n > 2) appendStreamData(data + 2, n - 2);
    } else if (command == kCmdBluetoothEvent) {
      if (n > 2) processBTEvents(data + 2, n - 2);
    } else {
      std::lock_guard lock(cmdMutex_);
      // Only the reply that echoes the waiting command's message id answers it; one that
      // came after its command gave up, or that answers nothing sent, is dropped.
      if (awaitedId_ && p[5] == *awaitedId_) {
        reply_.assign(p, p + n + kHeader);
        replyReady_ = true;
        // With the id cleared, a repeated reply counts as stray and cannot overwrite reply_ before
        // the waiting command has copied it.
        awaitedId_.reset();
        cmdCv_.notify_all();
      } else {
        KXUNISDKGlobals::LOG("Carvik: stray reply dropped: command=%d, id=%d", command, p[5]);
      }
    }
    // Stray replies are counted too; skipped bytes and wrong-direction packets are not.
    ++framesReceived_;
    pos += n + kHeader;
  }
  return pos;
}

// Model "R" needs just an open stream, while model "B" must also be in data mode.
bool CarvikStream::dataPathOpen() const {
  return streamStatus_ == 2 && (serialSupported_ || (bluetoothSupported_ && btDataMode_));
}

// Bytes are kept even while the data path is closed; just the event is held back. With 65530 bytes
// unread, 10 more make 65540, so the oldest 4 go and dropped_ grows by 4 for the next read to
// report.
void CarvikStream::appendStreamData(const uint8_t* data, int length) {
  {
    std::lock_guard lock(mutex_);
    streamData_.insert(streamData_.end(), data, data + length);
    if (streamData_.size() > kMaxUnread) {
      // Nobody reads: keep the newest bytes rather than all of them.
      const size_t drop = streamData_.size() - kMaxUnread;
      streamData_.erase(streamData_.begin(), streamData_.begin() + long(drop));
      dropped_ += drop;
      KXUNISDKGlobals::LOG("SERR: %zu unread bytes dropped", drop);
    }
  }
  // The lock is released by now, since a delegate that calls read() from its handler needs mutex_
  // itself.
  if (dataPathOpen()) notify(kStreamHasBytesAvailable);
}

// ---- Command transport ----------------------------------------------------------------------

std::optional<Bytes> CarvikStream::sendCommand(int channel, int command, const Bytes& data, Error* error) {
  auto& clock = foundation::Clock::current();
  std::unique_lock lock(cmdMutex_);
  if (!clock.waitFor(lock, cmdCv_, kCommandLockTimeout, [&] { return !cmdBusy_; })) {
    logFail(error,
            KXUNISDKGlobals::makeError(kErrorCommandFailed, std::string("Failed aquiring command lock")));
    return std::nullopt;
  }
  // Tested after the wait for the lock, as the link may have gone in the meantime.
  if (!connected()) {
    logFail(error, KXUNISDKGlobals::makeError(kErrorNoResource, std::string("Device not connected")));
    return std::nullopt;
  }
  if (data.size() + kHeader > size_t(kMaxFrame)) {
    logFail(error,
            KXUNISDKGlobals::makeError(kErrorInvalidParameter, std::string("Input length is too big")));
    return std::nullopt;
  }
  std::shared_ptr<EAStream> stream;
  {
    // The copy keeps the stream alive during the write, even if accessoryDisconnected resets
    // eaStream_. Here mutex_ is taken inside cmdMutex_, so code holding mutex_ must not take
    // cmdMutex_, or the two could deadlock.
    std::lock_guard l(mutex_);
    stream = eaStream_;
  }
  cmdBusy_ = true;
  replyReady_ = false;
  reply_.clear();
  // The id wraps from 255 to 0.
  const uint8_t id = messageId_++;
  // Set before the write, because the reply can arrive on the run-loop thread before write
  // returns.
  awaitedId_ = id;
  // Nine data bytes for command 3 give the header 00 00 09 03 01 and the id.
  Bytes frame{0x00, uint8_t(data.size() >> 8), uint8_t(data.size()), uint8_t(command), 0x01, id};
  frame.insert(frame.end(), data.begin(), data.end());
  // Ends the command on each path once cmdBusy_ is set, and must be called with cmdMutex_ held.
  // The lock stays held until the reply is copied, so the next command cannot clear reply_ first.
  // The copy leaves out the six header bytes and keeps status and code.
  auto done = [&](std::optional<Error> e) -> std::optional<Bytes> {
    cmdBusy_ = false;
    awaitedId_.reset();
    cmdCv_.notify_all();
    if (e) {
      KXUNISDKGlobals::LOG("channel=%d,command=%d", channel, command);
      logFail(error, *e);
      return std::nullopt;
    }
    return Bytes(reply_.begin() + kHeader, reply_.end());
  };
  lock.unlock();
  const bool written = stream && stream->write(0, frame);
  if (written) ++framesSent_;
  lock.lock();
  if (!written)
    return done(KXUNISDKGlobals::makeError(kErrorTimeout, "Timeout sending data: channel=%d, command=%d",
                                           channel, command));
  // A lost link also ends the wait, but a reply that has already arrived is still used: the next
  // test looks at replyReady_ alone.
  clock.waitFor(lock, cmdCv_, kReplyTimeout, [&] { return replyReady_ || !connected(); });
  if (!replyReady_)
    return done(KXUNISDKGlobals::makeError(kErrorTimeout, "Command response lost: channel=%d, command=%d",
                                           channel, command));
  if (reply_[3] != uint8_t(command))
    return done(KXUNISDKGlobals::makeError(kErrorTimeout, "Wrong command received: channel=%d, command=%d",
                                           channel, command));
  // A missing status or code byte counts as 0, so a reply without data passes as success. Callers
  // that need an answer check its size themselves.
  const int status = reply_.size() > kHeader ? reply_[kHeader] : 0;
  const int code = reply_.size() > kHeader + 1 ? reply_[kHeader + 1] : 0;
  return done(statusError(status, code, channel, command));
}

// ---- Stream face -----------------------------------------------------------------------------

void CarvikStream::open() {
  const auto held = foundation::CallerHold::of(this);
  if (streamStatus_ != 2) streamStatus_ = 1;
  if (serialEnabled_ || btEnabled_) {
    streamStatus_ = 2;
    notify(kStreamOpenCompleted);
  }
}

int CarvikStream::endStream() {
  int status = streamStatus_.load();
  // A failed exchange reloads status, so the loop ends once another path has closed the stream.
  // The weak form may also fail without cause, which is why it is retried.
  while ((status == 1 || status == 2) && !streamStatus_.compare_exchange_weak(status, 6)) {
  }
  return status == 1 || status == 2 ? status : 0;
}

// Ends the stream face without an event and leaves the link to the adapter up.
void CarvikStream::close() {
  if (streamStatus_ == 6) return;
  streamStatus_ = 6;
  serialEnabled_ = false;
  btEnabled_ = false;
}

int CarvikStream::read(uint8_t* buffer, int maxLength, Error* error) {
  std::unique_lock lock(mutex_);
  // The exchange resets the count, so a loss is reported once. The kept bytes are not touched, and
  // the next read returns them.
  if (const size_t lost = std::exchange(dropped_, 0)) {
    lock.unlock();
    logFail(error, KXUNISDKGlobals::makeError(kErrorIO, "Input/Output error: " + std::to_string(lost) +
                                                            " received bytes were lost unread"));
    return -1;
  }
  // A maxLength of 0 or less gives 0 and takes nothing.
  const int n = std::min(maxLength, int(streamData_.size()));
  if (n <= 0) return 0;
  std::copy(streamData_.begin(), streamData_.begin() + n, buffer);
  streamData_.erase(streamData_.begin(), streamData_.begin() + n);
  return n;
}

bool CarvikStream::hasBytesAvailable() const {
  std::lock_guard lock(mutex_);
  return !streamData_.empty();
}

// Answers the full length or 0; after a 0, some of the bytes may already have gone out.
int CarvikStream::write(const uint8_t* data, int length) { return btWrite(data, length) ? length : 0; }

void CarvikStream::clear() {
  std::lock_guard lock(mutex_);
  streamData_.clear();
  // Bytes lost earlier are forgotten as well, so the next read does not fail on their account.
  dropped_ = 0;
}

void CarvikStream::disconnect() {
  const auto held = foundation::CallerHold::of(this);
  // Disconnected at once and counted: the connection's set-up (the device API's serial
  // settings) raises nothing again, and a command waiting on the adapter gives up now.
  conn_.disconnect();
  {
    std::lock_guard lock(cmdMutex_);
    cmdCv_.notify_all();
  }
  std::shared_ptr<EAStream> stream;
  {
    std::lock_guard lock(mutex_);
    stream = eaStream_;
  }
  // Called without mutex_ held, because accessoryDisconnected takes it and would deadlock if the
  // stream reported back from within this call. Clearing the stream and identity is left to that
  // method.
  if (stream) stream->disconnect();
}

// ---- Serial port -------------------------------------------------------------------------------

bool CarvikStream::serialSetSettings(int baud, int parity, int dataBits, int stopBits, int flowControl, Error* error) {
  baudRate_ = baud;
  parity_ = parity;
  dataBits_ = dataBits;
  stopBits_ = stopBits;
  flowControl_ = flowControl;
  return connected() ? applySerialSettings(error) : true;
}

bool CarvikStream::applySerialSettings(Error* error) {
  const uint32_t b = uint32_t(baudRate_.load());
  // The baud rate goes out big-endian, 115200 as 00 01 C2 00. The next byte packs data bits in bit
  // 0, stop bits in bit 1, parity in bits 2 and 3 and flow control from bit 4: parity 2 with flow
  // control 1 gives 0x18. These are codes, not counts, and a value too wide for its place would
  // run into its neighbour.
  const Bytes data{uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b),
                   uint8_t(dataBits_ | stopBits_ << 1 | parity_ << 2 | flowControl_ << 4),
                   0x00, 0x14, 0x00, 0x14};
  auto r = sendCommand(0, kCmdSerialSettings, data, error);
  if (!r) return false;
  // A good answer holds the status and code bytes and nothing else.
  if (r->size() != 2) {
    logFail(error,
            KXUNISDKGlobals::makeError(kErrorInvalidParameter, std::string("Invalid data length received")));
    return false;
  }
  return true;
}

bool CarvikStream::serialConnect(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!connected()) {
    logFail(error, KXUNISDKGlobals::makeError(kErrorNoDevice, std::string("Device is not connected")));
    return false;
  }
  if (!serialSupported_) {
    logFail(error, KXUNISDKGlobals::makeError(kErrorUnsupported,
                                              std::string("No serial port present on this device")));
    return false;
  }
  // The port counts as enabled only after the adapter has accepted the settings.
  if (!applySerialSettings(error)) return false;
  serialEnabled_ = true;
  // If open() has not been called yet, the status stays as it is, and open() completes later
  // because serialEnabled_ is set.
  if (streamStatus_ == 1) {
    streamStatus_ = 2;
    notify(kStreamOpenCompleted);
  }
  return true;
}

// Sends bytes out of the serial port in chunks, going on from wherever the adapter stopped taking
// them. Of 300 bytes it offers 128; if 100 are taken, the next chunk starts at byte 100. Nothing
// to send is a success, even without a connection.
bool CarvikStream::btWrite(const uint8_t* data, int length, Error* error) {
  if (length < 1) return true;
  auto& clock = foundation::Clock::current();
  // An adapter that keeps taking nothing (its port blocked by flow control, say) ends the
  // write with an error instead of holding the caller for ever.
  const auto deadline = clock.now() + kSerialWriteTimeout;
  int sent = 0;
  while (sent < length) {
    if (clock.now() >= deadline)
      return foundation::fail(error,
                              KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Timeout writing data")));
    const int chunk = std::min(length - sent, kSerialChunk);
    auto r = sendCommand(0, kCmdSerialOut, Bytes(data + sent, data + sent + chunk), error);
    if (!r || r->size() != 4) return false;
    // After status and code come two big-endian bytes with the number taken: 00 64 means 100.
    // Capping it at the chunk keeps sent from passing length.
    const int taken = std::min(chunk, ((*r)[2] << 8) | (*r)[3]);
    // Nothing taken means the same bytes are offered again, after a pause that spares a full
    // adapter a stream of commands.
    if (taken == 0) pauseOnClock(kFullPause);
    sent += taken;
  }
  return true;
}

// Feature 2 is answered with 1 whether or not an adapter is connected; other numbers give 0 and an
// error.
int CarvikStream::getSupportedFeature(int feature, Error* error) const {
  if (feature == 2) return 1;
  foundation::fail(error, KXUNISDKGlobals::makeError(0, std::string("Feature not supported on the connected device(s)")));
  return 0;
}

}  // namespace kestra
