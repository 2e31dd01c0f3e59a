// The sleeve's raw channels to the modules inside or behind it: the barcode engine
// (commands 22-24, 35, 36, 51, 67), the external serial port (48-50) and the UHF reader (68).

#include <algorithm>

#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"

namespace kestra {

namespace {
// Turns calls on the driver into numbered commands on channel 0, and gives the barcode engine and
// the external serial port a byte-stream interface on top of them. Writes are cut into chunks and
// repeated until the module has taken them. Reads poll the module, collect its answers in the
// buffers barRead and extSerial, and hand out as much as was asked for. passThroughMutex guards
// both buffers and is released before a command goes out. Commands passed to sendCommand with true
// still go through while the firmware-update flag is set; those sent through d_->command do not.
// The UHF calls build a payload and send it with no buffering.
constexpr uint8_t kCmdEngineRead = 22;
constexpr uint8_t kCmdEngineWrite = 23;
constexpr uint8_t kCmdEnginePower = 24;
constexpr uint8_t kPassThroughCmdEngineInitData = 35;
// Serves two callers: a single 0 or 1 byte switches download mode, and the special write sends its
// own payload under the same number.
constexpr uint8_t kCmdEngineDownload = 36;
constexpr uint8_t kCmdSerialPort = 48;
constexpr uint8_t kCmdSerialWrite = 49;
constexpr uint8_t kCmdSerialRead = 50;
constexpr uint8_t kCmdEngineDefaults = 51;
constexpr uint8_t kCmdEngineBaudRate = 67;
constexpr uint8_t kCmdUhf = 68;
// Also the longest text the string overload of barcodeEngineWrite accepts.
constexpr size_t kEngineChunk = 256;
constexpr size_t kSerialChunk = 240;

// Keeps fractions, so a timeout of 0.5 becomes half a second in the clock's own unit.
foundation::Duration seconds(double s) {
  return std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(s));
}
foundation::MonoTime now() { return foundation::Clock::current().now(); }
}  // namespace

std::optional<Bytes> Pellan::_barcodeEngineRead(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return sendCommand(0, kCmdEngineRead, nullptr, 0, true, error);
}

// Sends one frame without splitting or retrying; a busy engine comes back as an error, which
// barcodeEngineWrite uses to decide on a retry.
std::optional<Bytes> Pellan::_barcodeEngineWrite(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // A negative length must stop here, because the cast to uint64_t below would make it a huge
  // size. Null data is accepted with length 0.
  if (length < 0 || (!data && length)) {
    pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
    return std::nullopt;
  }
  return sendCommand(0, kCmdEngineWrite, data, uint64_t(length), true, error);
}

bool Pellan::barcodeEnginePowerControl(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdEnginePower, {uint8_t(on ? 1 : 0)}, error).has_value();
}

bool Pellan::barcodeEnginePowerControl(bool on, int maxTimeMinutes, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  std::lock_guard lock(d_->btLock);
  Bytes data = {uint8_t(on ? 1 : 0)};
  // The minutes follow only when switching on and from firmware number 2064 (2.64). 90 minutes
  // gives the payload 01 00 5A; older firmware gets just 01.
  if (on && d_->fwVer >= 2064) foundation::appendBE16(data, uint16_t(maxTimeMinutes));
  return d_->command(0, kCmdEnginePower, data, error).has_value();
}

std::optional<Bytes> Pellan::_barcodeEngineGetInitData(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto answer = d_->command(0, kPassThroughCmdEngineInitData, {}, error);
  if (!answer) return std::nullopt;
  // The first byte is the sleeve's own; an answer without it is malformed.
  if (answer->empty()) {
    pellanFail(error, kErrorTimeout, "Invalid data length received");
    return std::nullopt;
  }
  // An answer of three bytes gives two, and an answer holding the leading byte alone gives an
  // empty but present result.
  return Bytes(answer->begin() + 1, answer->end());
}

bool Pellan::_barcodeEngineSetInitData(const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kPassThroughCmdEngineInitData, data, error).has_value();
}

bool Pellan::_barcodeEngineDownloadModeEnable(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Leaving the mode clears the flag first, because the command below is not a forced one and
  // would be rejected while the flag is set. Entering sets the flag only after the sleeve has
  // answered, so a failed attempt leaves other commands working.
  if (!on) d_->transport.setFirmwareUpdate(false);
  if (!d_->command(0, kCmdEngineDownload, {uint8_t(on ? 1 : 0)}, error)) return false;
  d_->transport.setFirmwareUpdate(on);
  return true;
}

std::optional<Bytes> Pellan::_barcodeEngineSpecialWrite(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0 || (!data && length)) {
    pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
    return std::nullopt;
  }
  return sendCommand(0, kCmdEngineDownload, data, uint64_t(length), true, error);
}

bool Pellan::barcodeEngineResetToDefaults(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdEngineDefaults, {}, error).has_value();
}

bool Pellan::_barcodeEngineChangeBaudRate(int baud, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data;
  // Four bytes, high byte first: 115200 goes out as 00 01 C2 00.
  foundation::appendBE32(data, uint32_t(baud));
  return sendCommand(0, kCmdEngineBaudRate, data.data(), data.size(), true, error).has_value();
}

// Sends the data in chunks of up to 256 bytes, so 600 bytes go out as 256, 256 and 88. The timeout
// runs from the last accepted chunk, not from the start, so a long write may take longer as long
// as it progresses. Length 0 succeeds without sending a frame.
bool Pellan::barcodeEngineWrite(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0 || (!data && length))
    return pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
  auto last = now();
  size_t done = 0;
  while (done < size_t(length)) {
    if (now() - last > kEngineWriteTimeout)
      return pellanFail(error, kErrorTimeout, "Timeout waiting for barcode data");
    const size_t n = std::min(kEngineChunk, size_t(length) - done);
    // A local error keeps a passing busy refusal out of the caller's error; other failures are
    // copied there and end the write.
    Error e;
    if (!_barcodeEngineWrite(data + done, int(n), &e)) {
      if (e.code != kErrorBusy) return foundation::fail(error, e);
      pellanPause(kBusyPause);  // the engine is busy: the same chunk again
      continue;
    }
    done += n;
    last = now();
  }
  return true;
}

bool Pellan::barcodeEngineWrite(const std::string& text, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Held for the whole write, retries included. The overload called below must not take btLock
  // itself, since a std::mutex cannot be locked twice by one thread.
  std::lock_guard lock(d_->btLock);
  // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
  // the comparison with 0x7F.
  if (text.size() > kEngineChunk ||
      std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) > 0x7F; }))
    return false;
  return barcodeEngineWrite(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), error);
}

int Pellan::barReadLen() const {
  std::lock_guard lock(d_->passThroughMutex);
  return int(d_->barRead.size());
}

void Pellan::setBarReadLen(int length) {
  std::lock_guard lock(d_->passThroughMutex);
  // A negative length counts as 0; cast directly to size_t it would become a huge one.
  d_->barRead.truncate(size_t(std::max(length, 0)));
}

// Polls until the buffer holds enough bytes or the stop byte, or the timeout has passed. Bytes
// left from an earlier read are checked first and can satisfy the call without a command. The
// timeout covers the whole call, and arriving data does not extend it. When it expires, the bytes
// held so far are returned, and only an empty result is an error.
std::optional<Bytes> Pellan::barcodeEngineRead(int length, double timeout, int stopByte, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto start = now();
  for (;;) {
    {
      std::lock_guard lock(d_->passThroughMutex);
      if (d_->barRead.satisfies(length, stopByte) || now() - start > seconds(timeout)) break;
    }
    // A failed poll is treated like a silent engine, so its error is dropped and polling goes on
    // until the timeout.
    auto answer = _barcodeEngineRead(nullptr);
    if (answer && !answer->empty()) {
      std::lock_guard lock(d_->passThroughMutex);
      if (const size_t dropped = d_->barRead.append(answer->data(), answer->size()))
        KXUNISDKGlobals::LOG("PN:Engine buffer full, %zu bytes dropped", dropped);
    } else {
      pellanPause(kEnginePollPause);
    }
  }
  std::lock_guard lock(d_->passThroughMutex);
  Bytes out = d_->barRead.take(length, stopByte);
  if (out.empty()) {
    pellanFail(error, kErrorTimeout, "Timeout waiting for engine");
    return std::nullopt;
  }
  // The size is read directly because the lock is still held; barReadLen() would lock the same
  // mutex again.
  KXUNISDKGlobals::LOG("PN:Bar read %d bytes, left %d", int(out.size()), int(d_->barRead.size()));
  return out;
}

// Only the baud rate is used from the settings. 19200 gives the payload 01 00 00 4B 00 00.
bool Pellan::extOpenSerialPort(int, int baudRate, int, int, int, int, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {0x01};
  foundation::appendBE32(data, uint32_t(baudRate));
  data.push_back(0x00);
  if (!d_->command(0, kCmdSerialPort, data, error)) return false;
  std::lock_guard lock(d_->passThroughMutex);
  // Bytes held from an earlier session are discarded once the port has opened, so the first read
  // cannot return them.
  d_->extSerial.truncate(0);
  return true;
}

bool Pellan::extCloseSerialPort(int, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->command(0, kCmdSerialPort, {0x00}, error)) return false;
  std::lock_guard lock(d_->passThroughMutex);
  d_->extSerial.truncate(0);
  return true;
}

// The timeout covers the whole write and is not restarted by progress, unlike in
// barcodeEngineWrite. Empty data succeeds without a command.
bool Pellan::extWriteSerialPort(int, const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto start = now();
  size_t done = 0;
  while (done < data.size()) {
    if (now() - start > kSerialWriteTimeout)
      return pellanFail(error, kErrorTimeout, "Timeout writing data to external serial port");
    const size_t n = std::min(kSerialChunk, data.size() - done);
    auto answer = d_->command(0, kCmdSerialWrite, Bytes(data.begin() + long(done), data.begin() + long(done + n)), error);
    if (!answer) return false;
    if (answer->size() < 2) return pellanFail(error, kErrorTimeout, "Invalid data length received");
    // The port never takes more than it was given; a larger count is read as all of it.
    const size_t taken = std::min<size_t>(foundation::readBE16(answer->data()), n);
    if (taken == 0) pellanPause(kBusyPause);
    done += taken;
  }
  return true;
}

// Takes held bytes first and asks the port only for what is still missing. The timeout measures
// quiet: each answer with data restarts it, so a steady stream may run longer. Fewer bytes than
// wanted are still a success, while none at all is a timeout.
std::optional<Bytes> Pellan::extReadSerialPort(int, int length, double timeout, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes collected;
  const size_t wanted = size_t(std::max(length, 0));
  auto last = now();
  for (;;) {
    {
      std::lock_guard lock(d_->passThroughMutex);
      // The subtraction cannot wrap, because no round takes more than is still wanted.
      const size_t n = std::min(wanted - collected.size(), d_->extSerial.size());
      if (n) {
        KXUNISDKGlobals::LOG("PN:toread %d", int(n));
        foundation::append(collected, d_->extSerial.take(int(n), -1));
      }
    }
    // Tested after the buffer was emptied into collected, so bytes from the last answer are
    // counted before the read gives up.
    if (collected.size() >= wanted || now() - last > seconds(timeout)) break;
    auto answer = d_->command(0, kCmdSerialRead, {}, error);
    if (!answer) return std::nullopt;
    if (!answer->empty()) {
      std::lock_guard lock(d_->passThroughMutex);
      if (const size_t dropped = d_->extSerial.append(answer->data(), answer->size()))
        KXUNISDKGlobals::LOG("PN:Serial buffer full, %zu bytes dropped", dropped);
      last = now();
    } else {
      pellanPause(kSerialPollPause);  // the port had nothing: ask again a little later
    }
  }
  if (collected.empty()) {
    KXUNISDKGlobals::LOG("PN:Exit 1");
    pellanFail(error, kErrorTimeout, "Timeout reading data from external serial port");
    return std::nullopt;
  }
  KXUNISDKGlobals::LOG("PN:Exit 2");
  return collected;
}

std::optional<Bytes> Pellan::uhfCommand(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0 || (!data && length)) {
    pellanFail(error, kErrorInvalidParameter, "Invalid argument passed");
    return std::nullopt;
  }
  return sendCommand(0, kCmdUhf, data, uint64_t(length), false, error);
}

// Two commands in a fixed order; the second, carrying the value as one byte, goes out only if the
// first was answered.
bool Pellan::uhfInit(int value, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->command(0, kCmdUhf, {0x00, 0x01}, error)) return false;
  return d_->command(0, kCmdUhf, {0x07, uint8_t(value)}, error).has_value();
}

bool Pellan::uhfClose(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdUhf, {0x00, 0x00}, error).has_value();
}

bool Pellan::uhfStartAutoReadForTagType(int tagType, int maxNumberOfTags, int maxTimeForTagging,
                                        int repeatCycleCount, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {0x36, uint8_t(tagType), uint8_t(maxNumberOfTags), uint8_t(maxTimeForTagging)};
  // The cycle count takes two bytes, high byte first, so 0x0102 ends the payload with 01 02. The
  // three values before it have one byte each, and only 0 to 255 arrive unchanged.
  foundation::appendBE16(data, uint16_t(repeatCycleCount));
  return d_->command(0, kCmdUhf, data, error).has_value();
}

bool Pellan::uhfStopAutoRead(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdUhf, {0x37}, error).has_value();
}

}  // namespace kestra
