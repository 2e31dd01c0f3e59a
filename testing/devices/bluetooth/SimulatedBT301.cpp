/*
 * Plays the module's side of an AT command line without a clock: a call hands in host bytes or a
 * radio event and returns the text the module sends at that moment. receive cuts bytes into lines
 * and routes a line to dialAnswer while a dial is open, else to command; connects run through
 * connectAnswer, outcome and linkUp. An answer can wait in two forms: as a decision still to be
 * carried out (held_, ended by answerLate or enough state questions) or as finished text
 * (slowHeld_, ended by releaseSlow). Helpers return plain text, which their public callers pass
 * through out.
 */
#include "testing/devices/bluetooth/SimulatedBT301.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace devices {

namespace {
bool startsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
// Splits at the first c, so later ones stay in the result; without any c the result is empty.
std::string after(const std::string& s, char c) {
  const size_t at = s.find(c);
  return at == std::string::npos ? std::string() : s.substr(at + 1);
}
const std::string kEnd = "\r\n";
// Must stay below kEnd: objects in one source file are initialised in the order of their
// definitions.
const std::string kFailed = "+CONNECT_FAILED" + kEnd;
}  // namespace

// While the gate is closed the text is appended to slowHeld_ and the caller gets nothing, which
// keeps later events behind the slow answer.
std::string SimulatedBT301::out(const std::string& bytes) {
  if (!slowGate_) return bytes;
  slowHeld_ += bytes;
  return {};
}

std::string SimulatedBT301::releaseSlow() {
  slowGate_ = false;
  // The exchange empties slowHeld_, so a second call returns nothing. If slow.count is still above
  // zero, the next matching command closes the gate again.
  return std::exchange(slowHeld_, {});
}

std::string SimulatedBT301::powerOn() {
  powered = true;
  line_.clear();
  return silent ? std::string() : "OK" + kEnd;
}

// Drops the session, including answers still held back, so none of them can surface after the next
// powerOn. The recorded commands, the remote devices and the fault knobs keep their values.
void SimulatedBT301::powerOff() {
  powered = false;
  dataMode = false;
  listening = false;
  linkedTo.reset();
  pairingWith_.reset();
  held_.reset();
  dial_.reset();
  line_.clear();
  sppPending_.reset();
  slowGate_ = false;
  slowHeld_.clear();
}

std::string SimulatedBT301::loseLink() {
  if (!linkedTo) return {};
  // Built before the reset, which takes the address away.
  const std::string event = "+LINK_LOST=" + *linkedTo + kEnd;
  linkedTo.reset();
  sppPending_.reset();
  dataMode = false;
  return out(event);
}

std::string SimulatedBT301::remoteHangsUp() {
  if (!linkedTo) return {};
  const std::string event = "+DISCONNECTED=" + *linkedTo + kEnd;
  linkedTo.reset();
  sppPending_.reset();
  dataMode = false;
  return out(event);
}

std::string SimulatedBT301::dialIn(const Dial& dial) {
  const std::string lines = startDial(dial);
  return silent ? std::string() : out(lines);
}

// Returns ungated text: dialIn passes it through out itself, and receive appends it to a command's
// answer so that both leave together. A dial that stalls stays open in dial_, so the next command
// line still goes to dialAnswer.
std::string SimulatedBT301::startDial(const Dial& dial) {
  if (!powered || !listening || linkedTo || dial_) return {};
  dial_ = dial;
  dialPinGiven_ = dialAccepted_ = false;
  return "+CONNECTING=" + dial.address + kEnd + (dial.stalls ? std::string() : dialStep());
}

// Needs dial_ to be set. It returns the first question still open, so calling it after an answer
// moves the dial on: with PIN and accept both wanted, the right PIN gives "OK" and "+ACCEPT?",
// then RESCON=1 gives "+CONNECTED=". The copy keeps address and failure usable once dial_ is
// cleared.
std::string SimulatedBT301::dialStep() {
  const Dial dial = *dial_;
  if (dial.asksPin && !dialPinGiven_) return "+PINCODE" + kEnd;
  if (dial.asksAccept && !dialAccepted_) return "+ACCEPT?" + kEnd;
  dial_.reset();
  listening = false;
  if (!dial.failure.empty()) return dial.failure + kEnd;
  linkedTo = dial.address;
  dataMode = true;
  return "+CONNECTED=" + dial.address + kEnd;
}

std::string SimulatedBT301::dialAnswer(const std::string& line) {
  if (startsWith(line, "AT+RESPIN=")) {
    if (after(line, '=') != dial_->pin) {
      dial_.reset();
      listening = false;
      return kFailed;
    }
    dialPinGiven_ = true;
    return "OK" + kEnd + dialStep();
  }
  if (line == "AT+RESCON=1") {
    dialAccepted_ = true;
    return dialStep();
  }
  if (line == "AT+RESCON=0") {
    dial_.reset();
    listening = false;
    return {};
  }
  // Anything else: the module gives the dial up and takes the command.
  dial_.reset();
  // Cleared before the command runs, so that an "AT+CONSLAVE=1," line can turn listening on again.
  listening = false;
  return command(line);
}

std::string SimulatedBT301::remoteSends(const std::string& bytes) const { return linkedTo ? bytes : std::string(); }

// The pointer leads into remotes and holds until that vector changes; held_ and pairingWith_
// therefore keep addresses and are looked up anew.
const SimulatedBT301::Remote* SimulatedBT301::find(const std::string& address) const {
  auto it = std::find_if(remotes.begin(), remotes.end(), [&](const Remote& r) { return r.address == address; });
  return it == remotes.end() ? nullptr : &*it;
}

std::string SimulatedBT301::connectAnswer(const Remote* r) {
  // This local hides the method of the same name; the text meets the slow gate later, in receive
  // or answerLate.
  std::string out = "ACK" + kEnd;
  if (!r || !r->acceptsLinks) return out + outcome(r, false);
  // Lets a later RESPIN, RESSSP, RESNUMCOMP or RESPASS line find its device; linkUp clears it.
  pairingWith_ = r->address;
  switch (r->pairing) {
    case Pairing::None: return out + outcome(r, true);
    case Pairing::Pin: return out + "+PINCODE" + kEnd;
    case Pairing::Ssp: return out + "+SSP?" + kEnd;
    case Pairing::Numeric: return out + "+NUMERIC=482913" + kEnd;
    case Pairing::PassKey: return out + "+PASSKEY= 123456 " + kEnd;
  }
  return out;
}

std::string SimulatedBT301::outcome(const Remote* r, bool link) {
  if (r && r->late == Late::Outcome) {
    // Keeps the verdict rather than calling linkUp, which would set linkedTo and dataMode before
    // the host is told.
    held_ = Held{r->address, false, link};
    statesSinceHeld_ = 0;
    return {};
  }
  return link && r ? linkUp(*r) : kFailed;
}

std::string SimulatedBT301::answerLate() {
  if (!powered || !held_) return {};
  const Held held = *held_;
  held_.reset();
  const Remote* r = find(held.address);
  const std::string answer = held.ack ? connectAnswer(r) : held.link && r ? linkUp(*r) : kFailed;
  return silent ? std::string() : out(answer);
}

std::string SimulatedBT301::afterState() {
  // The count moves only while an answer is held and the knob is set. With answerAfterStates at 2,
  // the first state question raises it to 1 and adds nothing; the second reaches 2 and the answer
  // follows that STATE reply.
  if (!held_ || answerAfterStates <= 0 || ++statesSinceHeld_ < answerAfterStates) return {};
  const Held held = *held_;
  held_.reset();
  const Remote* r = find(held.address);
  return held.ack ? connectAnswer(r) : held.link && r ? linkUp(*r) : kFailed;
}

std::string SimulatedBT301::linkUp(const Remote& remote) {
  pairingWith_.reset();
  linkedTo = remote.address;
  std::string lines = "+CONNECTED=" + remote.address + kEnd;
  // Tested first, so serialPortLate wins over opensSerialPort; receive turns data mode on later.
  if (remote.serialPortLate) {
    sppPending_ = remote.address;
  } else if (remote.opensSerialPort) {
    lines += "+SPP_CONNECTED=" + remote.address + kEnd;
    dataMode = true;
  }
  return lines;
}

std::string SimulatedBT301::receive(const std::string& bytes) {
  if (!powered) return {};
  std::string sent;
  if (sppPending_ && !bytes.empty()) {
    // The serial port opens as the host's bytes arrive: they are the device's.
    sent = silent ? std::string() : out("+SPP_CONNECTED=" + *sppPending_ + kEnd);
    sppPending_.reset();
    dataMode = true;
    line_.clear();
  }
  if (dataMode) {
    // The escape counts only when it is the whole of one call; within a longer write the plus
    // signs are data.
    if (bytes == "+++") {
      dataMode = false;
      const std::string event = "+DISCONNECTED=" + linkedTo.value_or("") + kEnd;
      linkedTo.reset();
      return sent + (silent ? std::string() : out(event));
    }
    remoteReceived += bytes;
    return sent;
  }
  for (char c : bytes) {
    line_.push_back(c);
    if (line_.size() >= 2 && line_.compare(line_.size() - 2, 2, kEnd) == 0) {
      const std::string line = line_.substr(0, line_.size() - 2);
      line_.clear();
      commands.push_back(line);
      // A slow answer holds back everything the module sends after it, in order.
      if (slow.count > 0 && line.compare(0, slow.command.size(), slow.command) == 0) {
        --slow.count;
        slowGate_ = true;
      }
      std::string answer = dial_ ? dialAnswer(line) : command(line);
      if (line == "AT+GETSTATE") answer += afterState();
      // Runs after the command took effect, so a dialAfter set on "AT+CONSLAVE=1," finds listening
      // already true. The exchange uses it up even when startDial refuses the dial.
      if (dialAfter && line.compare(0, dialAfter->command.size(), dialAfter->command) == 0)
        answer += startDial(std::exchange(dialAfter, std::nullopt)->dial);
      if (!silent) sent += out(answer);
    }
  }
  return sent;
}

std::string SimulatedBT301::command(const std::string& line) {
  if (held_ && pagingState && line != "AT+GETSTATE" && !startsWith(line, "AT+CONMASTER=")) return "ERROR" + kEnd;
  if (line == "AT+GETADDR") return "ADDR=" + localAddress + kEnd + "OK" + kEnd;
  if (line == "AT+GETSTATE") {
    int state = 0;
    // Scripted states are not consumed while pagingState is reported.
    if (held_ && pagingState) {
      state = *pagingState;
    } else if (!states.empty()) {
      state = states.front();
      states.pop_front();
    }
    return "STATE=" + std::to_string(state) + kEnd + "OK" + kEnd;
  }
  if (startsWith(line, "AT+INQUIRY=")) {
    // Eleven is the length of "AT+INQUIRY=", and atoi stops at the comma: "AT+INQUIRY=2,8" lists
    // at most two devices.
    const size_t max = size_t(std::atoi(line.c_str() + 11));
    std::string out = "ACK" + kEnd;
    if (inquiryFails) return out + "ERROR" + kEnd;
    for (size_t i = 0; i < remotes.size() && i < max; ++i) {
      const auto& r = remotes[i];
      out += r.address + (splitResults ? kEnd : std::string()) + "," + r.cod + kEnd;
    }
    return out + "OK" + kEnd;
  }
  if (startsWith(line, "AT+REMOTENAME=")) {
    const Remote* r = find(after(line, '='));
    if (!r || r->name.empty()) return "ACK" + kEnd + "ERROR" + kEnd;
    return "ACK" + kEnd + "+RNAME=" + r->name + kEnd + "OK" + kEnd;
  }
  if (line == "AT+GETVER") return "VER=BT301 2.10" + kEnd;
  if (startsWith(line, "AT+WRIOCAP=") || startsWith(line, "AT+WRIAPMODE=") || startsWith(line, "AT+WRSPPMODE=") ||
      startsWith(line, "AT+WRSEC=") || startsWith(line, "AT+WRNAME=") || startsWith(line, "AT+WRCOD=") ||
      startsWith(line, "AT+RESCON="))
    return "OK" + kEnd;
  if (startsWith(line, "AT+CONMASTER=1,")) {
    // A new connect: whatever the module held back of an earlier one is given up.
    held_.reset();
    const std::string address = after(line, ',');
    if (address.size() != 12 || address.find_first_not_of("0123456789ABCDEF") != std::string::npos)
      return "ERROR" + kEnd;
    const Remote* r = find(address);
    if (r && r->late == Late::Ack) {
      // With ack set, connectAnswer runs in full when the hold ends, pairing questions included.
      held_ = Held{r->address, true, false};
      statesSinceHeld_ = 0;
      return {};
    }
    return connectAnswer(r);
  }
  if (pairingWith_) {
    const Remote* r = find(*pairingWith_);
    if (r && startsWith(line, "AT+RESPIN=")) return "OK" + kEnd + outcome(r, after(line, '=') == r->pin);
    // When outcome holds the verdict back it returns nothing, so both orders send just "OK".
    if (r && line == "AT+RESSSP=1") return r->sspOkFirst ? "OK" + kEnd + outcome(r, true) : outcome(r, true) + "OK" + kEnd;
    if (r && line == "AT+RESNUMCOMP=1") return "OK" + kEnd + outcome(r, true);
    if (r && startsWith(line, "AT+RESPASS=")) return "OK" + kEnd + outcome(r, line == "AT+RESPASS=1");
  }
  if (startsWith(line, "AT+CONSLAVE=1,")) {
    listening = true;
    return "ACK" + kEnd;
  }
  if (line == "AT+CONCANCEL") {
    listening = false;
    return "OK" + kEnd;
  }
  return "ERROR" + kEnd;
}

}  // namespace devices
