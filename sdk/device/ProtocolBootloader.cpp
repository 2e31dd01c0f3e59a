/*
 * Updates an accessory's firmware over a framed request and reply protocol, one command at a time.
 * `openSession` comes first, then `initializeAccessory` asks for the target's identity, and
 * `startDownload` begins the transfer. From there each reply drives the next step through
 * `sessionDataReceived` and `handleFrame`: create store, data chunks, end of data, verify,
 * install. A timer covers the wait for a reply, and results go out as notifications. An observer
 * may destroy this object while being notified, so code that goes on afterwards checks `life_`
 * first.
 */
#include "sdk/device/ProtocolBootloader.h"

#include <zlib.h>

#include <cstdio>

#include "platform/foundation/NotificationCenter.h"
#include "sdk/device/ChargingCaseFrames.h"

namespace kestra {

using namespace chargingcase;

namespace {

// `fmt` must consume exactly one unsigned value. Output beyond 31 characters is cut off by
// `snprintf`.
std::string hex(const char* fmt, unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// Reads little-endian, so bytes 78 56 34 12 give 0x12345678. The caller must ensure that four
// bytes exist at `at`; `handleFrame` does so by checking the payload length.
uint32_t le32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

}  // namespace

ProtocolBootloader::ProtocolBootloader(std::shared_ptr<OKTEADSessionController> controller)
    : controller_(std::move(controller)) {}

// The timer and the observer both hold a raw `this`, so both must be gone before the object is.
ProtocolBootloader::~ProtocolBootloader() {
  stopTimer();
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

// A controller given to the constructor is kept; otherwise the shared one is fetched on first use.
const std::shared_ptr<OKTEADSessionController>& ProtocolBootloader::eaSessionController() {
  if (!controller_) {
    controller_ = OKTEADSessionController::sharedController();
    state_ = kBootIdle;
  }
  return controller_;
}

int ProtocolBootloader::openSession() {
  auto& controller = eaSessionController();
  // Registered before the session opens, so data arriving at once is not missed, and limited to
  // this controller's notifications.
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      this, kEADSessionDataReceivedNotification, controller.get(),
      [this](const foundation::Notification&) { sessionDataReceived(); });
  return controller->openSessionWithProtocol(kCaseBootloaderProtocol);
}

void ProtocolBootloader::closeSession() {
  // Stops listening first, so nothing received during the close is parsed.
  foundation::NotificationCenter::defaultCenter().removeObserver(this, kEADSessionDataReceivedNotification);
  stopTimer();
  eaSessionController()->closeSession();
  firmwareId_ = 0;
  versionMajor_ = versionMinor_ = versionPatch_ = 0;
  chunkStart_ = 0;
  state_ = kBootIdle;
}

// True means only that the request was sent; the identity arrives later and is announced by
// `kBootloaderStatusReady`.
bool ProtocolBootloader::initializeAccessory() {
  const auto here = life_.watch();
  const bool written = sendCommand({}, kBootTargetInformation) == 0;
  if (!here) return false;
  state_ = written ? kBootTargetRequested : kBootIdle;
  return written;
}

bool ProtocolBootloader::startDownload(const Bytes& image) {
  state_ = kBootReady;
  // A copy is kept because chunks are cut from it as later replies arrive.
  image_ = image;
  crc_ = uint32_t(crc32(crc32(0L, Z_NULL, 0), image_.data(), uInt(image_.size())));
  chunkStart_ = 0;
  state_ = kBootCreatingStore;
  const uint32_t size = uint32_t(image_.size());
  // The payload is the size in little-endian order and a zero byte: 70000 bytes (0x11170) gives 70
  // 11 01 00 00.
  sendCommand({uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24), 0}, kBootCreateStore);
  return true;
}

// Returns 0 once the frame is handed over, or 5 after reporting a closed session. Each command
// sent restarts the response timeout.
int ProtocolBootloader::sendCommand(const Bytes& payload, uint16_t code) {
  auto& controller = eaSessionController();
  if (!controller->sessionIsOpen()) {
    complete("\n Session Not Open\n");
    return 5;
  }
  lastCommand_ = code;
  controller->writeData(bootloaderFrame(code, payload));
  restartTimer();
  return 0;
}

void ProtocolBootloader::sendFirmwareChunk() {
  const auto here = life_.watch();
  foundation::NotificationCenter::defaultCenter().post(kBootloaderStatusUpdate, this);
  if (!here) return;
  // Reached after the last chunk is acknowledged, or at once for an empty image.
  if (chunkStart_ >= image_.size()) {
    sendCommand({}, kBootEndOfData);
    return;
  }
  // With a limit of 400, a 1000-byte image goes out as 400, 400 and 200 bytes; the fourth call
  // then sends the end-of-data command.
  const size_t count = std::min(maxDataSize_ ? maxDataSize_ : kBootloaderMaxDataSize, image_.size() - chunkStart_);
  const Bytes chunk(image_.begin() + long(chunkStart_), image_.begin() + long(chunkStart_ + count));
  chunkStart_ += count;
  sendCommand(chunk, kBootDataChunk);
}

std::string ProtocolBootloader::getAccessoryName() { return eaSessionController()->accessoryName(); }
std::string ProtocolBootloader::getAccessoryModel() { return eaSessionController()->accessoryModel(); }
std::string ProtocolBootloader::getAccessoryManufacturer() { return eaSessionController()->accessoryManufacturer(); }
std::string ProtocolBootloader::getAccessoryFirmwareRevision() {
  return eaSessionController()->accessoryFirmwareRevision();
}
std::string ProtocolBootloader::getAccessoryHardwareRevision() {
  return eaSessionController()->accessoryHardwareRevision();
}

std::string ProtocolBootloader::getFirmwareID() const { return hex("%08x", firmwareId_); }

// Digits are hexadecimal, so a minor version of 10 prints as "a".
std::string ProtocolBootloader::getFirmwareVersion() const {
  char text[32];
  std::snprintf(text, sizeof text, "(v%01x.%01x.%01x)", versionMajor_, versionMinor_, versionPatch_);
  return text;
}

// Observers may delete this object here, so callers touch no member after it.
void ProtocolBootloader::complete(const std::string& text) {
  foundation::NotificationCenter::defaultCenter().post(kBootloaderStatusComplete, this,
                                                       nlohmann::json{{kBootloaderStatusKey, text}});
}

void ProtocolBootloader::restartTimer() {
  stopTimer();
  timer_ = foundation::Timer::scheduled(kBootloaderResponseTimeout, false, [this](foundation::Timer&) {
    timer_.reset();
    // An idle object stays idle; any other state falls back to ready, so a download can be started
    // again.
    if (state_ != kBootIdle) state_ = kBootReady;
    complete("Response timeout");
  });
}

void ProtocolBootloader::stopTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void ProtocolBootloader::sessionDataReceived() {
  // A copy of the pointer, not a reference, keeps the controller alive if a handler destroys this
  // object.
  auto controller = eaSessionController();
  Bytes& buffer = controller->readBuffer();
  size_t length = scanBootloaderFrame(buffer);
  // Without a complete frame the timer keeps running, so a reply that stalls halfway still times
  // out.
  if (length == 0) return;
  stopTimer();
  const auto here = life_.watch();
  while (length > 0 && controller->sessionIsOpen()) {
    const uint16_t code = bootloaderFrameCode(buffer);
    const Bytes payload = bootloaderFramePayload(buffer, length);
    // The frame is removed before it is handled, so a handler that re-enters this method cannot
    // process it twice.
    buffer.erase(buffer.begin(), buffer.begin() + long(length));
    handleFrame(code, payload);
    if (!here) return;
    length = scanBootloaderFrame(controller->readBuffer());
  }
}

void ProtocolBootloader::handleFrame(uint16_t code, const Bytes& payload) {
  const auto here = life_.watch();
  std::string report = hex("\n command ID: %08x ", code);
  const size_t n = payload.size();
  switch (code) {
    case kBootTargetInformation:
      if (n == 8) {
        firmwareId_ = le32(payload, 0);
        // The version is stored patch first: bytes 03 02 01 read as 1.2.3. The eighth byte is not
        // used.
        versionPatch_ = payload[4];
        versionMinor_ = payload[5];
        versionMajor_ = payload[6];
        maxDataSize_ = kBootloaderMaxDataSize;
        state_ = kBootReady;
        foundation::NotificationCenter::defaultCenter().post(kBootloaderStatusReady, this);
      } else {
        state_ = kBootReady;
        complete("Cannot get accessory information");
      }
      return;
    case kBootCreateStore:
      if (n == 1 && payload[0] == 1) {
        state_ = kBootSending;
        sendFirmwareChunk();
      } else {
        state_ = kBootReady;
        // One report for one refusal: the reason and the reply's code together.
        complete(n == 1 ? "Cannot store new firmware" + report : "Cannot store new firmware");
      }
      return;
    case kBootDataChunk:
      if (n == 1 && payload[0] == 1) {
        state_ = kBootSending;
        sendFirmwareChunk();
      } else {
        state_ = kBootReady;
        complete(n == 1 ? "Data write error" : "Invalid response");
      }
      return;
    case kBootEndOfData:
      if (n == 1) {
        sendCommand({}, kBootVerify);
        // On a closed session `sendCommand` notifies observers, so `this` may be gone before the
        // state is written.
        if (!here) return;
        state_ = kBootVerifying;
      } else {
        state_ = kBootReady;
        complete("Invalid response");
      }
      return;
    case kBootVerify:
      if (n == 4) {
        const uint32_t received = le32(payload, 0);
        // `crc_` was computed over the whole image in `startDownload`; install is sent only on an
        // exact match.
        if (received == crc_) {
          sendCommand({}, kBootInstall);
          if (!here) return;
          state_ = kBootInstalling;
          // Posted before the accessory answers the install command, whose reply posts a second
          // completion. Observers must expect both.
          complete("Installing new firmware...");
        } else {
          report += "Signature Verification (crc32) error";
          // Both checksums print most significant byte first, so 0x0A1B2C3D appears as 0a 1b 2c
          // 3d.
          report += hex("\n Expected: %02x ", (crc_ >> 24) & 0xFF);
          for (int shift : {16, 8, 0}) report += hex(" %02x ", (crc_ >> shift) & 0xFF);
          report += hex("\n Received: %02x ", (received >> 24) & 0xFF);
          for (int shift : {16, 8, 0}) report += hex(" %02x ", (received >> shift) & 0xFF);
          report += hex("\n length 0x%04x ", unsigned(image_.size()));
          state_ = kBootIdle;
          complete(report);
        }
      } else {
        state_ = kBootIdle;
        complete("Cannot verify new firmware");
      }
      return;
    case kBootInstall:
      complete(std::string("Install") + (n >= 1 && payload[0] == 1 ? " ACK\n" : " NACK\n"));
      return;
    default:
      // An unknown code is reported with at most its first two payload bytes, and the state is
      // left alone.
      report += " ??:";
      if (n >= 1) report += hex(" %02x", payload[0]);
      if (n >= 2) report += hex(" %02x\n", payload[1]);
      complete(report);
      return;
  }
}

}  // namespace kestra
