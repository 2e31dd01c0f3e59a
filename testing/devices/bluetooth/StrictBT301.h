#pragma once
// A BT301 module held to time as hardware is, for walks that drive the real driver through many
// random sequences. It speaks what SimulatedBT301 speaks (the same commands, the same answer
// lines), but every answer and event is an act on the module's own timeline:
//
// - Commands are answered in the order they came, one after the other: an answer that is late
//   holds back the answers of the commands behind it. A command can be lost (never answered;
//   the module goes on with the next).
// - An outgoing connect (CONMASTER) is answered "ACK" (or "ERROR" while the module is paging or
//   inquiring), then the page goes on by itself: a device that wants a PIN is asked for it
//   ("+PINCODE", answered with RESPIN: "OK"), and after the plan's time the link comes
//   ("+CONNECTED=addr", "+SPP_CONNECTED=addr", data mode), or "+CONNECT_FAILED", or nothing
//   ever (the page goes on until the module is switched off or CONCANCEL cancels it).
//   While paging, the module answers the state question "STATE=4" (busy).
// - The state question answers what the module is doing: 4 paging (unless the page is planned
//   hidden), 3 linked, 1 inquiring, 6 listening, 0 idle.
// - In data mode every byte goes to the remote device, except the escape: "+++" after at least
//   `kGuard` of silence, with no byte for `kGuard` after it, ends the link
//   ("+DISCONNECTED=addr") and returns to command mode. A byte within the guard makes the
//   "+++" data too.
// - Incoming dials while listening and free (no command's answer still to come): "+CONNECTING=
//   addr", then "+PINCODE" and "+ACCEPT?" as the dialling device wants, each answered by the
//   host (RESPIN, RESCON), then "+CONNECTED=addr" and data mode. Any other command drops the dial
//   and is taken as a command.
// - Switched off, it forgets everything (a link ends, nothing it held back comes); switched on
//   it says "OK".
//
// Besides answering, it keeps its own record, which a walk judges the driver by: every command
// with its answer, every link (which command made it), every byte that went to a remote device
// and every byte a remote device sent, each stamped with a sequence number (`mark` gives one to
// the walk's own notes, so that they order with the module's).
//
// Time is the caller's: every call is given the clock's `now`; what falls due later is taken
// with `takeDue`. Not thread-safe: the host calls it under its own lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"

namespace devices {

class StrictBT301 {
 public:
  using Time = foundation::MonoTime;
  using Duration = foundation::Duration;
  // The silence the escape needs before and after "+++".
  static constexpr Duration kGuard = std::chrono::seconds(1);
  // An inquiry of length n lasts n times this.
  static constexpr Duration kInquiryUnit = std::chrono::milliseconds(1280);

  enum class Pairing { None, Pin };
  struct Remote {
    std::string address;  // twelve hexadecimal digits
    std::string name;     // empty: its name request fails
    Pairing pairing = Pairing::None;
    std::string pin;
    std::string cod = "5A020C";
  };
  // How the next outgoing connect goes: its "ACK" comes `ack` after the command (nothing when
  // `ackLost`), and the page's end `outcome` after the "ACK" (or after the PIN's "OK"). With
  // `LinkPortLate` the link comes as "+CONNECTED=addr" alone, and its serial port (with
  // "+SPP_CONNECTED=addr" and data mode) opens only as the host next writes, whose bytes then
  // go to the device. With `LinkAtCommand` the page goes on (the state question answering busy)
  // until the host writes anything but the state question, and the link comes at that very
  // moment: the host's bytes, in flight as the module linked, go to the device.
  enum class Outcome { Link, LinkPortLate, Refuse, Never, LinkAtCommand };
  // `pageHidden`: while this page is under way the state question answers as if the module
  // were idle (a module whose state does not show its page).
  struct ConnectPlan {
    Duration ack{};
    bool ackLost = false;
    Duration outcome{};
    Outcome way = Outcome::Link;
    bool pageHidden = false;
  };
  // The answers of the next `count` commands (or state questions only) each come `delay` after
  // the one before, or never (the commands are lost).
  struct Lateness {
    bool stateQuestionOnly = false;
    std::optional<Duration> delay;
    int count = 1;
  };
  struct Dial {
    std::string address;
    bool asksPin = false;
    std::string pin;
    bool asksAccept = false;
  };

  // ---- The record -----------------------------------------------------------------------
  struct Command {
    long seq = 0;
    int index = 0;
    std::string line;  // without CR LF
    Time at{};
    bool lost = false;
    bool answered = false;
    Time answeredAt{};
    std::string answer;  // what it was answered, CR LF included (its first part only, for one
                         // whose answer goes on by itself: an inquiry's or a connect's "ACK")
    int link = -1;       // the link it made (a connect)
  };
  struct Link {
    int id = 0;
    std::string address;
    bool incoming = false;
    int command = -1;  // the CONMASTER whose page made it (-1: a dial)
    long upSeq = 0;
    std::optional<long> downSeq;
  };
  // Bytes that went to a remote device (the host's bytes in data mode).
  struct ToRemote {
    long seq = 0;
    int link = 0;
    std::string bytes;
  };
  // A question the module asked of the host during a dial, and the line that answered it.
  struct Question {
    long seq = 0;
    std::string address;
    std::string asked;  // "+PINCODE", "+ACCEPT?"
    std::optional<std::string> answeredBy;
  };
  // A name or an inquiry result the module reported, by the command it answered.
  struct Report {
    int command = 0;
    std::string address;
    std::string name;  // a name request's answer ("" for an inquiry result)
  };

  std::vector<Remote> remotes;
  std::string localAddress = "0080251A2B3C";

  // Plans for what comes next.
  void planConnect(const ConnectPlan& plan) { connectPlan_ = plan; }
  void planLateness(const Lateness& late) { late_ = late; }

  // ---- Power, bytes and the world around ------------------------------------------------
  std::string powerOn(Time now);
  void powerOff(Time now);
  // Bytes from the host: what the module sends back at once.
  std::string receive(const std::string& bytes, Time now);
  // What falls due by `now`, in its order.
  std::string takeDue(Time now);
  std::optional<Time> nextDue() const;
  // The remote device sends bytes over the link (nothing without a link).
  std::string remoteSends(const std::string& bytes, Time now);
  // The remote device ends the link, or the radio loses it: the module's event.
  std::string remoteHangsUp(Time now);
  std::string linkLost(Time now);
  // A device dials in: what the module sends (nothing unless it listens and is free).
  std::string dialIn(const Dial& dial, Time now);

  // ---- What it is doing, and its record --------------------------------------------------
  bool powered() const { return powered_; }
  bool dataMode() const { return dataMode_; }
  bool listening() const { return listening_; }
  bool paging() const { return paging_.has_value(); }
  bool dialling() const { return dial_.has_value(); }
  // The link that is up (nothing in command mode).
  std::optional<Link> link() const;
  const std::vector<Command>& commands() const { return commands_; }
  const std::vector<Link>& links() const { return links_; }
  const std::vector<ToRemote>& toRemote() const { return toRemote_; }
  const std::vector<Question>& questions() const { return questions_; }
  const std::vector<Report>& reports() const { return reports_; }
  // The next sequence number: the walk's notes order with the record by it.
  long mark() { return ++seq_; }
  long seq() const { return seq_; }

 private:
  struct Action {
    Time at{};
    long order = 0;
    std::function<std::string()> run;
  };
  struct Page {
    std::string address;
    ConnectPlan plan;
    int command = 0;
    bool awaitingPin = false;
  };

  void schedule(Time at, std::function<std::string()> run);
  void takeLine(const std::string& line, Time now);
  std::string answer(int index, Time now);
  std::string command(Command& c, Time now);
  std::string dialAnswer(Command& c, Time now);
  std::string dialStep();
  void pageEnds(Time at, Outcome way);
  std::string linkUp(const std::string& address, bool incoming, int command, bool portLate = false);
  void linkDown();
  void dataByte(char c, Time now, std::string& toRemote);
  void sendToRemote(std::string& bytes);
  const Remote* find(const std::string& address) const;
  int stateNow() const;

  bool powered_ = false;
  bool dataMode_ = false;
  bool listening_ = false;
  std::optional<Page> paging_;
  bool inquiring_ = false;
  std::optional<Dial> dial_;
  bool dialPinGiven_ = false;
  bool dialAccepted_ = false;
  int currentLink_ = -1;
  bool portLate_ = false;  // a link whose serial port opens at the host's next write
  // Bumped when the module is switched off or a page is cancelled: what was scheduled before
  // for it no longer comes.
  uint64_t era_ = 0;
  uint64_t pageEra_ = 0;
  uint64_t escapeEra_ = 0;

  std::string line_;
  std::optional<Time> lastByte_;  // the host's last byte (the escape's guard)
  int plusses_ = 0;               // "+" bytes of an escape under way
  std::optional<Time> answersFree_;  // when the answer of the last command went out
  std::optional<ConnectPlan> connectPlan_;
  std::optional<Lateness> late_;
  std::vector<std::pair<int, ConnectPlan>> plans_;  // the plan each CONMASTER took, by its index

  std::vector<Action> actions_;
  long order_ = 0;
  long seq_ = 0;
  std::vector<Command> commands_;
  std::vector<Link> links_;
  std::vector<ToRemote> toRemote_;
  std::vector<Question> questions_;
  std::vector<Report> reports_;
};

}  // namespace devices
