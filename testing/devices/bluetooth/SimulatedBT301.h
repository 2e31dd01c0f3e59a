#pragma once
// A BT301 serial-port-profile module as its host sees it: bytes in, lines out. In command
// mode it takes AT commands ending in CR LF and answers in lines ("OK", "ERROR", "ACK" and
// "+" events); once a link is up it is in data mode, where every byte goes to the remote
// device until the escape "+++" brings it back to command mode.
//
// Commands it answers: GETADDR, GETSTATE (the next scripted state, else 0), INQUIRY (ACK, one
// "address,class" line per remote device, optionally split after the address, then OK or
// ERROR), REMOTENAME (ACK, "+RNAME=name" and OK; ERROR for a device without a name), GETVER,
// WRIOCAP, WRIAPMODE, WRSPPMODE, WRSEC, WRNAME, WRCOD, CONMASTER (ACK, then the remote
// device's pairing: "+PINCODE", "+SSP?", "+NUMERIC=…" or "+PASSKEY=…", answered with RESPIN,
// RESSSP, RESNUMCOMP or RESPASS, then "+CONNECTED=addr" and "+SPP_CONNECTED=addr", or
// "+CONNECT_FAILED" when the device refuses), CONSLAVE (ACK), CONCANCEL, RESCON. Anything else
// is "ERROR".
//
// Incoming links: while listening (after CONSLAVE) a remote device can dial in (`dialIn`):
// the module sends "+CONNECTING=<address>" (twelve hexadecimal digits, then CR LF), then,
// as the device wants, "+PINCODE" (answered with RESPIN: "OK" and the next step, or
// "+CONNECT_FAILED" for a wrong PIN) and "+ACCEPT?" (answered with RESCON=1, or RESCON=0
// which ends it without a word), then "+CONNECTED=<address>" and data mode, or the failure
// line the dial names. Any other command drops a dial in progress. An incoming attempt ends
// listening either way (the host asks for it again). A dial may also come right after the
// module answered a command (`dialAfter`), in the same burst of output.
//
// A CONMASTER whose address is not twelve hexadecimal digits is answered "ERROR".
//
// Fault knobs: a module that never answers (`silent`), busy states before idle (`states`),
// a failing inquiry, a device that refuses links, a connect the module answers late (its
// acknowledgement, or the link's outcome, held back until the test lets it come: the link is
// made, with data mode, or refused only then, as a slow page ends), a device that never opens
// its serial port or opens it only as the host next writes. While a connect's answer is held
// back the module is paging: it may report a busy state of its own (`pagingState`), and the
// answer may come by itself right after the module answered a number of state questions
// (`answerAfterStates`). A slow module (`slow`) answers some commands late: that answer and
// everything the module sends after it (answers, a dial's lines) wait, in order, until the
// host lets them come (`releaseSlow`).
//
// Not thread-safe: the host calls it under its own lock.

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace devices {

class SimulatedBT301 {
 public:
  enum class Pairing { None, Pin, Ssp, Numeric, PassKey };
  // Where the module's answer to a connect with this device stops coming in time: from there
  // on it is held back until `answerLate`. `Ack`: "AT+CONMASTER" gets nothing at first;
  // `Outcome`: the acknowledgement and the pairing's questions and answers come, the link's
  // outcome ("+CONNECTED…" or "+CONNECT_FAILED") does not.
  enum class Late { No, Ack, Outcome };
  struct Remote {
    std::string address;  // twelve hexadecimal digits
    std::string name;     // empty: the name request fails
    std::string cod = "5A020C";
    Pairing pairing = Pairing::None;
    std::string pin;  // the PIN it wants (Pairing::Pin)
    bool acceptsLinks = true;
    Late late = Late::No;
    bool opensSerialPort = true;  // false: "+CONNECTED" but never "+SPP_CONNECTED"
    // Simple pairing: the module acknowledges "AT+RESSSP=1" with "OK" before the link
    // events, as it does for its other answers; false sends the link events first, then "OK".
    bool sspOkFirst = true;
    // The serial port opens a moment after the link: "+CONNECTED=" comes alone, and
    // "+SPP_CONNECTED=" (with data mode) only as the host next writes, whose bytes then go
    // to the device.
    bool serialPortLate = false;
  };

  // Commands the module answers late: the next `count` whose line begins with `command`
  // ("" any).
  struct Slow {
    std::string command;
    int count = 0;
  };

  struct Dial {
    std::string address;     // twelve hexadecimal digits
    bool asksPin = false;    // "+PINCODE" first
    std::string pin;         // the PIN it wants
    bool asksAccept = false; // "+ACCEPT?" after the PIN
    std::string failure;     // a line in place of "+CONNECTED=…" ("" none)
    bool stalls = false;     // nothing after "+CONNECTING="
  };

  // Power: on answers "OK" (unless silent); off ends any link and data mode.
  std::string powerOn();
  void powerOff();
  // Bytes from the host; what the module sends back.
  std::string receive(const std::string& bytes);
  // The link drops on the radio side: the event the module sends (empty without a link).
  std::string loseLink();
  // A remote device dials in: what the module sends (empty unless listening).
  std::string dialIn(const Dial& dial);
  // The remote device ends the link: the event the module sends (empty without a link).
  std::string remoteHangsUp();
  // The remote device sends bytes over the link (empty without a link).
  std::string remoteSends(const std::string& bytes) const;
  // The connect answer the module held back (Remote::late) comes now: the link is made or
  // refused as the device decides. What the module sends (empty when nothing was held).
  std::string answerLate();
  // Whether a connect's answer is held back (the module is still paging).
  bool paging() const { return held_.has_value(); }
  // What a slow module held back (`slow`) comes now, in order; empty when nothing waits.
  std::string releaseSlow();
  // Whether a slow answer waits for `releaseSlow`.
  bool slowWaiting() const { return slowGate_; }

  std::vector<Remote> remotes;
  std::deque<int> states;  // reported by GETSTATE before 0
  // Reported by GETSTATE while a connect's answer is held back (nothing: as when idle); a module
  // busy so refuses every other command but a new connect with "ERROR".
  std::optional<int> pagingState;
  // A held connect answer comes right after the module's answer to this many state
  // questions asked since the connect (0: only when `answerLate` lets it).
  int answerAfterStates = 0;
  Slow slow;
  // A device dials in right after the module answered the next command that begins with
  // `command` (while listening).
  struct DialAfter {
    std::string command;
    Dial dial;
  };
  std::optional<DialAfter> dialAfter;
  bool silent = false;
  bool inquiryFails = false;
  bool splitResults = false;  // the address alone on one line, the rest on the next
  std::string localAddress = "0080251A2B3C";

  bool powered = false;
  bool dataMode = false;
  bool listening = false;
  std::optional<std::string> linkedTo;
  std::vector<std::string> commands;  // every command line, without CR LF
  std::string remoteReceived;         // bytes that went over the link

 private:
  // A connect's answer held back: the whole of it (`ack`), or the link's outcome.
  struct Held {
    std::string address;
    bool ack = false;
    bool link = false;
  };
  std::string command(const std::string& line);
  // The answer to "AT+CONMASTER" (with `remote` null: an unknown device).
  std::string connectAnswer(const Remote* remote);
  // The link's outcome, or nothing when the device's outcome comes late.
  std::string outcome(const Remote* remote, bool link);
  std::string linkUp(const Remote& remote);
  // The next step of the dial in progress.
  std::string dialStep();
  // What a dial that starts now sends (empty unless listening).
  std::string startDial(const Dial& dial);
  std::string dialAnswer(const std::string& line);
  const Remote* find(const std::string& address) const;
  // Everything the module sends passes here: held back behind a slow answer, dropped when
  // silent.
  std::string out(const std::string& bytes);
  // A held connect answer that comes by itself after a state answer (`answerAfterStates`).
  std::string afterState();
  std::string line_;
  std::optional<std::string> pairingWith_;
  int statesSinceHeld_ = 0;
  std::optional<std::string> sppPending_;  // the device whose serial port opens at the next write
  bool slowGate_ = false;
  std::string slowHeld_;
  std::optional<Held> held_;
  std::optional<Dial> dial_;
  bool dialPinGiven_ = false;
  bool dialAccepted_ = false;
};

}  // namespace devices
