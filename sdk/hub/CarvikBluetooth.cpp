// The serial adapter's Bluetooth radio: command 29 sub-commands and command 30 events.

#include <algorithm>
#include <cctype>

#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/PagedFirmware.h"
#include "sdk/transport/GlobalQueue.h"

namespace kestra {

namespace {
// btCommand sends these as the first payload byte of kCmdBluetooth, so the values belong to the
// device's protocol and must not be renumbered.
enum Sub : uint8_t {
  kOn = 0x01, kOff = 0x02, kState = 0x03, kGetName = 0x04, kSetName = 0x05, kSetPin = 0x06, kGetAddress = 0x07,
  kDiscoverableOn = 0x08, kDiscoverableOff = 0x09, kInquiry = 0x0A, kConnect = 0x0B, kDisconnect = 0x0C,
  kDataModeOff = 0x0D, kDataModeOn = 0x0E, kWrite = 0x0F,
};
// Counts characters without the closing zero: 254 characters make 255 bytes of text, and 256 of
// payload once the sub-command is in front.
constexpr size_t kMaxText = 254;

bool noBluetooth(Error* error) {
  return foundation::fail(error, KXUNISDKGlobals::makeError(
                                     kErrorUnsupported, std::string("No bluetooth present on this device")));
}
bool invalidLength(Error* error) {
  return foundation::fail(
      error, KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Invalid data length received")));
}
}  // namespace

template <class Pred>
bool CarvikStream::waitEvent(foundation::Duration timeout, Pred pred) {
  // The predicate is tested under eventMutex_, so an event that came before the wait is noticed at
  // once. The result is false when the timeout passes with the predicate still unmet.
  std::unique_lock lock(eventMutex_);
  return foundation::Clock::current().waitFor(lock, eventCv_, timeout, pred);
}

// An empty reply counts as failure, just like none. The reply is handed over whole, so callers
// find their data from byte 2 on, and it is written only on success.
bool CarvikStream::btCommand(uint8_t sub, const Bytes& data, Error* error, Bytes* reply) {
  Bytes payload;
  payload.reserve(data.size() + 1);
  payload.push_back(sub);
  for (uint8_t b : data) payload.push_back(b);
  auto r = sendCommand(0, kCmdBluetooth, payload, error);
  if (!r || r->empty()) return false;
  if (reply) *reply = std::move(*r);
  return true;
}

bool CarvikStream::btUniSetEnabled(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!bluetoothSupported_) return noBluetooth(error);
  module_->btDeviceDisconnected("");
  // A radio already on is left as it is, so a caller that needs a fresh start must switch it off
  // first. Switching off has no such shortcut.
  if (on && btEnabled_) return true;
  // Cleared before the command goes, because the ready event may arrive before the reply returns;
  // clearing later would erase it and the wait below would time out.
  btDataMode_ = btEnabled_ = btInitResult_ = false;
  // Status 2 is what btUniConnect sets for an open link, so the end is told only if there was one.
  if (endStream() == 2) {
    notify(kStreamEndEncountered);
    tellControl("bluetoothDeviceDisconnected", [](CarvikControlDelegate& c) { c.bluetoothDeviceDisconnected(); });
  }
  streamStatus_ = 6;
  if (!btCommand(on ? kOn : kOff, {}, error)) return false;
  // The reply to kOn is not enough: the radio counts as on only after kBTEventReady has set
  // btInitResult_. On a timeout it is switched off again, and that command's own error is dropped
  // in favour of the timeout.
  if (on && !waitEvent(kRadioOnTimeout, [&] { return btInitResult_.load(); })) {
    btCommand(kOff, {}, nullptr);
    return foundation::fail(
        error,
        KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Timeout writing data to bluetooth engine")));
  }
  clear();
  // Set last, so every failure above leaves the radio marked as off.
  btEnabled_ = on;
  return true;
}

// Asks the device instead of reading btEnabled_. The state is byte 2 of the reply, hence the
// minimum of three bytes; a null pointer just skips the result.
bool CarvikStream::btUniGetEnabled(bool* on, Error* error) {
  Bytes r;
  if (!btCommand(kState, {}, error, &r)) return false;
  if (r.size() < 3) return invalidLength(error);
  if (on) *on = r[2] != 0;
  return true;
}

std::optional<std::string> CarvikStream::btUniGetLocalName(Error* error) {
  Bytes r;
  if (!btCommand(kGetName, {}, error, &r)) return std::nullopt;
  if (r.size() < 2) {
    invalidLength(error);
    return std::nullopt;
  }
  // The text starts at byte 2 and ends at the first zero, or at the reply's end if there is none.
  // A reply of exactly two bytes gives an empty name.
  const std::string text(r.begin() + 2, r.end());
  return text.substr(0, text.find('\0'));
}

std::optional<std::string> CarvikStream::btUniGetLocalAddress(Error* error) {
  Bytes r;
  if (!btCommand(kGetAddress, {}, error, &r)) return std::nullopt;
  if (r.size() < 2) {
    invalidLength(error);
    return std::nullopt;
  }
  const std::string text(r.begin() + 2, r.end());
  return text.substr(0, text.find('\0'));
}

namespace {
// Gives the text with its closing zero, or nothing if it is too long, not ASCII, or holds a zero
// that would end it early. An empty text is accepted and becomes a single zero byte.
std::optional<Bytes> asciiText(const std::string& text) {
  if (text.size() > kMaxText) return std::nullopt;
  // Without the cast, a char of 0xC3 would be negative where char is signed and would pass the
  // test.
  if (std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c > 0x7F || c == 0; }))
    return std::nullopt;
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}
}  // namespace

bool CarvikStream::btUniSetLocalName(const std::string& name, Error* error) {
  auto text = asciiText(name);
  return text && btCommand(kSetName, *text, error);
}

bool CarvikStream::btUniSetPIN(const std::string& pin, Error* error) {
  auto text = asciiText(pin);
  return text && btCommand(kSetPin, *text, error);
}

bool CarvikStream::btUniSetDiscoverable(bool on, Error* error) {
  return btCommand(on ? kDiscoverableOn : kDiscoverableOff, {}, error);
}

// Returns as soon as the inquiry has started; devices and the end of the search arrive through
// processBTEvents.
bool CarvikStream::btUniDiscoverDevices(int maxDevices, double maxTimeSeconds, int codTypes, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!bluetoothSupported_) return noBluetooth(error);
  // Off and then on, since btUniSetEnabled(true) alone would not restart a running radio.
  if (!btUniSetEnabled(false, error) || !btUniSetEnabled(true, error)) return false;
  if (!btUniSetDataMode(false, error)) return false;
  // Seconds lose their fraction, so 10.9 becomes 10, and codTypes goes high byte first: 0x1234 is
  // sent as 0x12, 0x34. Each field keeps only its low byte, so 300 devices would be sent as 44.
  const Bytes data{uint8_t(maxDevices), uint8_t(int(maxTimeSeconds)), uint8_t(codTypes >> 8), uint8_t(codTypes)};
  // -1 means pending until an event stores 1 or 0. Result and list are reset before the command,
  // so that nothing this inquiry reports is wiped.
  module_->setBtInquiryResult(-1);
  module_->clearFoundDevices();
  // In progress before the command goes: the inquiry's end may be read (and the flag
  // cleared on a worker) before the command's own reply returns here.
  btDiscoverInProgress_ = true;
  if (!btCommand(kInquiry, data, error)) {
    btDiscoverInProgress_ = false;
    return false;
  }
  return true;
}

bool CarvikStream::btUniConnect(const std::string& address, const std::string& pin, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!bluetoothSupported_) return noBluetooth(error);
  // Exactly six bytes of address, as twelve hexadecimal digits.
  if (address.size() != 12 || !std::all_of(address.begin(), address.end(), [](char c) { return std::isxdigit((unsigned char)c); }))
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorInvalidParameter, std::string("Invalid bluetooth address")));
  if (!btUniSetEnabled(true, error) || !btUniSetPIN(pin, error)) return false;
  // -1 means no answer yet, 0 refused, 1 connected. It is reset before the command because the
  // event may come ahead of the reply.
  btConnectResult_ = -1;
  Bytes bytes;
  // Two digits make one byte, "1F" giving 31. The digit check above is what keeps std::stoi from
  // throwing.
  for (size_t i = 0; i < 12; i += 2) bytes.push_back(uint8_t(std::stoi(address.substr(i, 2), nullptr, 16)));
  if (!btCommand(kConnect, bytes, error)) return false;
  // A timeout and a refusal both switch the radio off with a null error, so the caller sees why
  // the connect failed and not how the clean-up went.
  if (!waitEvent(kConnectTimeout, [&] { return btConnectResult_ != -1; })) {
    btUniSetEnabled(false, nullptr);
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorTimeout,
                                          std::string("Timeout waiting for the connect to complete")));
  }
  if (btConnectResult_ == 0) {
    btUniSetEnabled(false, nullptr);
    return foundation::fail(error, KXUNISDKGlobals::makeError(
                                       kErrorCommandFailed, std::string("Failed connecting to the device")));
  }
  // Upper case gives an address one spelling in the module's list, however the caller typed it.
  std::string upper = address;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper((unsigned char)c)); });
  module_->addConnectedDevice(upper);
  // Only the flag is set: no kDataModeOn is sent, and a later btUniSetDataMode(true) returns at
  // once.
  btDataMode_ = true;
  // Set before the notification, so that a listener reading the status already finds the link
  // open.
  streamStatus_ = 2;
  notify(kStreamOpenCompleted);
  return true;
}

bool CarvikStream::btUniDisconnect(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!btCommand(kDisconnect, {}, error)) return false;
  btDataMode_ = btEnabled_ = false;
  clear();
  // The link-lost event may have closed the stream first; then the end has been told already and
  // this branch is skipped.
  if (endStream() != 0) {
    tellControl("bluetoothDeviceDisconnected", [](CarvikControlDelegate& c) { c.bluetoothDeviceDisconnected(); });
    notify(kStreamEndEncountered);
    btUniSetEnabled(false, nullptr);
  }
  return true;
}

// Sends a command only on a change, and records the new mode only once the device has accepted it.
bool CarvikStream::btUniSetDataMode(bool on, Error* error) {
  if (btDataMode_ == on) return true;
  if (!btCommand(on ? kDataModeOn : kDataModeOff, {}, error)) return false;
  btDataMode_ = on;
  return true;
}

bool CarvikStream::btUniWrite(const uint8_t* data, int length, Error* error) {
  auto& clock = foundation::Clock::current();
  // One deadline covers the whole write and is checked between chunks. After a failure, part of
  // the data may already have gone out.
  const auto deadline = clock.now() + kBluetoothWriteTimeout;
  int sent = 0;
  while (sent < length) {
    if (clock.now() >= deadline)
      return foundation::fail(
          error,
          KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Timeout writing data to bluetooth engine")));
    const int chunk = std::min(length - sent, kBluetoothChunk);
    Bytes r;
    if (!btCommand(kWrite, Bytes(data + sent, data + sent + chunk), error, &r)) return false;
    if (r.size() < 4) return invalidLength(error);
    // Bytes 2 and 3 hold the accepted count, high byte first: 0x01, 0x20 is 288. Capping it at the
    // chunk keeps sent from passing length; if 60 of 100 are taken, the next chunk starts at byte
    // 60.
    const int taken = std::min(chunk, (r[2] << 8) | r[3]);
    // Nothing was taken, so the same bytes are offered again after a pause, until the deadline.
    if (taken == 0) pauseOnClock(kFullPause);
    sent += taken;
  }
  return true;
}

void CarvikStream::discoverFinish(std::optional<Error> error) {
  // A weak pointer, so queued work does not keep the stream alive; if it is gone by then, nothing
  // is done.
  std::weak_ptr<CarvikStream> weak = weak_from_this();
  // The radio goes off from a worker: its command waits for a reply that only the
  // run-loop thread, which delivered this event, can read.
  GlobalQueue::async([weak, error] {
    auto self = weak.lock();
    if (!self) return;
    // The radio goes off and the flag falls before the delegate is told, so a new discovery
    // started from that callback is not undone here.
    self->btUniSetEnabled(false, nullptr);
    self->btDiscoverInProgress_ = false;
    self->tellControlLater("bluetoothDiscoverComplete",
                           [ok = !error](CarvikControlDelegate& c) { c.bluetoothDiscoverComplete(ok); });
  });
}

// Turns device events into flags, stream data and delegate calls. It must not wait for a command's
// reply itself, so work that needs one goes to GlobalQueue.
void CarvikStream::processBTEvents(const uint8_t* data, int length) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 1) return;
  KXUNISDKGlobals::LOG("cmd_scanner_cs_btevent received, event:%d", data[0]);
  const auto e = parseBTModuleEvent(data, size_t(length));
  if (!e) return;
  switch (e->code) {
    case kBTEventReady: btInitResult_ = true; break;
    case kBTEventConnectFailed: btConnectResult_ = 0; break;
    case kBTEventConnected: btConnectResult_ = 1; break;
    case kBTEventLinkLost: {
      btDataMode_ = false;
      std::weak_ptr<CarvikStream> weak = weak_from_this();
      GlobalQueue::async([weak] {
        if (auto self = weak.lock()) self->btUniSetEnabled(false, nullptr);
      });
      // The radio goes off on a worker that may run before this line: whichever of the two
      // closes the stream tells of the link's end, the other finds it closed.
      if (const int status = endStream()) {
        notify(kStreamEndEncountered);
        if (status == 2)
          tellControl("bluetoothDeviceDisconnected", [](CarvikControlDelegate& c) { c.bluetoothDeviceDisconnected(); });
      }
      break;
    }
    case kBTEventFound: {
      module_->addFoundDevice(e->address, e->name);
      // Filter 0 lets all devices through, bit 1 printers, bit 2 pinpads, and 3 either kind. It
      // affects only the delegate call: the device is recorded in module_ regardless.
      const int filter = discoverFilter;
      const bool wanted = filter == 0 || ((filter & 1) && KXUNISDKGlobals::isPrinter(e->name)) ||
                          ((filter & 2) && KXUNISDKGlobals::isPinpad(e->name));
      if (wanted)
        tellControlLater("bluetoothDeviceDiscovered",
                         [a = e->address, n = e->name](CarvikControlDelegate& c) { c.bluetoothDeviceDiscovered(a, n); });
      break;
    }
    case kBTEventDiscoverDone:
      module_->setBtInquiryResult(1);
      discoverFinish(std::nullopt);
      break;
    case kBTEventDiscoverFailed:
      module_->setBtInquiryResult(0);
      discoverFinish(KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Bluetooth discovery timeout")));
      break;
    case kBTEventData:
      // The link's bytes may be a card's: the label carries their count, never the bytes.
      KXUNISDKGlobals::LOG("SERB: %zu bytes", e->data.size());
      appendStreamData(e->data.data(), int(e->data.size()));
      break;
    default: break;
  }
  // The flags were set without the mutex. Taking it here means a waiter that tested its predicate
  // just before the change is already asleep when the wake-up comes, so it is not missed.
  std::lock_guard lock(eventMutex_);
  eventCv_.notify_all();
}

}  // namespace kestra
