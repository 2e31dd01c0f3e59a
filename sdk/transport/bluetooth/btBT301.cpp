#include "sdk/transport/bluetooth/btBT301.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

using foundation::Clock;
using foundation::Error;

namespace {

constexpr std::string_view kLinkLost = "+LINK_LOST=";
constexpr std::string_view kDisconnected = "+DISCONNECTED=";
constexpr std::string_view kConnecting = "+CONNECTING=";
constexpr double kLine = 1.0;
constexpr double kAnswerLine = 10.0;
constexpr double kEventLine = 15.0;
constexpr double kRawLine = 2.0;
constexpr double kEscapeLine = 3.0;

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }
bool failureWord(const std::string& s) {
  return contains(s, "ERROR") || contains(s, "TIMEOUT") || contains(s, "REJECTED") || contains(s, "FAILED");
}
bool isLinkLoss(const std::string& s) { return startsWith(s, kLinkLost) || startsWith(s, kDisconnected); }
std::string afterEquals(const std::string& s) {
  const size_t at = s.find('=');
  return at == std::string::npos ? std::string() : s.substr(at + 1);
}
std::string trimmed(const std::string& s) {
  const char* space = " \t\r\n";
  const size_t b = s.find_first_not_of(space);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(space) - b + 1);
}
std::string format(const char* f, auto... args) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, f, args...);
  return buffer;
}
// Advances a matcher of `text` by one byte; a mismatch starts it over (the byte is not tried
// against the first character again).
void advance(size_t& pos, std::string_view text, uint8_t byte) {
  if (pos < text.size() && byte == uint8_t(text[pos]))
    ++pos;
  else
    pos = 0;
}

}  // namespace

std::optional<std::string> btBT301::connectingAddress() const {
  std::lock_guard l(stateMutex_);
  return connectingAddress_;
}

// ---- Lines and commands ----------------------------------------------------------------------

void btBT301::linkDown() {
  // A link that was up and ends while listening is on is followed by listening again, once
  // the disconnect's work is done.
  const bool wasUp = inDataMode_.exchange(false);
  if (wasUp && listenActive()) relistenPending_ = true;
  btDisconnect("", nullptr);
}

std::optional<std::string> btBT301::bt301ReadLine(double timeoutSeconds, bool consumeEvents, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto line = btReadLine(timeoutSeconds, error);
  while (line && isLinkLoss(*line)) {
    linkDown();
    if (!consumeEvents) return line;
    line = btReadLine(timeoutSeconds, error);
  }
  return line;
}

std::optional<std::string> btBT301::_sendCommand(const std::string& command, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!btWrite(command, error)) return std::nullopt;
  auto line = bt301ReadLine(kLine, error);
  if (!line || failureWord(*line)) return std::nullopt;
  return line;
}

std::optional<std::vector<std::string>> btBT301::_btCommand(const std::string& command, Error* error) {
  if (!btWrite(command + "\r\n", error)) return std::nullopt;
  std::vector<std::string> lines;
  for (;;) {
    auto line = bt301ReadLine(kRawLine, nullptr);
    if (!line) {
      moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
      return std::nullopt;
    }
    if (*line == "ERROR") {
      moduleError(error, kErrorCommandFailed, "Command failed or invalid");
      return std::nullopt;
    }
    if (*line == "OK") return lines;
    lines.push_back(*line);
  }
}

bool btBT301::_btWrite(const uint8_t* data, int* length, Error* error) {
  const auto wrote = host_.ask<bool>("_bt301Write", [&](BTModuleHost& h) { return h._bt301Write(data, length, error); });
  return hostAnswer(wrote, error);
}

bool btBT301::_btSetEnabled(bool on, Error* error) {
  inDataMode_ = false;
  KXUNISDKGlobals::LOG("_btSetEnabled: %d", int(on));
  const auto set = host_.ask<bool>("_bt301SetEnabled", [&](BTModuleHost& h) { return h._bt301SetEnabled(on, error); });
  const bool ok = hostAnswer(set, error);
  if (!ok || !on) return ok;
  for (;;) {
    auto line = btReadLine(kLine, nullptr);
    if (!line) return moduleError(error, kErrorTimeout, "Bluetooth module failed to respond");
    if (startsWith(*line, "OK")) return true;
  }
}

std::optional<std::string> btBT301::_btGetLocalAddress(Error* error) {
  if (!btWrite(std::string("AT+GETADDR\r\n"), error)) return std::nullopt;
  auto line = bt301ReadLine(kLine, error);
  if (!line || *line == "ERROR") return std::nullopt;
  bt301ReadLine(kLine, nullptr);
  return afterEquals(*line);
}

bool btBT301::_sync(Error*) {
  const auto held = foundation::CallerHold::of(this);
  if (anyConnected()) return true;
  auto& clock = Clock::current();
  // A module that keeps reporting a busy state is given up on after a while.
  const auto deadline = clock.now() + kSyncLimit;
  const std::string query = "AT+GETSTATE\r\n";
  if (!btWrite(query, nullptr)) return false;
  for (;;) {
    auto line = bt301ReadLine(kLine, nullptr);
    if (!line) return false;
    if (startsWith(*line, "ERROR")) {
      if (clock.now() >= deadline || !btWrite(query, nullptr)) return false;
      continue;
    }
    bt301ReadLine(kLine, nullptr);
    if (startsWith(*line, "+")) {
      bt301ReadLine(kLine, nullptr);
      return false;
    }
    if (!startsWith(*line, "STATE")) return false;
    const int state = std::atoi(line->c_str() + std::min<size_t>(6, line->size()));
    if (state == 0 || state == 3 || state == 6) return true;
    if (clock.now() + kSyncPoll > deadline) {
      KXUNISDKGlobals::LOG("BT301 stays busy (state %d)", state);
      return false;
    }
    pause(kSyncPoll);
    if (!btWrite(query, nullptr)) return false;
  }
}

// ---- Discovery -----------------------------------------------------------------------------------

bool btBT301::_btDiscoverDevices(int maxDevices, double maxTime, unsigned cod, Error* error) {
  // Ending a link clears and closes the stream from a worker, so it is done only when a link
  // is up; otherwise it would race with the inquiry's answers.
  if (anyConnected()) btDisconnect("", nullptr);
  _sync(nullptr);
  clearFoundDevices();
  const int count = std::max(0, std::min(maxDevices, 8));
  const int length = std::max(0, int(maxTime / 1.28));
  if (!btWrite(format("AT+INQUIRY=%d,%02X,%04X\r\n", count, unsigned(length), cod), error)) return false;
  auto ack = bt301ReadLine(kAnswerLine, error);
  if (!ack || *ack != "ACK") return false;

  std::vector<std::string> found;
  for (;;) {
    auto line = bt301ReadLine(maxTime + kAnswerLine, nullptr);
    if (!line) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
    if (*line == "ERROR") return moduleError(error, kErrorCommandFailed, "Bluetooth operation failed");
    if (*line == "OK") break;
    std::string result = *line;
    if (!contains(result, ",") && result.size() == 12) {
      if (auto rest = bt301ReadLine(kLine, nullptr)) result += *rest;
    }
    const size_t comma = result.find(',');
    if (comma != std::string::npos) found.push_back(result.substr(0, comma));
  }
  pause(kNamePause);
  for (const auto& address : found) {
    const auto name = _btGetDeviceName(address, nullptr);
    if (name && !name->empty()) addFoundDevice(address, name);
  }
  return true;
}

std::optional<std::string> btBT301::_btGetDeviceName(const std::string& address, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!btWrite("AT+REMOTENAME=" + address + "\r\n", error)) return std::nullopt;
  auto ack = bt301ReadLine(kLine, error);
  if (!ack || *ack != "ACK") return std::nullopt;
  std::optional<std::string> name;
  for (;;) {
    auto line = bt301ReadLine(kAnswerLine, nullptr);
    if (!line) {
      moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
      return std::nullopt;
    }
    if (*line == "ERROR" || *line == "TIMEOUT") {
      moduleError(error, kErrorCommandFailed, "Bluetooth operation failed");
      return std::nullopt;
    }
    if (*line == "OK") return name;
    if (contains(*line, "=")) name = afterEquals(*line);
  }
}

// ---- Outgoing connection ---------------------------------------------------------------------------

bool btBT301::_btConfirmPassKey(bool accept, Error*) {
  {
    std::lock_guard l(stateMutex_);
    passKeyResponse_ = accept ? 1 : 0;
  }
  passKeyAnswered_.notify_all();
  return true;
}

bool btBT301::confirmPassKey(const std::string& address, const std::string& eventLine) {
  const std::string passKey = trimmed(afterEquals(eventLine));
  if (foundation::MainQueue::isMainThread() ||
      !host_.ask<bool>("clientsRespondToSelector", [](BTModuleHost& h) {
              return h.clientsRespondToSelector(btsel::bluetoothDevicePassKeySent);
            }).valueOr(false))
    return btWrite(std::string("AT+RESPASS=1\r\n"), nullptr);
  {
    std::lock_guard l(stateMutex_);
    passKeyResponse_ = -1;
  }
  std::weak_ptr<btModule> weak = weakModule();
  foundation::MainQueue::post([weak, address, passKey] {
    if (auto self = weak.lock())
      self->tellHost("bluetoothDevicePassKeySent", [&](BTModuleHost& h) { h.bluetoothDevicePassKeySent(address, passKey); });
  });
  int answer;
  {
    std::unique_lock l(stateMutex_);
    Clock::current().waitFor(l, passKeyAnswered_, kPassKeyWait, [this] { return passKeyResponse_ != -1; });
    answer = passKeyResponse_;
  }
  return btWrite(std::string(answer == 1 ? "AT+RESPASS=1\r\n" : "AT+RESPASS=0\r\n"), nullptr);
}

bool btBT301::_btConnect(const std::string& address, const std::string& pin, Error* error) {
  {
    // A late answer of an earlier connect is no longer looked for: this connect's come now.
    std::lock_guard l(lateMutex_);
    lateAck_ = lateVerdict_ = false;
    lateLine_.clear();
  }
  _sync(nullptr);
  for (const char* setup : {"AT+GETVER\r\n", "AT+WRIOCAP=1\r\n", "AT+WRIAPMODE=1\r\n", "AT+WRSPPMODE=1\r\n"}) {
    if (!btWrite(std::string(setup), error)) return false;
    bt301ReadLine(kLine, nullptr);
  }
  if (!btWrite(std::string(pin.empty() ? "AT+WRSEC=0,0,0\r\n" : "AT+WRSEC=2,1,1\r\n"), error)) return false;
  for (;;) {
    auto line = bt301ReadLine(kLine, nullptr);
    if (!line) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
    if (failureWord(*line) || *line == "OK") break;
  }
  if (!btWrite("AT+CONMASTER=1," + address + "\r\n", error)) return false;
  // From here the module's answers may come after a wait for them ran out: they are its own,
  // not data. No answer in time fails with the read's own time-out; any answer but "ACK" or
  // "OK" fails with no error of the connect's own.
  auto ack = bt301ReadLine(kLine, error);
  if (!ack) {
    connectAnswersLate(true);
    return false;
  }
  if (*ack != "ACK" && *ack != "OK") {
    // A refusal is the module's whole answer; any other line leaves its answer to come.
    if (!failureWord(*ack)) connectAnswersLate(true);
    return false;
  }

  auto line = bt301ReadLine(kEventLine, nullptr);
  if (!line) {
    connectAnswersLate(false);
    return moduleError(error, kErrorTimeout, "Timeout trying to connect");
  }
  bool sawLink = false, sppUp = false;
  while (line) {
    if (contains(*line, "+SSP?")) {
      btWrite(std::string("AT+RESSSP=1\r\n"), nullptr);
      line = bt301ReadLine(kAnswerLine, nullptr);
      // The module may acknowledge the answer before the link events follow: "OK" here is
      // that acknowledgement, not the end of the connect.
      if (line && *line == "OK") line = bt301ReadLine(kEventLine, nullptr);
      if (!line) break;
    }
    if (contains(*line, "OK") || failureWord(*line)) break;
    if (contains(*line, "+CONNECTED")) sawLink = true;
    if (contains(*line, "+SPP_CONNECTED")) {
      sppUp = true;
      break;
    }
    if (contains(*line, "+PINCODE")) {
      btWrite("AT+RESPIN=" + pin + "\r\n", nullptr);
      bt301ReadLine(kAnswerLine, nullptr);
    } else if (contains(*line, "+NUMERIC")) {
      btWrite(std::string("AT+RESNUMCOMP=1\r\n"), nullptr);
      bt301ReadLine(kAnswerLine, nullptr);
    } else if (contains(*line, "+PASSKEY")) {
      confirmPassKey(address, *line);
      bt301ReadLine(kAnswerLine, nullptr);
    }
    line = bt301ReadLine(kEventLine, nullptr);
  }
  if (!sppUp && !sawLink) {
    // Unless the module's verdict ended it, the verdict is still to come.
    if (!line || !failureWord(*line)) connectAnswersLate(false);
    return moduleError(error, kErrorTimeout, "Timeout trying to connect");
  }

  linkUp(address);
  tellHost("bluetoothDeviceConnected", [&](BTModuleHost& h) { h.bluetoothDeviceConnected(address); });
  setNotificationsEnabled(true);
  return true;
}

void btBT301::linkUp(const std::string& address) {
  {
    // A link-loss text seen in part on an earlier link does not count on this one.
    std::lock_guard l(stateMutex_);
    lostPos_ = disconnectedPos_ = 0;
  }
  clear();
  inDataMode_ = true;
  addConnectedDevice(address);
}


// ---- Listening and incoming connections ---------------------------------------------------------

bool btBT301::listen(bool discoverable, const std::string& localName, unsigned cod, Error* error) {
  if (!localName.empty() && localName != currentLocalName()) {
    if (!_sendCommand("AT+WRNAME=" + localName + "\r\n", error)) return false;
  }
  if (cod != currentCOD()) {
    if (!_sendCommand(format("AT+WRCOD=%06X\r\n", cod), error)) return false;
  }
  if (!btWrite(format("AT+CONSLAVE=1,%d\r\n", discoverable ? 1 : 0), error)) return false;
  auto line = bt301ReadLine(kLine, nullptr);
  if (line && (*line == "ACK" || *line == "OK")) return true;
  return moduleError(error, kErrorCommandFailed, "Failed setting up parameters");
}

bool btBT301::_btListenForDevices(bool listenOn, bool discoverable, const std::string& localName, unsigned cod,
                                  Error* error) {
  _sync(nullptr);
  if (listenOn) return listen(discoverable, localName, cod, error);
  if (anyConnected()) btDisconnect("", nullptr);
  if (!btWrite(std::string("AT+CONCANCEL\r\n"), error)) return false;
  bt301ReadLine(kLine, nullptr);
  return true;
}

void btBT301::handleIncoming() {
  std::optional<std::string> address;
  {
    std::lock_guard l(stateMutex_);
    address = connectingAddress_;
  }
  const std::string who = address.value_or("");
  bool connected = false;
  for (;;) {
    auto line = bt301ReadLine(kAnswerLine, nullptr);
    if (!line || failureWord(*line)) break;
    if (startsWith(*line, "+CONNECTED")) {
      linkUp(who);
      setNotificationsEnabled(true);
      std::weak_ptr<btModule> weak = weakModule();
      foundation::MainQueue::post([weak, who] {
        if (auto self = weak.lock())
          self->tellHost("bluetoothDeviceConnected", [&](BTModuleHost& h) { h.bluetoothDeviceConnected(who); });
      });
      connected = true;
      break;
    }
    if (startsWith(*line, "+PINCODE")) {
      const auto pin = host_.ask<std::optional<std::string>>("bluetoothDevicePINCodeRequired", [&](BTModuleHost& h) {
                              return h.bluetoothDevicePINCodeRequired(who, "");
                            }).valueOr(std::nullopt);
      if (!pin) break;
      btWrite("AT+RESPIN=" + *pin + "\r\n", nullptr);
    } else if (*line == "+ACCEPT?") {
      const bool accept = host_.ask<bool>("bluetoothDeviceRequestedConnection", [&](BTModuleHost& h) {
                                  return h.bluetoothDeviceRequestedConnection(who, "");
                                }).valueOr(false);
      btWrite(std::string(accept ? "AT+RESCON=1\r\n" : "AT+RESCON=0\r\n"), nullptr);
      if (!accept) break;
    }
  }
  incomingRunning_ = false;
  if (!connected && listenActive())
    btListenForDevices(true, listenDiscoverable(), currentLocalName(), currentCOD(), nullptr);
}

// ---- Data mode -------------------------------------------------------------------------------------

void btBT301::connectAnswersLate(bool ack) {
  std::lock_guard l(lateMutex_);
  lateAck_ = ack;
  lateVerdict_ = true;
  lateLine_.clear();
}

namespace {
bool isConnectVerdict(const std::string& line) { return startsWith(line, "+CONNECT") && failureWord(line); }
}  // namespace

std::string btBT301::withoutLateConnectAnswer(const uint8_t* data, size_t length) {
  std::string in(reinterpret_cast<const char*>(data), length);
  std::lock_guard l(lateMutex_);
  if ((!lateAck_ && !lateVerdict_) || inDataMode_) {
    lateAck_ = lateVerdict_ = false;
    return std::exchange(lateLine_, {}) + in;
  }
  in.insert(0, std::exchange(lateLine_, {}));
  // Whether a line begun (after the breaks before it) may still be one of the late answers.
  const auto mayBeLate = [&](std::string_view begun) {
    constexpr std::string_view kAck = "ACK", kVerdict = "+CONNECT";
    const auto begins = [&](std::string_view whole) {
      const size_t n = std::min(begun.size(), whole.size());
      return begun.substr(0, n) == whole.substr(0, n);
    };
    return (lateAck_ && begins(kAck)) || (lateVerdict_ && begins(kVerdict));
  };
  std::string out;
  size_t pos = 0;
  while (pos < in.size() && (lateAck_ || lateVerdict_)) {
    // A line with the breaks before it, which go as it does.
    const size_t start = std::min(in.find_first_not_of("\r\n", pos), in.size());
    const size_t end = in.find('\n', start);
    if (end == std::string::npos) {
      const std::string_view begun = std::string_view(in).substr(start);
      if (in.size() - pos < kLateLineMax && mayBeLate(begun)) lateLine_ = in.substr(pos);  // held until its end
      else out.append(in, pos);
      pos = in.size();
      break;
    }
    const std::string line = trimmed(in.substr(start, end - start));
    const bool ack = lateAck_ && line == "ACK";
    const bool verdict = lateVerdict_ && isConnectVerdict(line);
    if (ack || verdict) {
      KXUNISDKGlobals::LOG("BT: a late answer to a connect that ran out of time, not data: %s", line.c_str());
      // The verdict comes after the "ACK": neither is looked for once it came.
      if (verdict) lateVerdict_ = false;
      lateAck_ = false;
    } else {
      // Another answer of the module's comes after the "ACK" it answered first.
      if (!startsWith(line, "+")) lateAck_ = false;
      out.append(in, pos, end + 1 - pos);
    }
    pos = end + 1;
  }
  if (pos < in.size()) out.append(in, pos);
  return out;
}

void btBT301::btAppendData(const uint8_t* data, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  const std::string kept = withoutLateConnectAnswer(data, length);
  if (kept.empty()) return;
  data = reinterpret_cast<const uint8_t*>(kept.data());
  length = kept.size();
  streamAppendData(data, length);
  if (anyConnected()) {
    bool lost = false;
    {
      std::lock_guard l(stateMutex_);
      for (size_t i = 0; i < length && !lost; ++i) {
        if (lostPos_ == kLinkLost.size() || disconnectedPos_ == kDisconnected.size()) {
          lostPos_ = disconnectedPos_ = 0;
          lost = true;
          break;
        }
        advance(lostPos_, kLinkLost, data[i]);
        advance(disconnectedPos_, kDisconnected, data[i]);
      }
    }
    if (lost) {
      KXUNISDKGlobals::LOG("BTDISCONNECT");
      linkDown();
      return;
    }
  }
  // In data mode the bytes are the remote device's: only a module in command mode announces
  // an incoming link.
  if (!listenActive() || inDataMode_) {
    streamNotify();
    return;
  }
  // An incoming link announces itself with "+CONNECTING=<address>" on a line of its own; the
  // address is what follows the "=" up to the line's end (its CR or LF).
  std::optional<std::string> address;
  editHeld([&](Bytes& held) {
    // Read in place: the held bytes are looked through at every delivery while listening.
    const std::string_view text(reinterpret_cast<const char*>(held.data()), held.size());
    const size_t at = text.find(kConnecting);
    if (at == std::string_view::npos) return;
    const size_t start = at + kConnecting.size();
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos || text.find('\n', start) == std::string_view::npos) return;
    address = std::string(text.substr(start, end - start));
  });
  if (!address) {
    streamNotify();
    return;
  }
  if (incomingRunning_.exchange(true)) return;
  {
    std::lock_guard l(stateMutex_);
    connectingAddress_ = btFormatAddress(*address).value_or(*address);
  }
  std::weak_ptr<btModule> weak = weakModule();
  runElsewhere([weak] {
    if (auto self = std::static_pointer_cast<btBT301>(weak.lock())) self->handleIncoming();
  });
}

void btBT301::_btDisconnect(const std::string&) {
  setNotificationsEnabled(false);
  if (!inDataMode_) return;
  pause(kEscapeGuard);
  // The link's end that the module answers the escape with is ours, not a loss (it does not
  // put the module back into listening).
  inDataMode_ = false;
  btWrite(std::string("+++"), nullptr);
  bt301ReadLine(kEscapeLine, false, nullptr);
  clear();
}

void btBT301::_btDeviceDisconnected(const std::string&) {
  inDataMode_ = false;
  if (listenActive()) relistenPending_ = true;
}

void btBT301::_btDisconnectFinished() {
  // Listening again only now: the disconnect's clearing of the stream would drop the module's
  // answers to the listen commands.
  if (!relistenPending_.exchange(false) || !listenActive()) return;
  _btListenForDevices(true, listenDiscoverable(), currentLocalName(), currentCOD(), nullptr);
}

}  // namespace kestra
