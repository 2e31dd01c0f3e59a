#pragma once
// The Bluetooth module a sleeve's firmware runs itself, held to time as hardware is, for walks
// that drive the real driver through many random sequences. It takes the module commands that
// SimulatedBluetoothModule takes ([sub][data]: 1 on, 2 off, 3 state, 4 name, 5 set name, 6 PIN,
// 7 address, 8/9 discoverable, 10 inquiry, 11 connect, 12 disconnect) and answers each at once
// (the accessory's reply), but what a command starts goes on by itself and ends in events
// ([code][data]: 7 found, 8 inquiry done, 9 inquiry failed, 2 connect failed, 3 connected,
// 6 link lost, 10 data) that come later, on the module's own timeline:
//
// - A connect (11) is answered at once; the page ends after the plan's time with "connected"
//   (3) or "connect failed" (2), or never. Every page ends in one of the two events but for one
//   that never ends, and a switch-off, which ends everything in silence: a connect while a page
//   is under way ends that page ("connect failed") before the new one starts; a connect while a
//   link is up fails at once; a disconnect (12) ends the page ("connect failed") or, in
//   silence, the link.
// - An inquiry (10) reports each device around ("found", 7) and then "done" (8) within its
//   time; one while a page or another inquiry is under way fails ("inquiry failed", 9).
// - While a link is up, the remote device's bytes come as "data" (10); the radio may lose the
//   link ("link lost", 6).
//
// Its record: every command (with the link that was up when it came), every link (which
// connect made it), each stamped with a sequence number (`mark` gives one to the walk's own
// notes, so that they order with the module's).
//
// Time is the caller's: every call is given the clock's `now`; what falls due later is taken
// with `takeDue`. Not thread-safe: the accessory calls it under its own lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Clock.h"

namespace devices {

class StrictBluetoothModule {
 public:
  using Bytes = foundation::Bytes;
  using Time = foundation::MonoTime;
  using Duration = foundation::Duration;
  static constexpr Duration kInquiryTime = std::chrono::seconds(2);

  struct Remote {
    std::string address;  // twelve upper-case hexadecimal digits
    std::string name;
    bool acceptsLinks = true;
  };
  enum class Outcome { Link, Refuse, Never };
  // How the next connect goes: the page ends `outcome` after the command.
  struct ConnectPlan {
    Duration outcome{};
    Outcome way = Outcome::Link;
  };

  struct Command {
    long seq = 0;
    int index = 0;
    Bytes packet;
    Time at{};
    int linkUp = -1;  // the link that was up when it came
    int link = -1;    // the link it made (a connect)
    bool refused = false;  // a connect the module answered "connect failed"
  };
  struct Link {
    int id = 0;
    std::string address;
    int command = -1;  // the connect whose page made it
    long upSeq = 0;
    std::optional<long> downSeq;
  };
  // A device an inquiry reported, by the command that started it.
  struct Report {
    int command = 0;
    std::string address;
    std::string name;
  };

  std::vector<Remote> remotes;
  std::string localName = "Kestra BT";
  std::string localAddress = "00A0B1C2D3E4";

  void planConnect(const ConnectPlan& plan) { plan_ = plan; }

  // One command: its reply (nothing: none came), and events that fall due.
  std::optional<Bytes> command(const Bytes& packet, Time now);
  // The events that fall due by `now`, in their order.
  std::vector<Bytes> takeDue(Time now);
  std::optional<Time> nextDue() const;
  // The remote device sends bytes: the data event (nothing without a link).
  std::optional<Bytes> remoteSends(const Bytes& data);
  // The radio loses the link: the event (nothing without a link).
  std::optional<Bytes> linkLost();

  bool powered() const { return powered_; }
  bool paging() const { return paging_.has_value(); }
  std::optional<Link> link() const;
  const std::vector<Command>& commands() const { return commands_; }
  const std::vector<Link>& links() const { return links_; }
  const std::vector<Report>& reports() const { return reports_; }
  long mark() { return ++seq_; }
  long seq() const { return seq_; }

 private:
  struct Action {
    Time at{};
    long order = 0;
    std::function<std::optional<Bytes>()> run;
  };
  struct Page {
    std::string address;
    int command = 0;
  };
  void schedule(Time at, std::function<std::optional<Bytes>()> run);
  void emit(Time at, Bytes event);
  // Ends the page under way with "connect failed" (now).
  void endPage(Time now);
  // The connect `command` answered "connect failed" at `at`.
  void refuse(Time at, int command);
  void linkDown();
  const Remote* find(const std::string& address) const;

  bool powered_ = false;
  bool discoverable_ = false;
  std::string pin_;
  std::optional<Page> paging_;
  bool inquiring_ = false;
  int currentLink_ = -1;
  uint64_t era_ = 0;      // bumped by a switch-off
  uint64_t pageEra_ = 0;  // bumped when a page ends early
  std::optional<ConnectPlan> plan_;

  std::vector<Action> actions_;
  long order_ = 0;
  long seq_ = 0;
  std::vector<Command> commands_;
  std::vector<Link> links_;
  std::vector<Report> reports_;
};

}  // namespace devices
