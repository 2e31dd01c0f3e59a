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
using Use = BTConversation::Use;

namespace {

constexpr std::string_view kLinkLost = "+LINK_LOST=";
constexpr std::string_view kDisconnected = "+DISCONNECTED=";
constexpr std::string_view kConnecting = "+CONNECTING=";
constexpr std::string_view kSerialUp = "+SPP_CONNECTED=";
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
// A state answer ("STATE=n") that reports an idle module: 0, 3 or 6.
bool idleState(const std::string& line) {
  const int state = std::atoi(line.c_str() + std::min<size_t>(6, line.size()));
  return state == 0 || state == 3 || state == 6;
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
  // A link that was up and is lost while listening is on is followed by listening again, once
  // the disconnect's work is done; one a disconnect is ending is not (its escape's answer may
  // reach this watch before the disconnect reads it).
  const bool lost = conversation_.linkLost();
  if (lost && listenActive()) relistenPending_ = true;
  btDisconnect("", nullptr);
}

std::optional<std::string> btBT301::bt301ReadLine(double timeoutSeconds, bool consumeEvents, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return readLine(turn, timeoutSeconds, consumeEvents, error);
}

std::optional<std::string> btBT301::readLine(Turn& turn, double timeoutSeconds, bool consumeEvents, Error* error) {
  auto line = takeLine(turn, timeoutSeconds, error);
  while (line && isLinkLoss(*line)) {
    linkDown();
    if (!consumeEvents) return line;
    line = takeLine(turn, timeoutSeconds, error);
  }
  return line;
}

std::optional<std::string> btBT301::answerLine(Turn& turn, double timeoutSeconds, Error* error) {
  // A command written while a link is up went to the device as data: the module owes it
  // nothing, and what the device sends is its data, the caller's, never this answer.
  if (conversation_.linked()) {
    moduleError(error, kErrorCommandFailed, "No answer: the module passes data to the linked device");
    return std::nullopt;
  }
  for (;;) {
    auto line = readLine(turn, timeoutSeconds, true, error);
    if (!line) {
      conversation_.answerMissed(turn);
      return line;
    }
    // A connect's late answer is no answer of this command: a failed connect's is passed
    // over, as are a dial's lines (the dial's, which this command ended on the module); a link
    // made means this command went to that device, and the link is ended before anything more
    // goes out.
    switch (BTConversation::lineKind(*line)) {
      case BTConversation::Line::ConnectFailed:
      case BTConversation::Line::Dial:
        continue;
      case BTConversation::Line::LinkMade:
      case BTConversation::Line::SerialUp:
        moduleError(error, kErrorCommandFailed, "The module made a link late; the command was not answered");
        return std::nullopt;
      case BTConversation::Line::Other:
      case BTConversation::Line::State:
      case BTConversation::Line::Ok:
      case BTConversation::Line::LinkLoss:
        return line;
    }
    return line;
  }
}

std::optional<std::string> btBT301::rawLine(Turn& turn, double timeoutSeconds) {
  return takeLine(turn, timeoutSeconds, nullptr);
}

bool btBT301::command(Turn& turn, const std::string& text, Error* error) {
  if (!writeText(turn, text, error)) return false;
  conversation_.asked(turn);
  return true;
}

std::optional<std::string> btBT301::_sendCommand(const std::string& command, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return sendCommand(turn, command, error);
}

std::optional<std::string> btBT301::sendCommand(Turn& turn, const std::string& text, Error* error) {
  if (!command(turn, text, error)) return std::nullopt;
  auto line = answerLine(turn, kLine, error);
  if (!line || failureWord(*line)) return std::nullopt;
  return line;
}

std::optional<std::vector<std::string>> btBT301::_btCommand(Turn& turn, const std::string& text, Error* error) {
  if (!command(turn, text + "\r\n", error)) return std::nullopt;
  std::vector<std::string> lines;
  for (;;) {
    auto line = answerLine(turn, kRawLine, nullptr);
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

bool btBT301::_btWrite(Turn&, const uint8_t* data, int* length, Error* error) {
  const auto wrote = host_.ask<bool>("_bt301Write", [&](BTModuleHost& h) { return h._bt301Write(data, length, error); });
  return hostAnswer(wrote, error);
}

bool btBT301::_btSetEnabled(Turn& turn, bool on, Error* error) {
  KXUNISDKGlobals::LOG("_btSetEnabled: %d", int(on));
  const auto set = host_.ask<bool>("_bt301SetEnabled", [&](BTModuleHost& h) { return h._bt301SetEnabled(on, error); });
  const bool ok = hostAnswer(set, error);
  if (!ok || !on) return ok;
  for (;;) {
    auto line = takeLine(turn, kLine, nullptr);
    if (!line) return moduleError(error, kErrorTimeout, "Bluetooth module failed to respond");
    if (startsWith(*line, "OK")) return true;
  }
}

std::optional<std::string> btBT301::_btGetLocalAddress(Turn& turn, Error* error) {
  if (!command(turn, "AT+GETADDR\r\n", error)) return std::nullopt;
  auto line = answerLine(turn, kLine, error);
  if (!line || *line == "ERROR") return std::nullopt;
  answerLine(turn, kLine, nullptr);
  return afterEquals(*line);
}

bool btBT301::_sync(Error*) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return sync(turn);
}

bool btBT301::sync(Turn& turn) {
  if (anyConnected()) return true;
  auto& clock = Clock::current();
  // A module that keeps reporting a busy state is given up on after a while.
  const auto deadline = clock.now() + kSyncLimit;
  const std::string query = "AT+GETSTATE\r\n";
  const auto ask = [&] {
    if (!command(turn, query, nullptr)) return false;
    conversation_.stateAsked();
    return true;
  };
  if (!ask()) return false;
  for (;;) {
    auto line = answerLine(turn, kLine, nullptr);
    if (!line) return false;
    if (startsWith(*line, "ERROR")) {
      // The module's answer to the state question, a refusal.
      conversation_.stateHeard();
      if (clock.now() >= deadline || !ask()) return false;
      continue;
    }
    answerLine(turn, kLine, nullptr);
    if (startsWith(*line, "+")) {
      answerLine(turn, kLine, nullptr);
      return false;
    }
    if (!startsWith(*line, "STATE")) return false;
    if (idleState(*line)) return true;
    const int state = std::atoi(line->c_str() + std::min<size_t>(6, line->size()));
    if (clock.now() + kSyncPoll > deadline) {
      KXUNISDKGlobals::LOG("BT301 stays busy (state %d)", state);
      return false;
    }
    pause(kSyncPoll);
    if (!ask()) return false;
  }
}

// ---- In step ---------------------------------------------------------------------------------------

void btBT301::endLateLink(Turn& turn, const std::function<void(const std::string&)>& drop) {
  pause(kEscapeGuard);
  writeText(turn, "+++", nullptr);
  bool ended = false;
  while (auto line = rawLine(turn, kEscapeLine)) {
    drop(*line);
    if (isLinkLoss(*line)) {
      ended = true;
      break;
    }
  }
  // Whatever the device sent before the link ended is no answer; a module that was not
  // passing data holds the escape as the start of a command line, which is ended here (its
  // answer is dropped with the state question's).
  clear();
  if (!ended) writeText(turn, "\r\n", nullptr);
  conversation_.lateLinkEnded();
}

void btBT301::_btLookAhead() {
  Bytes held = heldBytes();
  while (auto line = btTakeLine(held, kLineMax)) conversation_.heardAhead(BTConversation::lineKind(*line));
}

bool btBT301::_btBringInStep(Turn& turn, Error* error) {
  KXUNISDKGlobals::LOG("BT301: bringing the module back in step");
  // A dropped line may be a late link's data: the log holds its length only.
  const auto drop = [](const std::string& line) {
    KXUNISDKGlobals::LOG("BT301: dropped a line of %zu bytes, it answered an earlier command", line.size());
  };
  // What came while nobody asked, without waiting for more: the conversation hears a link
  // announced among it (a late connect answer; the driver never reported that link).
  const auto dropHeld = [&] {
    while (auto line = takeHeldLine(turn)) drop(*line);
  };
  dropHeld();
  auto& clock = Clock::current();
  const auto deadline = clock.now() + kSyncLimit;
  for (;;) {
    // The module passes data to a late link's device: nothing may be asked before the escape.
    if (conversation_.lateLink()) endLateLink(turn, drop);
    if (!writeText(turn, "AT+GETSTATE\r\n", error)) return false;
    conversation_.stateAsked();
    // The module answers in order: every state question it still owes (an earlier one whose
    // answer came late among them) is answered before this one.
    std::optional<std::string> state;
    while (conversation_.owedStates() > 0) {
      auto line = rawLine(turn, kLine);
      if (!line) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
      if (startsWith(*line, "STATE"))
        state = line;
      else
        drop(*line);
      if (conversation_.lateLink()) break;
    }
    if (conversation_.lateLink()) {
      if (clock.now() >= deadline) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
      continue;
    }
    if (!state) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
    // The state's answer ends with "OK".
    while (auto line = rawLine(turn, kLine)) {
      if (*line == "OK") break;
      drop(*line);
    }
    // What came right after the answer: a link the module made meanwhile is ended, and the
    // question asked again.
    dropHeld();
    if (conversation_.lateLink()) {
      if (clock.now() >= deadline) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
      continue;
    }
    // A busy module is still at an earlier command (a page under way, say): its answers are
    // still to come. It is asked again until it is idle.
    if (!idleState(*state)) {
      if (clock.now() + kSyncPoll > deadline) return moduleError(error, kErrorBusy, "Bluetooth module stays busy");
      pause(kSyncPoll);
      dropHeld();
      continue;
    }
    conversation_.backInStep();
    return true;
  }
}

// ---- Discovery -----------------------------------------------------------------------------------

bool btBT301::_btDiscoverDevices(Turn& turn, int maxDevices, double maxTime, unsigned cod, Error* error) {
  // Ending a link clears and closes the stream from a worker, so it is done only when a link
  // is up, and its work is over before the inquiry's answers come.
  if (anyConnected()) {
    btDisconnect("", nullptr);
    waitDisconnectDone();
  }
  sync(turn);
  clearFoundDevices();
  const int count = std::max(0, std::min(maxDevices, 8));
  const int length = std::max(0, int(maxTime / 1.28));
  if (!command(turn, format("AT+INQUIRY=%d,%02X,%04X\r\n", count, unsigned(length), cod), error)) return false;
  auto ack = answerLine(turn, kAnswerLine, error);
  if (!ack || *ack != "ACK") return false;

  std::vector<std::string> found;
  for (;;) {
    auto line = answerLine(turn, maxTime + kAnswerLine, nullptr);
    if (!line) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
    if (*line == "ERROR") return moduleError(error, kErrorCommandFailed, "Bluetooth operation failed");
    if (*line == "OK") break;
    std::string result = *line;
    if (!contains(result, ",") && result.size() == 12) {
      if (auto rest = answerLine(turn, kLine, nullptr)) result += *rest;
    }
    const size_t comma = result.find(',');
    if (comma != std::string::npos) found.push_back(result.substr(0, comma));
  }
  pause(kNamePause);
  for (const auto& address : found) {
    const auto name = deviceName(turn, address, nullptr);
    if (name && !name->empty()) addFoundDevice(address, name);
  }
  return true;
}

std::optional<std::string> btBT301::_btGetDeviceName(const std::string& address, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto turn = conversation_.begin(Use::Command);
  return deviceName(turn, address, error);
}

std::optional<std::string> btBT301::deviceName(Turn& turn, const std::string& address, Error* error) {
  if (!command(turn, "AT+REMOTENAME=" + address + "\r\n", error)) return std::nullopt;
  auto ack = answerLine(turn, kLine, error);
  if (!ack || *ack != "ACK") return std::nullopt;
  std::optional<std::string> name;
  for (;;) {
    auto line = answerLine(turn, kAnswerLine, nullptr);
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

bool btBT301::confirmPassKey(Turn& turn, const std::string& address, const std::string& eventLine) {
  const std::string passKey = trimmed(afterEquals(eventLine));
  if (foundation::MainQueue::isMainThread() ||
      !host_.ask<bool>("clientsRespondToSelector", [](BTModuleHost& h) {
              return h.clientsRespondToSelector(btsel::bluetoothDevicePassKeySent);
            }).valueOr(false))
    return writeText(turn, "AT+RESPASS=1\r\n", nullptr);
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
  return writeText(turn, answer == 1 ? "AT+RESPASS=1\r\n" : "AT+RESPASS=0\r\n", nullptr);
}

bool btBT301::_btConnect(Turn& turn, const std::string& address, const std::string& pin, Error* error) {
  // Over a link every command would go to that device as data, and its data be read as the
  // answers.
  if (conversation_.linked())
    return moduleError(error, kErrorCommandFailed, "The function cannot be used when having active connection");
  sync(turn);
  for (const char* setup : {"AT+GETVER\r\n", "AT+WRIOCAP=1\r\n", "AT+WRIAPMODE=1\r\n", "AT+WRSPPMODE=1\r\n"}) {
    if (!command(turn, setup, error)) return false;
    answerLine(turn, kLine, nullptr);
  }
  if (!command(turn, pin.empty() ? "AT+WRSEC=0,0,0\r\n" : "AT+WRSEC=2,1,1\r\n", error)) return false;
  for (;;) {
    auto line = answerLine(turn, kLine, nullptr);
    if (!line) return moduleError(error, kErrorTimeout, "Timeout reading from bluetooth module");
    if (failureWord(*line) || *line == "OK") break;
  }
  if (!writeText(turn, "AT+CONMASTER=1," + address + "\r\n", error)) return false;
  conversation_.asked(turn);
  // From here the module works on the link whatever the driver does: when the connect gives
  // up at one of its waits, the module's answer (and the link) may still come, and the
  // module is out of step. The pairing's own waits go on into the next event line, so they
  // are only counted here.
  bool ranOut = false;
  const auto eventLine = [&](double timeoutSeconds) {
    auto line = readLine(turn, timeoutSeconds, true, nullptr);
    if (!line) ranOut = true;
    return line;
  };
  const auto gaveUp = [&] {
    conversation_.connectGivenUp(turn);
    return false;
  };
  // No answer in time fails with the read's own time-out; any answer but "ACK" or "OK" fails
  // with no error of the connect's own (a refusal is the module's whole answer, another line
  // leaves its answer to come).
  auto ack = readLine(turn, kLine, true, error);
  if (!ack) return gaveUp();
  if (*ack != "ACK" && *ack != "OK") return failureWord(*ack) ? false : gaveUp();
  // Acknowledged: the module's next lines are this page's.
  conversation_.asked(turn, /*link=*/true);

  auto line = eventLine(kEventLine);
  if (!line) {
    gaveUp();
    return moduleError(error, kErrorTimeout, "Timeout trying to connect");
  }
  bool sawLink = false, sppUp = false;
  while (line) {
    if (contains(*line, "+SSP?")) {
      writeText(turn, "AT+RESSSP=1\r\n", nullptr);
      line = eventLine(kAnswerLine);
      // The module may acknowledge the answer before the link events follow: "OK" here is
      // that acknowledgement, not the end of the connect.
      if (line && *line == "OK") line = eventLine(kEventLine);
      if (!line) break;
    }
    if (contains(*line, "OK") || failureWord(*line)) break;
    if (contains(*line, "+CONNECTED")) sawLink = true;
    if (contains(*line, "+SPP_CONNECTED")) {
      sppUp = true;
      break;
    }
    if (contains(*line, "+PINCODE")) {
      writeText(turn, "AT+RESPIN=" + pin + "\r\n", nullptr);
      eventLine(kAnswerLine);
    } else if (contains(*line, "+NUMERIC")) {
      writeText(turn, "AT+RESNUMCOMP=1\r\n", nullptr);
      eventLine(kAnswerLine);
    } else if (contains(*line, "+PASSKEY")) {
      confirmPassKey(turn, address, *line);
      eventLine(kAnswerLine);
    }
    line = eventLine(kEventLine);
  }
  if (!sppUp && !sawLink) {
    // Ended by the module's verdict with every answer read, the module is in step.
    if (ranOut) gaveUp();
    return moduleError(error, kErrorTimeout, "Timeout trying to connect");
  }

  linkUp(address, sppUp);
  tellHost("bluetoothDeviceConnected", [&](BTModuleHost& h) { h.bluetoothDeviceConnected(address); });
  setNotificationsEnabled(true);
  return true;
}

void btBT301::linkUp(const std::string& address, bool portOpen) {
  // No delivery is kept and watched meanwhile (`btAppendData`).
  std::lock_guard w(watchMutex_);
  {
    // A link-loss text seen in part on an earlier link does not count on this one.
    std::lock_guard l(stateMutex_);
    lostPos_ = disconnectedPos_ = 0;
    portLine_.clear();
    portPending_ = !portOpen;
  }
  clear();
  // What the module sends from now on is the device's data.
  conversation_.linkUp(address);
  addConnectedDevice(address);
}


// ---- Listening and incoming connections ---------------------------------------------------------

bool btBT301::listen(Turn& turn, bool discoverable, const std::string& localName, unsigned cod, Error* error) {
  if (!localName.empty() && localName != currentLocalName()) {
    if (!sendCommand(turn, "AT+WRNAME=" + localName + "\r\n", error)) return false;
  }
  if (cod != currentCOD()) {
    if (!sendCommand(turn, format("AT+WRCOD=%06X\r\n", cod), error)) return false;
  }
  if (!command(turn, format("AT+CONSLAVE=1,%d\r\n", discoverable ? 1 : 0), error)) return false;
  auto line = answerLine(turn, kLine, nullptr);
  if (line && (*line == "ACK" || *line == "OK")) return true;
  return moduleError(error, kErrorCommandFailed, "Failed setting up parameters");
}

bool btBT301::_btListenForDevices(Turn& turn, bool listenOn, bool discoverable, const std::string& localName,
                                  unsigned cod, Error* error) {
  sync(turn);
  if (listenOn) return listen(turn, discoverable, localName, cod, error);
  if (anyConnected()) {
    btDisconnect("", nullptr);
    waitDisconnectDone();
  }
  if (!command(turn, "AT+CONCANCEL\r\n", error)) return false;
  answerLine(turn, kLine, nullptr);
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
  {
    // The dial's own turn: its answers go to the dial, not through the driver's questions.
    auto turn = conversation_.begin(Use::Dial);
    connected = answerDial(turn, who);
    conversation_.dialEnded();
  }
  if (!connected && listenActive())
    btListenForDevices(true, listenDiscoverable(), currentLocalName(), currentCOD(), nullptr);
}

bool btBT301::answerDial(Turn& turn, const std::string& who) {
  // A command that came first ended the dial on the module: nothing of it is left to answer.
  if (!conversation_.dialing()) return false;
  for (;;) {
    auto line = readLine(turn, kAnswerLine, true, nullptr);
    if (!line) break;
    // What came before the dial's announcement answers earlier commands, never the dial.
    if (!conversation_.dialAnswering()) continue;
    if (failureWord(*line)) break;
    if (startsWith(*line, "+CONNECTED")) {
      linkUp(who);
      setNotificationsEnabled(true);
      std::weak_ptr<btModule> weak = weakModule();
      foundation::MainQueue::post([weak, who] {
        if (auto self = weak.lock())
          self->tellHost("bluetoothDeviceConnected", [&](BTModuleHost& h) { h.bluetoothDeviceConnected(who); });
      });
      return true;
    }
    if (startsWith(*line, "+PINCODE")) {
      const auto pin = host_.ask<std::optional<std::string>>("bluetoothDevicePINCodeRequired", [&](BTModuleHost& h) {
                              return h.bluetoothDevicePINCodeRequired(who, "");
                            }).valueOr(std::nullopt);
      if (!pin) break;
      writeText(turn, "AT+RESPIN=" + *pin + "\r\n", nullptr);
    } else if (*line == "+ACCEPT?") {
      const bool accept = host_.ask<bool>("bluetoothDeviceRequestedConnection", [&](BTModuleHost& h) {
                                  return h.bluetoothDeviceRequestedConnection(who, "");
                                }).valueOr(false);
      writeText(turn, accept ? "AT+RESCON=1\r\n" : "AT+RESCON=0\r\n", nullptr);
      if (!accept) break;
    }
  }
  return false;
}

// ---- Data mode -------------------------------------------------------------------------------------

void btBT301::btAppendData(const uint8_t* data, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  if (portPending_ && conversation_.linked()) {
    // A link made without its serial port: the module announces the port ("+SPP_CONNECTED=")
    // once it opens, before the device's first byte. That line is the module's, never the
    // device's data: it is held back until it is whole, and dropped; anything else the link
    // brings first is the device's.
    std::string pass;
    {
      std::lock_guard l(stateMutex_);
      portLine_.append(reinterpret_cast<const char*>(data), length);
      const size_t prefix = std::min(portLine_.size(), kSerialUp.size());
      if (portLine_.compare(0, prefix, kSerialUp, 0, prefix) == 0) {
        const size_t end = portLine_.find('\n');
        if (prefix < kSerialUp.size() || end == std::string::npos) return;  // the line is not whole yet
        KXUNISDKGlobals::LOG("BT301: the serial port opened");
        pass = portLine_.substr(end + 1);
      } else {
        pass = portLine_;
      }
      portLine_.clear();
      portPending_ = false;
    }
    if (!pass.empty()) btAppendData(reinterpret_cast<const uint8_t*>(pass.data()), pass.size());
    return;
  }
  bool lost = false;
  {
    // The bytes are kept and watched for a link's loss as one step, never beside a link coming
    // up (`linkUp` takes the same lock): bytes that came before a link are judged as such (its
    // own end, say, read by the way back in step, is no loss of the link made after them).
    std::lock_guard w(watchMutex_);
    streamAppendData(data, length);
    if (anyConnected()) {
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
  }
  if (lost) {
    KXUNISDKGlobals::LOG("BTDISCONNECT");
    linkDown();
    return;
  }
  // In data mode the bytes are the remote device's: only a module in command mode announces
  // an incoming link.
  if (!listenActive() || conversation_.linked()) {
    streamNotify();
    return;
  }
  // An incoming link announces itself with "+CONNECTING=<address>" on a line of its own; the
  // address is what follows the "=" up to the line's end (its CR or LF). Each such line is
  // announced once, by the delivery that brings its line feed: one still held from an earlier
  // delivery (a command under way may read past it) is no new dial.
  std::optional<std::string> address;
  editHeld([&](Bytes& held) {
    // Read in place: the held bytes are looked through at every delivery while listening.
    const std::string_view text(reinterpret_cast<const char*>(held.data()), held.size());
    const size_t fresh = held.size() > length ? held.size() - length : 0;
    for (size_t at = text.find(kConnecting); at != std::string_view::npos; at = text.find(kConnecting, at + 1)) {
      const size_t start = at + kConnecting.size();
      const size_t end = text.find_first_of("\r\n", start);
      const size_t lineFeed = text.find('\n', start);
      if (end == std::string_view::npos || lineFeed == std::string_view::npos) return;
      if (lineFeed < fresh) continue;
      address = std::string(text.substr(start, end - start));
      return;
    }
  });
  if (!address) {
    streamNotify();
    return;
  }
  const std::string who = btFormatAddress(*address).value_or(*address);
  if (!conversation_.dialAnnounced(who)) return;
  {
    std::lock_guard l(stateMutex_);
    connectingAddress_ = who;
  }
  std::weak_ptr<btModule> weak = weakModule();
  runElsewhere([weak] {
    if (auto self = std::static_pointer_cast<btBT301>(weak.lock())) self->handleIncoming();
  });
}

void btBT301::_btDisconnect(Turn& turn, const std::string&) {
  setNotificationsEnabled(false);
  if (!conversation_.linked()) return;
  pause(kEscapeGuard);
  auto escape = conversation_.escape(turn);
  writeText(escape, "+++", nullptr);
  // The module answers the escape with the link's end. What the device still sends before it is
  // its data, neither that answer nor anything the log may show: the link counts as up (its
  // lines are the device's) until the answer came or its time ran out, so that nothing goes
  // out within the escape's guard and undoes it.
  auto& clock = Clock::current();
  const auto deadline = clock.now() + std::chrono::duration_cast<foundation::Duration>(std::chrono::duration<double>(kEscapeLine));
  for (auto now = clock.now(); now < deadline; now = clock.now()) {
    const auto line = rawLine(turn, std::chrono::duration<double>(deadline - now).count());
    if (!line || isLinkLoss(*line)) break;
  }
  // The link's end that the module answers the escape with is ours, not a loss (it does not
  // put the module back into listening).
  conversation_.linkEnded();
  clear();
}

void btBT301::_btDeviceDisconnected(const std::string&) {
  if (listenActive()) relistenPending_ = true;
}

void btBT301::_btDisconnectFinished() {
  // Listening again only now: the disconnect's clearing of the stream would drop the module's
  // answers to the listen commands.
  if (!relistenPending_.exchange(false) || !listenActive()) return;
  auto turn = conversation_.begin(Use::Command);
  // A switch-off that ended the link (it holds the floor until the module is off) ended
  // listening with it: a module that is off hears no command.
  if (!enabled()) return;
  _btListenForDevices(turn, true, listenDiscoverable(), currentLocalName(), currentCOD(), nullptr);
}

}  // namespace kestra
