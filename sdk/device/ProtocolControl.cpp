/*
 * Turns calls into control frames written to the session, and turns received bytes into stored
 * values and notifications. Opening the session also registers the observer that reads replies, so
 * a command's answer arrives later through sessionDataReceived and not as the send's result. That
 * handler passes the controller's read buffer and values_ to applyControlReplies and posts the
 * names it is given. The battery text getters format values_ as last stored, while the accessory
 * getters ask the controller at each call.
 */
#include "sdk/device/ProtocolControl.h"

#include <cstdio>

#include "platform/foundation/NotificationCenter.h"
#include "sdk/device/ChargingCaseFrames.h"

namespace kestra {

using namespace chargingcase;

namespace {

// Text beyond 31 characters is cut, still terminated. Separate double and int overloads keep the
// argument matched to the conversion in fmt, so callers cast their values first.
std::string format(const char* fmt, double value) {
  char text[32];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}
std::string format(const char* fmt, int value) {
  char text[32];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

}  // namespace

ProtocolControl::ProtocolControl(std::shared_ptr<OKTEADSessionController> controller)
    : controller_(std::move(controller)) {}

// The registered observer captures this, so it must not outlive the object.
ProtocolControl::~ProtocolControl() { foundation::NotificationCenter::defaultCenter().removeObserver(this); }

// A null controller given at construction is replaced by the shared one on first use, then kept.
const std::shared_ptr<OKTEADSessionController>& ProtocolControl::eaSessionController() {
  if (!controller_) controller_ = OKTEADSessionController::sharedController();
  return controller_;
}

int ProtocolControl::openSession() {
  auto& controller = eaSessionController();
  // One registration however often the session is opened.
  foundation::NotificationCenter::defaultCenter().addUniqueObserver(
      this, kEADSessionDataReceivedNotification, controller.get(),
      [this](const foundation::Notification&) { sessionDataReceived(); });
  // The observer is already in place here, so bytes that arrive as soon as the session opens are
  // not missed.
  return controller->openSessionWithProtocol(kCaseControlProtocol);
}

void ProtocolControl::closeSession() {
  auto& controller = eaSessionController();
  if (!controller->sessionIsOpen()) return;
  // The observer goes before the close, so nothing posted while closing comes back into this
  // object.
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  controller->closeSession();
}

bool ProtocolControl::isSessionOpen() { return eaSessionController()->sessionIsOpen(); }

int ProtocolControl::sendCommand(const Bytes& data, uint8_t command) {
  auto& controller = eaSessionController();
  if (!controller->sessionIsOpen()) return kControlNoSession;
  controller->writeData(controlMessage(command, data));
  return 0;
}

int ProtocolControl::sendInitialize() { return sendCommand({}, kControlInitialize); }
int ProtocolControl::sendLEDs(int mask) { return sendCommand({uint8_t(mask & 0xFF)}, kControlLEDs); }
// The low byte goes first: 1500 mA is 0x05DC and is sent as DC 05.
int ProtocolControl::sendCurrent(uint16_t milliamps) {
  return sendCommand({uint8_t(milliamps & 0xFF), uint8_t(milliamps >> 8)}, kControlCurrent);
}
int ProtocolControl::sendInquiry(int code) { return sendCommand({uint8_t(code & 0xFF)}, kControlInquiry); }

std::string ProtocolControl::getAccessoryName() { return eaSessionController()->accessoryName(); }
std::string ProtocolControl::getAccessoryManufacturer() { return eaSessionController()->accessoryManufacturer(); }
std::string ProtocolControl::getAccessoryModel() { return eaSessionController()->accessoryModel(); }
std::string ProtocolControl::getAccessoryHardwareRevision() {
  return eaSessionController()->accessoryHardwareRevision();
}

std::string ProtocolControl::getAccessoryFirmwareRevision() {
  std::string revision = eaSessionController()->accessoryFirmwareRevision();
  std::erase(revision, 'v');
  return revision;
}

std::optional<std::string> ProtocolControl::getAccessorySerialNumber() {
  const std::string serial = eaSessionController()->accessorySerialNumber();
  std::string lower = serial;
  // Only this copy is lowered, for the search; the returned serial keeps its case. The cast
  // matters because tolower is undefined for negative char values.
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("not connected") != std::string::npos) return std::nullopt;
  return serial.substr(0, 15);
}

std::optional<std::string> ProtocolControl::getStrBatterySerialNumber() {
  const std::string serial = eaSessionController()->accessorySerialNumber();
  if (serial == "not connected") return std::nullopt;
  // Too short for a battery part gives an empty string, not nullopt. The check also keeps substr
  // from throwing on a start past the end; a text of 20 characters gives its last five.
  if (serial.size() <= 15) return std::string();
  return serial.substr(15, 15);
}

std::string ProtocolControl::getStrBatteryMaxCapacity() const {
  return format("%d mA-H", int(values_.batteryMaxCapacity));
}
std::string ProtocolControl::getStrBatteryCapacity() const { return format("%d %%", int(values_.batteryCapacity)); }
std::string ProtocolControl::getStrBatteryHealth() const { return format("%d %%", int(values_.batteryHealth)); }
std::string ProtocolControl::getStrBatteryVoltage() const {
  // The stored value is in thousandths of a volt: 3712 gives "3.71 V".
  return format("%4.2f V", double(values_.batteryVoltage) / 1000.0);
}
std::string ProtocolControl::getStrBatteryChargeCount() const { return format("%d", int(values_.batteryChargeCount)); }
std::string ProtocolControl::getStrBatteryInquiry() const { return format("%d", int(values_.batteryInquiry)); }
std::string ProtocolControl::getStrBatteryFirmwareVer() const {
  return format("%d", int(values_.batteryFirmwareVersion));
}

std::string ProtocolControl::getStrPowerSource() const {
  switch (values_.powerSource) {
    case 1: return "Not Charging";
    case 2: return "Charging";
    default: return "";
  }
}

void ProtocolControl::sessionDataReceived() {
  // A copy of the pointer, not a reference to the member, keeps the controller and its read buffer
  // alive if an observer destroys this object during the read.
  auto controller = eaSessionController();
  // An observer may let go of the case, and this protocol with it, from inside a notification:
  // the read stops there.
  const auto here = life_.watch();
  // The watch sits on the stack, so it can still be read after post has destroyed this object;
  // once it is false, values_ is gone too and must not be touched.
  applyControlReplies(controller->readBuffer(), values_, [this, &here](const char* name) {
    foundation::NotificationCenter::defaultCenter().post(name, this);
    return bool(here);
  });
}

}  // namespace kestra
