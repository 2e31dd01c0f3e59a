/*
 * Drives a Bluetooth module through one-byte commands passed to the host object, and turns the
 * module's event bytes into results, found devices and stream data. Commands run inside a turn of
 * the shared conversation, which is checked before each one. Connect and inquiry get their outcome
 * in two steps: the command starts the work, then the caller blocks until an event fed to
 * processEvent on the delivering thread supplies the verdict. The question must therefore be
 * registered before its command goes out.
 */
#include "sdk/transport/bluetooth/btUniversal.h"

#include <algorithm>
#include <cstdio>

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

using foundation::Bytes;
using foundation::Clock;
using foundation::Error;
using Use = BTConversation::Use;

std::optional<BTModuleEvent> parseBTModuleEvent(const uint8_t* data, size_t length) {
  if (!data || length < 1) return std::nullopt;
  BTModuleEvent e;
  e.code = data[0];
  switch (e.code) {
    case kBTEventReady: case kBTEventConnectFailed: case kBTEventConnected: case kBTEventClosed:
    case kBTEventDisconnected: case kBTEventLinkLost: case kBTEventDiscoverDone: case kBTEventDiscoverFailed:
      return e;
    case kBTEventFound: {
      // Seven bytes are the code and the six address bytes, so a length of exactly 7 is valid and
      // gives an empty name.
      if (length < 7) return std::nullopt;
      // Twelve hexadecimal digits and the terminating zero. Each byte is padded to two digits, so
      // 0x0A becomes "0A".
      char address[13];
      std::snprintf(address, sizeof address, "%02X%02X%02X%02X%02X%02X", data[1], data[2], data[3], data[4],
                    data[5], data[6]);
      e.address = address;
      const auto* name = reinterpret_cast<const char*>(data + 7);
      // The search stops at the end of the event, so a name without a zero byte takes all the
      // remaining bytes.
      e.name.assign(name, std::find(name, name + (length - 7), '\0'));
      return e;
    }
    case kBTEventData:
      e.data.assign(data + 1, data + length);
      return e;
    default:
      return std::nullopt;
  }
}

// Sends [sub][payload] and returns the module's answer. An empty answer still counts as success:
// callers test whether there is a value, not whether it holds bytes.
std::optional<Bytes> btUniversal::command(Turn& turn, uint8_t sub, const Bytes& payload, Error* error) {
  // A late link is ended before anything else goes out.
  if (!conversation_.beforeWrite(turn, error)) return std::nullopt;
  Bytes packet;
  packet.reserve(payload.size() + 1);
  packet.push_back(sub);
  packet.insert(packet.end(), payload.begin(), payload.end());
  // An absent host and a throwing one each get their own error here, and both end as nullopt.
  // Otherwise the host's own result is passed on, with any error it set itself.
  const auto answer = host_.ask<std::optional<Bytes>>(
      "_btUniCommand", [&](BTModuleHost& h) { return h._btUniCommand(packet.data(), int(packet.size()), error); });
  if (answer.outcome() == KXCallOutcome::kAbsent) moduleError(error, kErrorNoDevice, kTextNoDevice);
  if (answer.threw()) moduleError(error, kErrorGeneral, kTextGeneral);
  return answer.valueOr(std::nullopt);
}

namespace {
// The text as ASCII, at most 254 characters; nothing when it does not convert.
std::optional<Bytes> asciiText(const std::string& text) {
  if (text.size() > btUniversal::kMaxText) return std::nullopt;
  // The cast matters where char is signed: byte 0xC3 would be negative there and pass the
  // comparison. An empty text is accepted.
  if (std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c > 0x7F || c == 0; }))
    return std::nullopt;
  return Bytes(text.begin(), text.end());
}
}  // namespace

bool btUniversal::_btSetEnabled(Turn& turn, bool on, Error* error) {
  if (!on) return command(turn, 2, {}, error).has_value();
  // Switching on succeeds only if the name can be read afterwards. The name itself is discarded,
  // and an empty one will do.
  return command(turn, 1, {}, error) && localName(turn, error);
}

bool btUniversal::_btGetEnabled(bool* on, Error* error) {
  // Declared before the turn, so it is released after the turn has ended. The other public
  // operations keep the same order.
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  auto r = command(turn, 3, {}, error);
  if (!r) return false;
  // An empty answer reads as off, while the call itself still succeeds.
  if (on) *on = !r->empty() && (*r)[0] != 0;
  return true;
}

std::optional<std::string> btUniversal::btGetLocalName(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return localName(turn, error);
}

std::optional<std::string> btUniversal::localName(Turn& turn, Error* error) {
  auto r = command(turn, 4, {}, error);
  if (!r) return std::nullopt;
  return std::string(r->begin(), r->end());
}

std::optional<std::string> btUniversal::btGetLocalAddress(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  auto r = command(turn, 7, {}, error);
  if (!r) return std::nullopt;
  return std::string(r->begin(), r->end());
}

bool btUniversal::_btSetLocalName(const std::string& name, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto text = asciiText(name);
  if (!text) return false;
  auto turn = conversation_.begin(Use::Command);
  return command(turn, 5, *text, error).has_value();
}

bool btUniversal::_btSetPIN(const std::string& pin, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return setPIN(turn, pin, error);
}

bool btUniversal::setPIN(Turn& turn, const std::string& pin, Error* error) {
  auto text = asciiText(pin);
  // A PIN that does not convert sends nothing. An empty one does go out, as command 6 with no
  // payload.
  return text && command(turn, 6, *text, error);
}

bool btUniversal::btSetDiscoverable(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return command(turn, on ? 8 : 9, {}, error).has_value();
}

bool btUniversal::_btUniStartInquiry(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return startInquiry(turn, error);
}

bool btUniversal::startInquiry(Turn& turn, Error* error) { return command(turn, 10, {}, error).has_value(); }

bool btUniversal::_btConnect(Turn& turn, const std::string& address, const std::string& pin, Error* error) {
  if (!setPIN(turn, pin, error)) return false;
  // Reset before the command is sent, since the verdict may arrive on another thread before
  // command returns and would be overwritten by a later reset.
  connectResult_ = -1;
  conversation_.awaitAsked(turn, BTConversation::Await::Connect, address);
  if (!command(turn, 11, _btAddressToData(address), error)) {
    // The command failed, so the question is withdrawn; left in place, it would claim the verdict
    // of a later connect.
    conversation_.awaitDropped(turn, BTConversation::Await::Connect);
    return false;
  }
  // No value means the wait ran out; a value carries the module's verdict, true for connected.
  const auto linked = conversation_.awaitVerdict(turn, BTConversation::Await::Connect, kConnectTimeout);
  if (linked && *linked) {
    addConnectedDevice(address);
    return true;
  }
  if (linked) return moduleError(error, kErrorCommandFailed, "Failed connecting to the device");
  // The module goes on paging after this wait: a link it makes now is one the caller is told
  // failed. The conversation takes its verdict for this connect's, and a link it made is ended.
  return moduleError(error, kErrorTimeout, "Timeout waiting for the connect to complete");
}

bool btUniversal::_btDiscoverDevices(Turn& turn, int, double maxTime, unsigned, Error* error) {
  clearFoundDevices();
  inquiryResult_ = -1;
  conversation_.awaitAsked(turn, BTConversation::Await::Inquiry);
  if (!startInquiry(turn, error)) {
    conversation_.awaitDropped(turn, BTConversation::Await::Inquiry);
    return false;
  }
  // The wait is maxTime held between 0 and one day, plus one second: 10 gives 11 s, -3 gives 1 s,
  // 100000 gives 86401 s. With the arguments of max in this order, a NaN becomes 0.
  const auto limit = std::chrono::duration_cast<foundation::Duration>(
      std::chrono::duration<double>(std::min(std::max(0.0, maxTime), 86400.0) + 1.0));
  const auto done = conversation_.awaitVerdict(turn, BTConversation::Await::Inquiry, limit);
  if (done && *done) return true;
  if (done) return moduleError(error, kErrorCommandFailed, "Inquiry failed");
  return moduleError(error, kErrorTimeout, "Timeout waiting for the inquiry to complete");
}

void btUniversal::_btDisconnect(Turn& turn, const std::string&) {
  // The conversation is told first, so the link counts as ended whether or not the module accepts
  // the command.
  conversation_.linkEnded();
  command(turn, 12, {}, nullptr);
}

bool btUniversal::_btBringInStep(Turn& turn, Error* error) {
  if (conversation_.lateLink()) {
    // A link the caller was told failed (or never heard of): the module's disconnect ends it.
    if (!command(turn, 12, {}, error)) return false;
    // Recorded only after the disconnect succeeded. On failure the late link stays on record and
    // the conversation is not marked back in step.
    conversation_.lateLinkEnded();
  }
  conversation_.backInStep();
  return true;
}

void btUniversal::btAppendData(const uint8_t* data, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  if (!conversation_.linked()) {
    KXUNISDKGlobals::LOG("btUniversal: %zu bytes of no link the caller was told of dropped", length);
    return;
  }
  btModule::btAppendData(data, length);
}

// Stores the result the caller can read, but only when the conversation accepts the verdict for
// the question under way; otherwise the property keeps its value.
void btUniversal::verdict(BTConversation::Await what, bool ok) {
  // A late one leaves a link it made to the conversation, which ends it before anything else
  // goes out.
  if (conversation_.heardVerdict(what, ok))
    (what == BTConversation::Await::Connect ? connectResult_ : inquiryResult_) = ok ? 1 : 0;
}

bool btUniversal::_btWrite(Turn&, const uint8_t*, int* length, Error*) {
  if (length) *length = 0;
  return false;
}

void btUniversal::processEvent(const uint8_t* data, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  auto e = parseBTModuleEvent(data, length);
  if (!e) return;
  switch (e->code) {
    case kBTEventConnectFailed: verdict(BTConversation::Await::Connect, false); break;
    case kBTEventConnected: verdict(BTConversation::Await::Connect, true); break;
    case kBTEventDiscoverDone: verdict(BTConversation::Await::Inquiry, true); break;
    case kBTEventDiscoverFailed: verdict(BTConversation::Await::Inquiry, false); break;
    case kBTEventFound:
      // A device found by an inquiry given up, whose verdict is still to come, is not this one's.
      if (conversation_.pending(BTConversation::Await::Inquiry) == 0) addFoundDevice(e->address, e->name);
      break;
    case kBTEventClosed: close(); break;
    case kBTEventDisconnected:
    case kBTEventLinkLost: {
      // The event names no device, so the first connected one is reported, or an empty string when
      // there is none.
      const auto connected = btConnectedDevices();
      btDeviceDisconnected(connected.empty() ? std::string() : connected.front());
      break;
    }
    case kBTEventData: btAppendData(e->data.data(), e->data.size()); break;
    // A ready event ends here and changes nothing.
    default: break;
  }
}

}  // namespace kestra
