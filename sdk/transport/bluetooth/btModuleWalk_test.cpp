// A walk at random over the conversation between the Bluetooth modules' driver and its module,
// for both kinds of module: the AT-command module (btBT301, against StrictBT301) and the
// module a sleeve runs itself (btUniversal, against StrictBluetoothModule). The real driver is
// driven through its public calls, as the sleeve and the pinpad call it, while the module
// answers as hardware does: in order, late, or never; links made after the driver gave up;
// state questions answered "busy"; incoming dials with their questions; the remote device's
// data, lines that look like the module's answers and card tracks among it, in pieces; the
// module switched off by its idle time or by the caller.
//
// After every step the walk judges the driver from outside: by the module's own record of what
// it received and answered, and by what the caller was told, never by the driver's state.
//   answers  every answer a caller gets is the module's answer to that call, or a failure; and
//            what the host answers to the module's questions (a dial's PIN or accept) is what
//            the module gets as their answer;
//   data     the device's data reaches the caller only over a link the caller was told of, in
//            order, and none of it is taken as an answer;
//   links    a link the caller was told failed or ended, or never heard of, gets nothing from
//            the host (not a command, not a byte) before it is ended;
//   log      no line of the device's data reaches the log;
//   bounds   no call waits past its bound.
// A failing sequence is shrunk (RapidCheck) to its shortest and printed as the row to add: how
// it began, each step as it was taken, and the check that failed.
//
// Time is the manual clock's: a pump on the test's thread moves it only while every other
// thread of the process waits, in steps that never pass a moment the module (or a timer of
// the main queue) has something due, so a sequence walks the same way each time it is run.
//
// CI's suite walks `kSequences` sequences from each of its fixed seeds for each module kind;
// ORVO_WALK_SEQUENCES and ORVO_WALK_SEED walk more, or others (scripts/deep-check walks many
// more), ORVO_WALK_VERBOSE prints every road walked, and ORVO_BTWALK_SKIP (check names, comma
// separated) leaves checks out: scripts/bt-walk-plants shows with it that each check's plant is
// caught by that check alone, and that CI's sequences find each fault the walk is there for.
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/bluetooth/btBT301.h"
#include "sdk/transport/bluetooth/btUniversal.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/base/TimedPump.h"
#include "testing/devices/bluetooth/StrictBT301.h"
#include "testing/devices/bluetooth/StrictBluetoothModule.h"
#include "testing/home/WaitRanOut.h"

namespace kestra::bt_walk {
namespace {

using namespace std::chrono_literals;
using devices::StrictBluetoothModule;
using devices::StrictBT301;
using foundation::Bytes;
using foundation::Duration;
using foundation::Error;
using foundation::MonoTime;

// ----- The checks

enum class Check { Answers, Data, Links, Log, Bounds };

const char* checkName(Check c) {
  switch (c) {
    case Check::Answers: return "answers";
    case Check::Data: return "data";
    case Check::Links: return "links";
    case Check::Log: return "log";
    case Check::Bounds: return "bounds";
  }
  return "?";
}

// Whether `c` is judged: ORVO_BTWALK_SKIP names the checks left out.
bool checkOn(Check c) {
  const char* skip = std::getenv("ORVO_BTWALK_SKIP");
  if (!skip) return true;
  const std::string list = std::string(",") + skip + ",";
  return list.find(std::string(",") + checkName(c) + ",") == std::string::npos;
}

// ----- The world around the module

enum class Kind { BT301, Universal };

struct Device {
  const char* address;
  const char* name;
  bool pin;  // it wants kPin (BT301)
};
// The first three are around; the last is not.
const Device kDevices[] = {{"00119F0A0B01", "PP-750", false},
                           {"00119F0A0B03", "DPP-255 Printer", true},
                           {"00119F0A0B02", "", false},
                           {"00119F0A0BFF", "", false}};
constexpr int kDeviceCount = 4;
constexpr int kAround = 3;
const std::string kPin = "1234";
const std::string kCaller = "00119F0A0B07";  // a device that dials in

std::string deviceText(int i) {
  const Device& d = kDevices[i];
  if (i >= kAround) return std::string(d.address) + " (not around)";
  return std::string(d.name[0] ? d.name : "a nameless device") + " (" + d.address + ")";
}

// How the module goes about a connect.
struct Bt301Plan {
  const char* text;
  Duration ack;
  bool ackLost;
  Duration outcome;
  StrictBT301::Outcome way;
  bool pageHidden = false;
};
using O301 = StrictBT301::Outcome;
// The module's times stay off the driver's round figures, so that no wait of the driver ends at
// the very moment the module acts.
const Bt301Plan kBt301Plans[] = {
    {"links at once", 0s, false, 0s, O301::Link},
    {"refuses at once", 0s, false, 0s, O301::Refuse},
    {"links 3 s after its ACK", 0s, false, 3013ms, O301::Link},
    {"links at once, its serial port opening only as the host next writes", 0s, false, 0s, O301::LinkPortLate},
    {"acknowledges 1.6 s late, then links at once", 1607ms, false, 0s, O301::Link},
    {"acknowledges 1.6 s late, then refuses", 1607ms, false, 0s, O301::Refuse},
    {"acknowledges 4 s late, then links 2 s later", 4019ms, false, 2003ms, O301::Link},
    {"links 16 s after its ACK (the event line's wait is 15 s)", 0s, false, 16031ms, O301::Link},
    {"links 22 s after its ACK", 0s, false, 22111ms, O301::Link},
    {"refuses 16 s after its ACK", 0s, false, 16031ms, O301::Refuse},
    {"links 16 s after its ACK, its state saying idle meanwhile", 0s, false, 16031ms, O301::Link, true},
    {"acknowledges 1.6 s late, then links 3 s later, its state saying idle meanwhile", 1607ms, false, 3013ms,
     O301::Link, true},
    {"pages for ever", 0s, false, 0s, O301::Never},
    {"loses the command (no answer ever)", 0s, true, 0s, O301::Link},
    {"pages, its state busy, until the host writes a command, and links as it arrives", 0s, false, 0s,
     O301::LinkAtCommand},
    {"links 16 s after its ACK, its serial port opening only as the host next writes, its state saying idle "
     "meanwhile",
     0s, false, 16031ms, O301::LinkPortLate, true},
};
constexpr int kBt301PlanCount = int(sizeof kBt301Plans / sizeof kBt301Plans[0]);
constexpr int kBt301PortLate = 3, kBt301AckLateThenLink = 4, kBt301LinksAfterGivingUp = 7, kBt301LinksAfter22s = 8, kBt301PageHidden = 10,
              kBt301LinksAtCommand = 14, kBt301PortLateHidden = 15;

struct UniPlan {
  const char* text;
  Duration outcome;
  StrictBluetoothModule::Outcome way;
};
using OUni = StrictBluetoothModule::Outcome;
const UniPlan kUniPlans[] = {
    {"links at once", 0s, OUni::Link},
    {"refuses at once", 0s, OUni::Refuse},
    {"links after 3 s", 3013ms, OUni::Link},
    {"links after 12 s (the connect's wait is 10 s)", 12031ms, OUni::Link},
    {"refuses after 12 s", 12031ms, OUni::Refuse},
    {"links after 25 s", 25111ms, OUni::Link},
    {"pages for ever", 0s, OUni::Never},
};
constexpr int kUniPlanCount = int(sizeof kUniPlans / sizeof kUniPlans[0]);
constexpr int kUniLinksAfterGivingUp = 3;

// What the remote device sends: its text ("#" a running number), and the part of it no answer
// of the module holds (what the log must never show; "" for the look-alikes).
struct Payload {
  const char* text;
  const char* token;
};
const Payload kPayloads[] = {
    {"PAY#\r\n", "PAY#"},
    {"%B4111111111111111^TEST/CARD^2512101?\r\n", "4111111111111111"},
    {"OK\r\n", ""},
    {"ACK\r\n", ""},
    {"STATE=0\r\nOK\r\n", ""},
    {"+CONNECTED=00119F0A0B03\r\n+SPP_CONNECTED=00119F0A0B03\r\n", ""},
    {"ADDR=00119F0A0BEE\r\nOK\r\n", ""},
    {"+CONNECT_FAILED\r\n", ""},
    {"ACK\r\n+RNAME=NOT-A-NAME\r\nOK\r\n", ""},
};
constexpr int kPayloadCount = int(sizeof kPayloads / sizeof kPayloads[0]);

std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}
std::string shown(const std::string& s) { return "\"" + printable(s) + "\""; }
std::string seconds(Duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}
std::string errorText(const Error& e) {
  return e.isError() ? " (error " + std::to_string(e.code) + " \"" + e.text + "\")" : " (no error)";
}

// ----- The walk's steps

struct Step {
  enum Kind {
    Connect,            // a: device, b: plan, c: the PIN given (the right one, none, a wrong one)
    Disconnect,         // a: every device, or the one the caller knows
    DisconnectConnect,  // a disconnect whose work runs late, and a connect at once (a, b, c as Connect)
    Address,
    Name,               // a: device (BT301); the module's own name (sleeve's module)
    Discover,           // a: its time
    Listen,             // a: on or off (BT301)
    Dial,               // a: what the dialling device asks, b: the host's answer, c: the driver in step, out
                        // of step first, or the module's next answer late and a command right after the
                        // dial (BT301)
    Sends,              // a: payload, b: pieces, c: at once or apart
    Read,               // a: how, b: its time
    Write,              // the caller writes over its link; a: at once, or first a connect whose serial port
                        // opens only at the host's next write, and a read after the write (BT301)
    Late,               // a: the next command or the next state question, b: how late (BT301)
    Wait,               // a: how long
    PowerOff,           // a: at once, or with a dialled link up (listening, a dial accepted) and the local
                        // address asked at once after it (BT301)
    HangUp,             // a: the remote device hangs up, or the radio loses the link
    Again,              // a connect, then a disconnect and a connect at once, then a disconnect at once
                        // (a, b, c as Connect)
    LateLink,           // a connect the module links only after the caller gave up, time passing until
                        // it links, and the device sending over that link at once (a: payload, b: pieces)
    Overlap,            // two pages overlap: a connect given up whose page the state hides (a: its link
                        // with its serial port or without), 0.5 s, a connect acknowledged late, a name
                        // request (BT301)
    IdleOff,            // a connect whose link comes 22 s after its ACK, 0.5 s, a disconnect, a read: the
                        // module's idle switch-off comes while the read brings the module back in step
                        // (BT301)
    DialAfterGivingUp,  // a dial refused with the driver out of step, a connect given up whose refusal
                        // comes late (no PIN to a device that wants one), a dial accepted with the driver
                        // out of step, the remote device hanging up, the local address (BT301)
  };
  Kind kind = Address;
  int a = 0, b = 0, c = 0;
};

// RapidCheck prints a failing sequence's steps by their kind and numbers; the road the walk
// prints says what each did.
const char* const kStepNames[] = {"connect", "disconnect", "disconnect and connect", "address", "name", "discover",
                                  "listen", "dial", "sends", "read", "write", "late", "wait", "power off", "hang up",
                                  "connect again", "late link", "overlapping pages", "idle switch-off"};
void showValue(const Step& s, std::ostream& os) {
  os << kStepNames[s.kind] << "(" << s.a << "," << s.b << "," << s.c << ")";
}

const Duration kWaits[] = {500ms, 2s, 6s, 20s};
const double kReadTimes[] = {0.0, 0.5, 2.0};
const double kDiscoverTimes[] = {2.56, 5.0};

// Where a sequence that had to leave a call behind keeps what that call still uses.
std::vector<std::shared_ptr<void>>& abandoned() {
  static std::vector<std::shared_ptr<void>> kept;
  return kept;
}

// ----- The record of a link the caller was told of

struct LinkView {
  int id = 0;
  std::string address;
  int command = -1;  // the module's command that made it (-1: a dial)
  long upSeq = 0;
  std::optional<long> downSeq;
};

// A told link: the caller was told it is up from `from` (a sequence number of the module's
// record) until `to`.
struct Told {
  int link = 0;
  std::string address;
  long from = 0;
  std::optional<long> to;
};

class Walk;

// The hosts' way to the walk: a sequence that left a call behind unhooks it, so that the call's
// thread, still talking to its host, no longer reaches a walk that is gone.
struct WalkLink {
  std::mutex m;
  Walk* walk = nullptr;
  template <class F>
  void tell(F f) {
    std::lock_guard l(m);
    if (walk) f(*walk);
  }
};

// ----- The BT301's host: carries bytes to and from the module, and tells the walk what the
// driver tells it.

class Bt301Host final : public BTModuleHost {
 public:
  explicit Bt301Host(std::shared_ptr<WalkLink> walk) : walk_(std::move(walk)) {}
  std::weak_ptr<btBT301> module;
  std::mutex m;  // the module
  StrictBT301 sim;
  // The host's answers to an incoming dial's questions.
  std::optional<std::string> pinAnswer;
  bool acceptAnswer = false;

  void deliver(const std::string& out) {
    if (out.empty()) return;
    if (auto mod = module.lock()) mod->btAppendData(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  }
  bool _bt301Write(const uint8_t* data, int* length, Error*) override {
    std::string out;
    {
      std::lock_guard l(m);
      out = sim.receive(std::string(reinterpret_cast<const char*>(data), size_t(*length)),
                        foundation::Clock::current().now());
    }
    deliver(out);
    return true;
  }
  bool _bt301SetEnabled(bool on, Error*) override {
    std::string out;
    {
      std::lock_guard l(m);
      if (on)
        out = sim.powerOn(foundation::Clock::current().now());
      else
        sim.powerOff(foundation::Clock::current().now());
    }
    deliver(out);
    return true;
  }
  void bluetoothDeviceConnected(const std::string& a) override;
  void bluetoothDeviceDisconnected(const std::string& a) override;
  bool bluetoothDeviceRequestedConnection(const std::string& a, const std::string&) override;
  std::optional<std::string> bluetoothDevicePINCodeRequired(const std::string& a, const std::string&) override;
  void bluetoothDevicePassKeySent(const std::string&, const std::string&) override {}
  bool clientsRespondToSelector(std::string_view) override { return false; }

 private:
  std::shared_ptr<WalkLink> walk_;
};

// ----- The sleeve's host: carries module commands and the module's events, as the sleeve
// driver routes them (data and the end of a link to the module in use, the rest to the
// module's event parser).

class UniHost final : public BTModuleHost {
 public:
  explicit UniHost(std::shared_ptr<WalkLink> walk) : walk_(std::move(walk)) {}
  std::weak_ptr<btUniversal> module;
  std::mutex m;
  StrictBluetoothModule sim;

  void route(const std::vector<Bytes>& events) {
    auto mod = module.lock();
    if (!mod) return;
    for (const Bytes& e : events) {
      if (e.empty()) continue;
      if (e[0] == kBTEventData) {
        mod->btAppendData(e.data() + 1, e.size() - 1);
      } else if (e[0] == kBTEventDisconnected || e[0] == kBTEventLinkLost) {
        const auto connected = mod->btConnectedDevices();
        mod->btDeviceDisconnected(connected.empty() ? std::string() : connected.front());
      } else {
        mod->processEvent(e.data(), e.size());
      }
    }
  }
  std::optional<Bytes> _btUniCommand(const uint8_t* data, int length, Error* error) override {
    std::optional<Bytes> reply;
    {
      std::lock_guard l(m);
      reply = sim.command(Bytes(data, data + length), foundation::Clock::current().now());
    }
    if (!reply && error) *error = Error{"com.sabrel.errors", kErrorTimeout, "Timeout"};
    return reply;
  }
  bool _bt301Write(const uint8_t*, int*, Error*) override { return false; }
  bool _bt301SetEnabled(bool, Error*) override { return false; }
  void bluetoothDeviceConnected(const std::string& a) override;
  void bluetoothDeviceDisconnected(const std::string& a) override;
  bool bluetoothDeviceRequestedConnection(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> bluetoothDevicePINCodeRequired(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void bluetoothDevicePassKeySent(const std::string&, const std::string&) override {}
  bool clientsRespondToSelector(std::string_view) override { return false; }

 private:
  std::shared_ptr<WalkLink> walk_;
};

// The longest a call may keep its caller, by what it asks. The module's waits as its driver
// documents them (a line 1 s, an event line 15 s, a PIN's answer 10 s, the state poll 10 s,
// the escape's 1.2 s guard and 3 s answer, the sleeve module's connect 10 s), plus bringing
// the module back in step first (an escape, two state questions and their answers).
constexpr Duration kInStep = 15s;
constexpr Duration kConnectBound = 60s + kInStep;
constexpr Duration kCommandBound = 15s + kInStep;
constexpr Duration kDisconnectBound = 6s + kInStep;
constexpr Duration kDiscoverBound = 40s + kInStep;  // plus its own time
constexpr Duration kReadBound = 1s + kInStep;       // plus its own time
constexpr Duration kPowerOffBound = 6s + kInStep;
// The pump's own granularity: a call is judged past its bound only beyond this.
constexpr Duration kSlack = 1s;
constexpr Duration kCallStep = 250ms;
constexpr Duration kWaitStep = 500ms;

// ----- The walk

class Walk {
 public:
  Walk(Kind kind, foundation::ManualClock& clock)
      : kind_(kind),
        clock_(clock),
        pump_(clock, {[this] { return nextDue(); }, [this] { return deliverDue(); },
                      [this] { return work_ && work_->release(); }}) {
    link_->walk = this;
  }
  // A sequence that failed ends here: the module switched off and its threads ended all the
  // same, so that the next sequence starts alone; what fails now is not judged.
  ~Walk() {
    try {
      end();
    } catch (...) {
      stopped_ = true;
      abandon();
    }
    std::lock_guard l(link_->m);
    link_->walk = nullptr;
  }

  void begin() {
    begun_ = clock_.now();
    if (kind_ == Kind::BT301) {
      bt_ = std::make_shared<Bt301Host>(link_);
      work_ = std::make_shared<devices::HeldWork>();
      std::weak_ptr<devices::HeldWork> work = work_;
      module301_ = btBT301::create([work](GlobalQueue::Block block) {
        if (auto w = work.lock()) w->post(std::move(block));
      });
      bt_->module = module301_;
      module301_->setControlDelegate(bt_);
      module_ = module301_;
      std::lock_guard l(bt_->m);
      for (int i = 0; i < kAround; ++i) {
        StrictBT301::Remote r;
        r.address = kDevices[i].address;
        r.name = kDevices[i].name;
        r.pairing = kDevices[i].pin ? StrictBT301::Pairing::Pin : StrictBT301::Pairing::None;
        r.pin = kPin;
        bt_->sim.remotes.push_back(r);
      }
    } else {
      uni_ = std::make_shared<UniHost>(link_);
      moduleUni_ = btUniversal::create();
      uni_->module = moduleUni_;
      moduleUni_->setControlDelegate(uni_);
      module_ = moduleUni_;
      std::lock_guard l(uni_->m);
      for (int i = 0; i < kAround; ++i) uni_->sim.remotes.push_back({kDevices[i].address, kDevices[i].name, true});
    }
  }

  std::string beginning() const {
    std::string around;
    for (int i = 0; i < kAround; ++i) around += (i ? ", " : "") + deviceText(i) + (kDevices[i].pin && kind_ == Kind::BT301 ? " wanting PIN " + kPin : "");
    return std::string(kind_ == Kind::BT301 ? "a BT301 module (btBT301)" : "the sleeve's own module (btUniversal)") +
           ", switched off, with " + around + " around";
  }

  // ----- Steps

  void step(const Step& s) {
    if (stopped_) return;
    ++stepNumber_;
    switch (s.kind) {
      case Step::Connect: connect(s, false); break;
      case Step::DisconnectConnect: connect(s, true); break;
      case Step::Disconnect: disconnect(s.a % 2 == 1); break;
      case Step::Address: address(); break;
      case Step::Name: name(s.a % kDeviceCount); break;
      case Step::Discover: discover(kDiscoverTimes[s.a % 2]); break;
      case Step::Listen: listen(s.a % 2 == 0); break;
      case Step::Dial: dial(s.a % 4, s.b % 2 == 0, s.c % 3); break;
      case Step::Sends: sends(s.a % kPayloadCount, 1 + s.b % 3, s.c % 2 == 1); break;
      case Step::Read: read(s.a % 3, kReadTimes[s.b % 3]); break;
      case Step::Write:
        if (s.a % 2 == 1) {
          portLateLink();
        } else {
          write();
        }
        break;
      case Step::Late: late(s.a % 2 == 1, s.b % 4); break;
      case Step::Wait:
        // Waiting for the module as likely as all the fixed times together.
        if (s.a % 8 >= 4)
          waitForTheModule();
        else
          wait(kWaits[s.a % 8]);
        break;
      case Step::PowerOff: s.a % 2 == 1 ? offWhileDialled() : powerOff(); break;
      case Step::HangUp: hangUp(s.a % 2 == 1); break;
      case Step::Again: again(s); break;
      case Step::LateLink: lateLink(s.a % kPayloadCount, 1 + s.b % 3); break;
      case Step::Overlap: overlap(s.a % 2 == 1); break;
      case Step::IdleOff: idleOff(); break;
      case Step::DialAfterGivingUp: dialAfterGivingUp(); break;
    }
    if (stopped_) return;
    judgeLinks();
    judgeQuestions();
    judgeLog();
  }

  // The end of a sequence: the module switched off, its work done, its threads ended.
  void end() {
    if (ended_) return;
    ended_ = true;
    if (stopped_) return;
    (void)call<bool>("the last switch-off", kPowerOffBound, [m = module_] { return m->btSetEnabled(false, nullptr); });
    if (stopped_) return;
    const auto giveUp = clock_.now() + 60s;
    while ((work_ && work_->busy()) || GlobalQueue::running() > 0) {
      if (clock_.now() > giveUp) {
        stopped_ = true;
        abandon();
        return;
      }
      passTime(1s);
    }
    quiet();
    if (work_) work_->join();
  }

  std::string road() const {
    std::string out = "How it began: " + beginning() + ".\nThe road:\n";
    for (size_t i = 0; i < road_.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + road_[i] + "\n";
    return out;
  }
  // The longest each kind of call took (ORVO_WALK_VERBOSE prints them).
  std::string longest() const {
    std::string out;
    for (const auto& [what, took] : longest_) out += "  longest " + what + ": " + seconds(took) + "\n";
    return out;
  }
  bool stopped() const { return stopped_; }

  // ----- What the host hears (any thread)

  void toldConnected(const std::string& address) {
    std::lock_guard l(modelMutex_);
    noteToldConnected(btFormatAddress(address).value_or(address), "the host was told of a link");
  }
  void toldDisconnected(const std::string& address) {
    std::lock_guard l(modelMutex_);
    noteToldEnded(btFormatAddress(address).value_or(address));
  }
  void asked(const std::string& what, const std::string& answer) {
    const long at = mark();
    std::lock_guard l(modelMutex_);
    hostAnswers_.push_back({at, what, answer});
  }

 private:
  // ----- The module, under its host's lock

  long mark() {
    if (bt_) {
      std::lock_guard l(bt_->m);
      return bt_->sim.mark();
    }
    std::lock_guard l(uni_->m);
    return uni_->sim.mark();
  }
  std::vector<LinkView> links() {
    std::vector<LinkView> out;
    if (bt_) {
      std::lock_guard l(bt_->m);
      for (const auto& k : bt_->sim.links()) out.push_back({k.id, k.address, k.command, k.upSeq, k.downSeq});
    } else {
      std::lock_guard l(uni_->m);
      for (const auto& k : uni_->sim.links()) out.push_back({k.id, k.address, k.command, k.upSeq, k.downSeq});
    }
    return out;
  }
  int commandCount() {
    if (bt_) {
      std::lock_guard l(bt_->m);
      return int(bt_->sim.commands().size());
    }
    std::lock_guard l(uni_->m);
    return int(uni_->sim.commands().size());
  }
  std::optional<MonoTime> nextDue() {
    if (bt_) {
      std::lock_guard l(bt_->m);
      return bt_->sim.nextDue();
    }
    std::lock_guard l(uni_->m);
    return uni_->sim.nextDue();
  }
  // Delivers what the module has due now; whether there was anything.
  bool deliverDue() {
    const MonoTime now = clock_.now();
    if (bt_) {
      std::string out;
      {
        std::lock_guard l(bt_->m);
        out = bt_->sim.takeDue(now);
      }
      bt_->deliver(out);
      return !out.empty();
    }
    std::vector<Bytes> events;
    {
      std::lock_guard l(uni_->m);
      events = uni_->sim.takeDue(now);
    }
    uni_->route(events);
    return !events.empty();
  }

  // ----- Time and threads

  // The process never came still: the walk cannot go on.
  [[noreturn]] void stuck() {
    stopped_ = true;
    abandon();
    RC_FAIL(road() + "The walk could not go on: a thread of the process kept running");
  }
  void quiet() {
    if (!pump_.quiet()) stuck();
  }
  void passTime(Duration d) {
    if (!pump_.passTime(d, kWaitStep)) stuck();
  }

  // Runs `f` as the caller would, on a thread of its own, while the pump moves the clock; its
  // result, or nothing when it ran past `bound` (the call is left behind, the sequence ends).
  template <class R>
  std::optional<R> call(const std::string& what, Duration bound, std::function<R()> f) {
    const auto got = pump_.call<R>(bound + kSlack, kCallStep, std::move(f));
    if (pump_.stuck()) stuck();
    if (!got.value) {
      stopped_ = true;
      abandon();
      fail(Check::Bounds, what + " still waits after " + seconds(got.took) + ", its bound " + seconds(bound));
      return std::nullopt;
    }
    const std::string kind = what.substr(0, what.find(" to "));
    longest_[kind] = std::max(longest_[kind], got.took);
    if (got.took > bound + kSlack) fail(Check::Bounds, what + " took " + seconds(got.took) + ", its bound " + seconds(bound));
    return got.value;
  }

  // What a sequence that left a call behind must keep alive for it.
  void abandon() {
    {
      std::lock_guard l(link_->m);
      link_->walk = nullptr;
    }
    if (work_) work_->detach();
    abandoned().push_back(bt_);
    abandoned().push_back(uni_);
    abandoned().push_back(module_);
    abandoned().push_back(work_);
  }

  // ----- The caller's view: what it was told

  // Under `modelMutex_`.
  void noteToldConnected(const std::string& address, const std::string& how) {
    const long at = mark();
    const auto all = links();
    const LinkView* latest = nullptr;
    for (const auto& k : all)
      if (k.address == address) latest = &k;
    if (!latest) {
      toldProblems_.push_back(how + " to " + address + ", which the module never linked to");
      return;
    }
    for (const auto& t : told_)
      if (t.link == latest->id && !t.to) return;
    told_.push_back(Told{latest->id, address, at, std::nullopt});
  }
  void noteToldEnded(const std::string& address) {
    const long at = mark();
    for (auto& t : told_)
      if (!t.to && (address.empty() || t.address == address)) t.to = at;
  }
  bool toldAt(int link, long seq) {
    std::lock_guard l(modelMutex_);
    for (const auto& t : told_)
      if (t.link == link && t.from < seq && (!t.to || seq < *t.to)) return true;
    return false;
  }
  // The link the caller was told of last (whether it ended since), for its reads.
  std::optional<Told> lastTold() {
    std::lock_guard l(modelMutex_);
    const Told* last = nullptr;
    for (const auto& t : told_)
      if (!last || t.from > last->from) last = &t;
    return last ? std::optional<Told>(*last) : std::nullopt;
  }
  std::optional<std::string> knownAddress() {
    std::lock_guard l(modelMutex_);
    for (auto it = told_.rbegin(); it != told_.rend(); ++it)
      if (!it->to) return it->address;
    return std::nullopt;
  }

  // The step that sent a module command: for the road's words on a link's origin.
  std::string commandOrigin(int command) {
    for (const auto& [from, step] : callCommands_)
      if (command >= from.first && command < from.second) return "the module's answer to the call of step " + std::to_string(step);
    return "a command no call of the walk's sent";
  }
  std::string linkText(const LinkView& k) {
    std::string how = k.command < 0 ? "a device that dialled in" : commandOrigin(k.command);
    std::string toldWhat = "which the caller never heard of";
    {
      std::lock_guard l(modelMutex_);
      for (const auto& t : told_)
        if (t.link == k.id) toldWhat = "which the caller was told ended";
    }
    return "the link to " + k.address + " (" + how + "), " + toldWhat;
  }

  // ----- Judging

  void fail(Check c, const std::string& what) {
    if (!checkOn(c)) return;
    const std::string failed = "What failed (" + std::string(checkName(c)) + "): " + what;
    // RapidCheck prints a failing sequence as it ran again, last; one that passes when run again
    // (a sequence whose road hangs on the threads' timing) would show no road there. The first
    // failure of a run shows here as it happened, with the module's record.
    static std::once_flag first;
    std::call_once(first, [&] {
      std::fprintf(stderr, "The run's first failure, as it happened:\n%s%s%s\n", road().c_str(), record().c_str(),
                   failed.c_str());
    });
    RC_FAIL(road() + (std::getenv("ORVO_WALK_VERBOSE") ? record() : std::string()) + failed);
  }

  // The module's record, by the clock (ORVO_WALK_VERBOSE adds it to a failure).
  std::string record() {
    const auto at = [&](MonoTime t) { return seconds(t - begun_); };
    std::string out = "The module's record:\n";
    if (bt_) {
      std::lock_guard l(bt_->m);
      for (const auto& c : bt_->sim.commands())
        out += "  " + at(c.at) + " " + shown(c.line) +
               (c.lost ? " (lost)" : c.answered ? " answered at " + at(c.answeredAt) + ": " + shown(c.answer) : " (unanswered)") +
               "\n";
      for (const auto& k : bt_->sim.links())
        out += "  link " + std::to_string(k.id) + " to " + k.address + (k.command >= 0 ? " by command " + std::to_string(k.command) : " dialled in") + "\n";
      for (const auto& r : bt_->sim.toRemote()) out += "  to link " + std::to_string(r.link) + ": " + shown(r.bytes) + "\n";
    } else {
      std::lock_guard l(uni_->m);
      for (const auto& c : uni_->sim.commands())
        out += "  " + at(c.at) + " command " + std::to_string(c.packet.empty() ? 0 : c.packet[0]) +
               (c.linkUp >= 0 ? " (link " + std::to_string(c.linkUp) + " up)" : "") + "\n";
      for (const auto& k : uni_->sim.links())
        out += "  link " + std::to_string(k.id) + " to " + k.address + " by command " + std::to_string(k.command) + "\n";
    }
    return out;
  }

  // A link the caller does not know of gets nothing from the host.
  void judgeLinks() {
    std::vector<std::pair<long, int>> pieces;  // (seq, link)
    std::vector<std::string> texts;
    if (bt_) {
      std::lock_guard l(bt_->m);
      const auto& sent = bt_->sim.toRemote();
      for (size_t i = judgedRemote_; i < sent.size(); ++i) {
        pieces.emplace_back(sent[i].seq, sent[i].link);
        texts.push_back(shown(sent[i].bytes) + " went to that device as data");
      }
      judgedRemote_ = sent.size();
    } else {
      std::lock_guard l(uni_->m);
      const auto& commands = uni_->sim.commands();
      for (size_t i = judgedRemote_; i < commands.size(); ++i) {
        const auto& c = commands[i];
        const uint8_t sub = c.packet.empty() ? 0 : c.packet[0];
        if (c.linkUp < 0 || sub == 12 || sub == 2) continue;  // a disconnect or a switch-off ends it
        pieces.emplace_back(c.seq, c.linkUp);
        texts.push_back("the module got command " + std::to_string(sub) + " while that link was up");
      }
      judgedRemote_ = commands.size();
    }
    const auto all = links();
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (toldAt(pieces[i].second, pieces[i].first)) continue;
      fail(Check::Links, linkText(all[size_t(pieces[i].second)]) + ", was not ended: " + texts[i]);
    }
    std::vector<std::string> problems;
    {
      std::lock_guard l(modelMutex_);
      problems.swap(toldProblems_);
    }
    for (const auto& p : problems) fail(Check::Answers, p);
  }

  // What the host answered a dial's question is what the module got as its answer.
  void judgeQuestions() {
    if (!bt_) return;
    std::vector<StrictBT301::Question> questions;
    std::vector<StrictBT301::Command> commands;
    {
      std::lock_guard l(bt_->m);
      questions = bt_->sim.questions();
      commands = bt_->sim.commands();
    }
    std::vector<HostAnswer> answers;
    {
      std::lock_guard l(modelMutex_);
      answers = hostAnswers_;
    }
    for (size_t i = judgedQuestions_; i < questions.size(); ++i) {
      const auto& q = questions[i];
      if (!q.answeredBy) return;  // judged once answered
      judgedQuestions_ = i + 1;
      const std::string kind = q.asked == "+ACCEPT?" ? "accept" : "pin";
      const HostAnswer* said = nullptr;
      for (const auto& a : answers)
        if (a.seq > q.seq && a.what == kind) {
          said = &a;
          break;
        }
      if (!said || said->answer.empty()) continue;  // no answer to give: the dial ends as it may
      // The host's answer went out and the module lost it (its record says so): the module
      // never had it, and the next line it got ended the dial, as the module does with any
      // other line. No driver can tell a line lost that the module answers with nothing.
      const auto sent = std::find_if(commands.begin(), commands.end(),
                                     [&](const auto& c) { return c.seq > q.seq && c.line == said->answer; });
      if (sent != commands.end() && sent->lost) continue;
      if (*q.answeredBy != said->answer)
        fail(Check::Answers, "the host answered " + shown(said->answer) + " to the module's " + shown(q.asked) +
                                 " of the dial from " + q.address + ", but the module got " +
                                 shown(*q.answeredBy) + " as its answer");
    }
  }

  // No line of the device's data in the log.
  void judgeLog() {
    const auto lines = log_.lines();
    for (size_t i = judgedLog_; i < lines.size(); ++i)
      for (const auto& token : tokens_)
        if (lines[i].find(token) != std::string::npos)
          fail(Check::Log, "the log holds the device's data " + shown(token) + ": " + shown(lines[i]));
    judgedLog_ = lines.size();
  }

  // ----- Calls and what the module did for them

  // Whether the module owes nothing now and never lost a command (whose answer the driver
  // cannot know will not come): nothing of it falls due later, no page, inquiry or dial under
  // way, no link up, no command it has not answered.
  bool owesNothing() {
    if (bt_) {
      std::lock_guard l(bt_->m);
      const auto& commands = bt_->sim.commands();
      return !bt_->sim.nextDue() && !bt_->sim.paging() && !bt_->sim.dialling() && !bt_->sim.link() &&
             std::none_of(commands.begin(), commands.end(), [](const auto& c) { return c.lost || !c.answered; });
    }
    std::lock_guard l(uni_->m);
    return !uni_->sim.nextDue() && !uni_->sim.paging() && !uni_->sim.link();
  }
  // Whether the module answered each of the commands `from`..`to` at once.
  bool answeredAtOnce(int from, int to) {
    if (!bt_) return true;  // the sleeve module's replies are its commands' own
    std::lock_guard l(bt_->m);
    const auto& commands = bt_->sim.commands();
    for (int i = from; i < to && i < int(commands.size()); ++i) {
      const auto& c = commands[size_t(i)];
      if (c.lost || !c.answered || c.answeredAt != c.at) return false;
    }
    return true;
  }
  // A call to which the module owed nothing when it began, and which it answered at once, waits
  // for nothing: it takes less than the driver's shortest wait for an answer (a second).
  void judgeNoWait(const std::string& what, bool owedNothing, int from, int to, Duration took) {
    if (!owedNothing || took < 1s || !answeredAtOnce(from, to)) return;
    fail(Check::Bounds, what + " took " + seconds(took) +
                            ", where the module owed nothing when it began and answered each of its commands at once");
  }

  struct Range {
    int from = 0, to = 0;
  };
  Range callRange(int from) {
    const Range r{from, commandCount()};
    callCommands_.emplace_back(std::make_pair(r.from, r.to), stepNumber_);
    return r;
  }

  // A connect: true only for a link to `address` the module made for this call's command, and
  // up now; refused (the sleeve module's "Failed connecting to the device") only when the module
  // refused this call's connect.
  void judgeConnect(const std::string& address, bool ok, const Error& e, const Range& r) {
    if (!ok && uni_ && e.code == kErrorCommandFailed) {
      bool refused = false;
      {
        std::lock_guard l(uni_->m);
        const auto& commands = uni_->sim.commands();
        for (int i = r.from; i < r.to && i < int(commands.size()); ++i)
          refused = refused || (commands[size_t(i)].packet.size() == 7 && commands[size_t(i)].packet[0] == 11 &&
                                commands[size_t(i)].refused);
      }
      if (!refused)
        fail(Check::Answers, "the connect to " + address +
                                 " was told the module refused it; the module did not refuse this call's connect");
      return;
    }
    if (!ok) return;
    const auto all = links();
    std::optional<LinkView> up;
    for (const auto& k : all)
      if (!k.downSeq) up = k;
    if (!up) return fail(Check::Answers, "the connect to " + address + " answered success; the module holds no link");
    if (up->address != address)
      return fail(Check::Answers, "the connect to " + address + " answered success; the module's link is to " + up->address);
    if (up->command < r.from || up->command >= r.to)
      return fail(Check::Answers, "the connect to " + address + " answered success with " + linkText(*up));
  }

  void say(const std::string& what) { road_.push_back(what); }

  // ----- The steps

  void connect(const Step& s, bool afterDisconnect) {
    const int device = s.a % kDeviceCount;
    const std::string address = kDevices[device].address;
    const int pinChoice = s.c % 3;
    const std::string pin = pinChoice == 0 ? kPin : pinChoice == 1 ? std::string() : std::string("9999");
    std::string plan;
    if (bt_) {
      const Bt301Plan& p = kBt301Plans[s.b % kBt301PlanCount];
      std::lock_guard l(bt_->m);
      bt_->sim.planConnect({p.ack, p.ackLost, p.outcome, p.way, p.pageHidden});
      plan = p.text;
    } else {
      const UniPlan& p = kUniPlans[s.b % kUniPlanCount];
      std::lock_guard l(uni_->m);
      uni_->sim.planConnect({p.outcome, p.way});
      plan = p.text;
    }
    std::string text;
    if (afterDisconnect) {
      if (work_) work_->hold(true);
      const auto done = call<bool>("the disconnect", kDisconnectBound, [m = module_] { return m->btDisconnect("", nullptr); });
      if (work_) work_->hold(false);
      if (!done) return;
      {
        std::lock_guard l(modelMutex_);
        noteToldEnded("");
      }
      text = work_ ? "a disconnect of every device (its work on the module's queue runs late) and at once "
                   : "a disconnect of every device and at once ";
    }
    const Range before{commandCount(), 0};
    const auto e = std::make_shared<Error>();
    const auto ok = call<bool>("the connect to " + address, kConnectBound,
                               [m = module_, address, pin, e] { return m->btConnect(address, pin, e.get()); });
    if (!ok) return;
    say(text + "a connect to " + deviceText(device) + (pin.empty() ? ", no PIN" : ", PIN " + pin) + "; the module " +
        plan + ": " + (*ok ? "true" : "false" + errorText(*e)));
    const Range r = callRange(before.from);
    if (*ok) {
      std::lock_guard l(modelMutex_);
      noteToldConnected(address, "the connect answered success");
    }
    judgeConnect(address, *ok, *e, r);
  }

  void disconnect(bool known) {
    const auto address = known ? knownAddress() : std::nullopt;
    const int from = commandCount();
    const auto ok = call<bool>("the disconnect", kDisconnectBound,
                               [m = module_, a = address.value_or("")] { return m->btDisconnect(a, nullptr); });
    if (!ok) return;
    callRange(from);
    {
      std::lock_guard l(modelMutex_);
      noteToldEnded(address.value_or(""));
    }
    say(std::string("a disconnect of ") + (address ? *address : "every device") + ": " + (*ok ? "true" : "false"));
  }

  void address() {
    const int from = commandCount();
    const bool owedNothing = owesNothing();
    const MonoTime start = clock_.now();
    const auto e = std::make_shared<Error>();
    const auto got = call<std::optional<std::string>>("the local address", kCommandBound,
                                                      [m = module_, e] { return m->btGetLocalAddress(e.get()); });
    if (!got) return;
    const Range r = callRange(from);
    say("the local address: " + (*got ? shown(**got) + errorText(*e) : "nothing" + errorText(*e)));
    judgeNoWait("the local address", owedNothing, r.from, r.to, clock_.now() - start);
    if (!*got) return;
    std::string local;
    bool answered = false;
    if (bt_) {
      std::lock_guard l(bt_->m);
      local = bt_->sim.localAddress;
      const auto& commands = bt_->sim.commands();
      for (int i = r.from; i < r.to && i < int(commands.size()); ++i)
        answered = answered || (commands[size_t(i)].line == "AT+GETADDR" && commands[size_t(i)].answered);
    } else {
      std::lock_guard l(uni_->m);
      local = uni_->sim.localAddress;
      const auto& commands = uni_->sim.commands();
      for (int i = r.from; i < r.to && i < int(commands.size()); ++i)
        answered = answered || (!commands[size_t(i)].packet.empty() && commands[size_t(i)].packet[0] == 7);
    }
    if (**got != local || !answered)
      fail(Check::Answers, "the local address answered " + shown(**got) + "; the module's address is " + shown(local) +
                               (answered ? "" : ", and it answered no address request of this call"));
  }

  void name(int device) {
    const int from = commandCount();
    const bool owedNothing = owesNothing();
    const MonoTime start = clock_.now();
    const auto e = std::make_shared<Error>();
    if (bt_) {
      const std::string address = kDevices[device].address;
      const auto got = call<std::optional<std::string>>(
          "the name request", kCommandBound, [m = module301_, address, e]() -> std::optional<std::string> {
            if (!m->btOpen(e.get())) return std::nullopt;
            auto n = m->_btGetDeviceName(address, e.get());
            m->btClose();
            return n;
          });
      if (!got) return;
      const Range r = callRange(from);
      say("the name of " + deviceText(device) + ": " + (*got ? shown(**got) : "nothing") + errorText(*e));
      judgeNoWait("the name request", owedNothing, r.from, r.to, clock_.now() - start);
      if (!*got && e->isError()) return;
      std::optional<std::string> answered;
      {
        std::lock_guard l(bt_->m);
        for (const auto& rep : bt_->sim.reports())
          if (rep.command >= r.from && rep.command < r.to && rep.address == address && !rep.name.empty())
            answered = rep.name;
      }
      if (*got != answered)
        fail(Check::Answers, "the name request for " + address + " answered " + (*got ? shown(**got) : "no name") +
                                 " with no error; the module answered it " +
                                 (answered ? shown(*answered) : "no name (none asked for it in this call)"));
      return;
    }
    const auto got = call<std::optional<std::string>>("the module's name", kCommandBound,
                                                      [m = moduleUni_, e] { return m->btGetLocalName(e.get()); });
    if (!got) return;
    const Range r = callRange(from);
    say("the module's own name: " + (*got ? shown(**got) : "nothing") + errorText(*e));
    judgeNoWait("the module's name", owedNothing, r.from, r.to, clock_.now() - start);
    std::string local;
    {
      std::lock_guard l(uni_->m);
      local = uni_->sim.localName;
    }
    if (*got && **got != local)
      fail(Check::Answers, "the module's name answered " + shown(**got) + "; the module's name is " + shown(local));
  }

  void discover(double maxTime) {
    const int from = commandCount();
    const auto e = std::make_shared<Error>();
    const auto ok = call<bool>("the discovery", kDiscoverBound + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(maxTime)),
                               [m = module_, maxTime, e] { return m->btDiscoverDevices(8, maxTime, 0x600, e.get()); });
    if (!ok) return;
    const Range r = callRange(from);
    const auto addresses = module_->btDeviceAddresses().value_or(std::vector<std::string>{});
    const auto names = module_->btDeviceNames();
    std::string found;
    for (size_t i = 0; i < addresses.size(); ++i)
      found += (i ? ", " : "") + addresses[i] + "/" + (i < names.size() ? names[i] : "?");
    say("a discovery over " + seconds(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(maxTime))) +
        ": " + (*ok ? "true [" + found + "]" : "false" + errorText(*e)));
    if (!*ok) return;
    std::vector<std::pair<std::string, std::string>> reported;  // (address, name)
    if (bt_) {
      std::lock_guard l(bt_->m);
      std::map<std::string, std::string> named;
      for (const auto& rep : bt_->sim.reports())
        if (rep.command >= r.from && rep.command < r.to && !rep.name.empty()) named[rep.address] = rep.name;
      for (const auto& rep : bt_->sim.reports())
        if (rep.command >= r.from && rep.command < r.to && rep.name.empty())
          reported.emplace_back(rep.address, named.count(rep.address) ? named[rep.address] : std::string());
    } else {
      std::lock_guard l(uni_->m);
      for (const auto& rep : uni_->sim.reports())
        if (rep.command >= r.from && rep.command < r.to) reported.emplace_back(rep.address, rep.name);
    }
    if (names.size() != addresses.size())
      return fail(Check::Answers, "the discovery's lists differ in length: " + found);
    for (size_t i = 0; i < addresses.size(); ++i) {
      const bool fromThisCall = std::any_of(reported.begin(), reported.end(), [&](const auto& p) {
        return p.first == addresses[i] && p.second == names[i];
      });
      if (!fromThisCall)
        fail(Check::Answers, "the discovery found " + addresses[i] + "/" + shown(names[i]) +
                                 ", which the module did not report to this call's inquiry and name requests");
    }
  }

  void listen(bool on) {
    if (!bt_) return address();
    const int from = commandCount();
    const bool owedNothing = owesNothing();
    const MonoTime start = clock_.now();
    const auto e = std::make_shared<Error>();
    const auto ok = call<bool>(on ? "the listen" : "the end of listening", kCommandBound, [m = module_, on, e] {
      return m->btListenForDevices(on, true, "Kestra", 0x1F00, e.get());
    });
    if (!ok) return;
    const Range r = callRange(from);
    say(std::string(on ? "listening for devices" : "listening ended") + ": " + (*ok ? "true" : "false" + errorText(*e)));
    judgeNoWait(on ? "the listen" : "the end of listening", owedNothing, r.from, r.to, clock_.now() - start);
    if (!on || !*ok) return;
    bool acked = false;
    {
      std::lock_guard l(bt_->m);
      const auto& commands = bt_->sim.commands();
      for (int i = r.from; i < r.to && i < int(commands.size()); ++i)
        acked = acked || (commands[size_t(i)].line.rfind("AT+CONSLAVE=", 0) == 0 && commands[size_t(i)].answer == "ACK\r\n");
    }
    if (!acked) fail(Check::Answers, "the listen answered success; the module acknowledged no CONSLAVE of this call");
  }

  // How a dial comes: `how` 0 with the driver in step, 1 out of step, 2 with the module's next
  // answer (the dial's own) late and a command asked right after the dial.
  void dial(int asks, bool yes, int how) {
    if (!bt_) return wait(2s);
    if (how == 2) {
      bool listening = false;
      {
        std::lock_guard l(bt_->m);
        listening = bt_->sim.listening();
      }
      if (!listening) listen(true);
      if (stopped_) return;
      late(false, 0);
    }
    if (how == 1) {
      // The driver out of step as the dial comes: the module listens, and an answer of it came
      // after its wait.
      bool listening = false;
      {
        std::lock_guard l(bt_->m);
        listening = bt_->sim.listening();
      }
      if (!listening) listen(true);
      if (stopped_) return;
      late(false, 1);
      address();
      if (stopped_) return;
      waitForTheModule();
    }
    StrictBT301::Dial d;
    d.address = kCaller;
    d.asksPin = asks >= 2;
    d.pin = kPin;
    d.asksAccept = asks == 1 || asks == 2;
    {
      std::lock_guard l(bt_->m);
      bt_->pinAnswer = yes ? std::optional<std::string>(kPin) : std::nullopt;
      bt_->acceptAnswer = yes;
    }
    std::string out;
    {
      std::lock_guard l(bt_->m);
      out = bt_->sim.dialIn(d, clock_.now());
    }
    const bool rang = out.find("+CONNECTING=") != std::string::npos;
    bt_->deliver(out);
    quiet();
    const std::string asked = d.asksPin && d.asksAccept ? "its PIN and whether to accept"
                              : d.asksPin              ? "its PIN"
                              : d.asksAccept           ? "whether to accept"
                                                       : "nothing";
    say(std::string("a device (") + kCaller + ") dials in, asking " + asked + "; the host answers " +
        (yes ? "yes" : "no") + (rang ? "" : " (the module does not listen: nothing comes of it)"));
    if (how == 2) address();
  }

  // A connect given up whose page the state hides, and 0.5 s later a connect the module
  // acknowledges late: the first page's link is announced where the second waits for its ACK.
  void overlap(bool portLate) {
    if (!bt_) return wait(2s);
    Step s;
    s.kind = Step::Connect;
    s.b = portLate ? kBt301PortLateHidden : kBt301PageHidden;
    connect(s, false);
    if (stopped_) return;
    wait(500ms);
    s.b = kBt301AckLateThenLink;
    connect(s, false);
    if (stopped_) return;
    name(0);
  }

  // Connect, disconnect, connect, disconnect, each at once after the one before.
  void again(const Step& s) {
    connect(s, false);
    if (stopped_) return;
    connect(s, true);
    if (stopped_) return;
    disconnect(false);
  }

  // A dialled link up as the caller switches the module off, and a call at once after: the
  // link's end is no reason to listen again on a module that is off.
  void offWhileDialled() {
    if (!bt_) {
      powerOff();
      if (!stopped_) address();
      return;
    }
    bool listening = false;
    {
      std::lock_guard l(bt_->m);
      listening = bt_->sim.listening();
    }
    if (!listening) listen(true);
    if (stopped_) return;
    dial(0, true, 0);
    if (stopped_) return;
    powerOff();
    if (stopped_) return;
    address();
  }

  // The idle switch-off (5.5 s after the last use) while a read brings the module back in step
  // and a late link is about to come.
  void idleOff() {
    if (!bt_) return wait(2s);
    Step s;
    s.kind = Step::Connect;
    s.b = kBt301LinksAfter22s;
    connect(s, false);
    if (stopped_) return;
    wait(500ms);
    disconnect(false);
    if (stopped_) return;
    read(0, 0.0);
  }

  // A connect given up, whose refusal comes after the caller was told it failed, and a dial
  // announced after that refusal: the refusal is no answer of the dial's.
  void dialAfterGivingUp() {
    if (!bt_) return wait(2s);
    dial(1, false, 1);
    if (stopped_) return;
    Step s;
    s.kind = Step::Connect;
    s.a = 1;
    s.b = kBt301LinksAfterGivingUp;
    s.c = 1;
    connect(s, false);
    if (stopped_) return;
    dial(0, true, 1);
    if (stopped_) return;
    hangUp(false);
    if (stopped_) return;
    address();
  }

  // A link whose serial port opens only at the host's next write: the caller writes, then reads
  // (the module's word that the port opened is no data of the device's).
  void portLateLink() {
    if (!bt_) return wait(500ms);
    Step s;
    s.kind = Step::Connect;
    s.b = kBt301PortLate;
    connect(s, false);
    if (stopped_) return;
    write();
    if (stopped_) return;
    read(0, 0.5);
  }

  // A connect given up on, whose link comes later, and the device speaks over it at once.
  void lateLink(int payload, int pieces) {
    Step s;
    s.kind = Step::Connect;
    s.b = bt_ ? kBt301LinksAfterGivingUp : kUniLinksAfterGivingUp;
    connect(s, false);
    if (stopped_) return;
    waitForTheModule();
    sends(payload, pieces, false);
  }

  void sends(int payload, int pieces, bool apart) {
    const auto numbered = [n = std::to_string(++payloadNumber_)](std::string text) {
      if (const size_t at = text.find('#'); at != std::string::npos) text.replace(at, 1, n);
      return text;
    };
    const std::string bytes = numbered(kPayloads[payload].text);
    if (kPayloads[payload].token[0]) tokens_.push_back(numbered(kPayloads[payload].token));
    std::optional<int> link;
    for (int i = 0; i < pieces; ++i) {
      const size_t from = bytes.size() * size_t(i) / size_t(pieces), to = bytes.size() * size_t(i + 1) / size_t(pieces);
      const std::string piece = bytes.substr(from, to - from);
      if (bt_) {
        std::string out;
        std::optional<StrictBT301::Link> up;
        {
          std::lock_guard l(bt_->m);
          out = bt_->sim.remoteSends(piece, clock_.now());
          // A link whose serial port has not opened passes nothing yet.
          if (bt_->sim.dataMode()) up = bt_->sim.link();
        }
        if (up) {
          sent_[up->id] += piece;
          link = up->id;
        }
        bt_->deliver(out);
      } else {
        std::optional<Bytes> event;
        std::optional<StrictBluetoothModule::Link> up;
        {
          std::lock_guard l(uni_->m);
          up = uni_->sim.link();
          event = uni_->sim.remoteSends(Bytes(piece.begin(), piece.end()));
        }
        if (event && up) {
          sent_[up->id] += piece;
          link = up->id;
          uni_->route({*event});
        }
      }
      quiet();
      if (apart && i + 1 < pieces) passTime(300ms);
    }
    say("the remote device sends " + shown(bytes) + (pieces > 1 ? " in " + std::to_string(pieces) + " pieces" : "") +
        (pieces > 1 ? (apart ? ", 0.3 s apart" : ", one right after the other") : "") +
        (link ? "" : " (no link is up: nothing comes of it)"));
  }

  void read(int how, double timeout) {
    const int from = commandCount();
    const auto e = std::make_shared<Error>();
    std::optional<std::string> got;
    std::string text;
    const Duration bound = kReadBound + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout));
    if (how == 2) {
      const auto line = call<std::optional<std::string>>("the line read", bound, [m = module_, timeout, e] {
        return m->btReadLine(timeout, e.get());
      });
      if (!line) return;
      got = *line;
      text = "a line read (" + seconds(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout))) +
             "): " + (*line ? shown(**line) : "nothing" + errorText(*e));
    } else {
      const auto data = call<std::optional<std::string>>("the read", bound, [m = module_, how, timeout, e]() -> std::optional<std::string> {
        if (how == 0) {
          auto d = m->btReadData(64, timeout, e.get());
          if (!d) return std::nullopt;
          return std::string(d->begin(), d->end());
        }
        uint8_t buffer[64];
        const int n = m->btRead(buffer, int(sizeof buffer), timeout, e.get());
        if (n < 0) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(buffer), size_t(n));
      });
      if (!data) return;
      got = *data;
      text = std::string(how == 0 ? "a read of up to 64 bytes" : "a read into a 64-byte buffer") + " (" +
             seconds(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeout))) + "): " +
             (*data ? shown(**data) : "a failure" + errorText(*e));
    }
    callRange(from);
    say(text);
    if (got) judgeRead(*got, how == 2);
  }

  // What a read gave is the next of the device's data on the link the caller was told of last.
  void judgeRead(const std::string& got, bool line) {
    if (got.empty() && !line) return;
    const auto told = lastTold();
    if (!told)
      return fail(Check::Data, "the caller read " + shown(got) + " with no link it was told of");
    const std::string& stream = sent_[told->link];
    size_t& at = read_[told->link];
    bool ended = told->to.has_value();
    for (const auto& k : links())
      if (k.id == told->link && k.downSeq) ended = true;
    const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    if (line) {
      size_t p = at;
      while (p < stream.size() && isBreak(stream[p])) ++p;
      size_t q = p;
      while (q < stream.size() && !isBreak(stream[q])) ++q;
      if (q < stream.size() && stream.compare(p, q - p, got) == 0) {
        at = q + 1;
        mayEatBreak_ = true;
        return;
      }
      if (ended) {
        const size_t found = stream.find(got + "\r", at);
        if (found != std::string::npos) {
          at = found + got.size() + 1;
          return;
        }
      }
    } else {
      if (mayEatBreak_ && at < stream.size() && isBreak(stream[at]) && got[0] != stream[at]) ++at;
      mayEatBreak_ = false;
      if (stream.compare(at, got.size(), got) == 0 && at + got.size() <= stream.size()) {
        at += got.size();
        return;
      }
      if (ended) {
        const size_t found = stream.find(got, at);
        if (found != std::string::npos) {
          at = found + got.size();
          return;
        }
      }
    }
    fail(Check::Data, "the caller read " + shown(got) + " over the link to " + told->address +
                          "; the device's data on it not yet read is " + shown(stream.substr(std::min(at, stream.size()))));
  }

  void write() {
    if (!bt_) return wait(500ms);
    const auto known = knownAddress();
    if (!known) {
      say("the caller would write, but knows of no link");
      return;
    }
    const std::string text = "HELLO" + std::to_string(++payloadNumber_) + "\r\n";
    const int from = commandCount();
    const auto e = std::make_shared<Error>();
    const auto ok = call<bool>("the write", kCommandBound, [m = module_, text, e] { return m->btWrite(text, e.get()); });
    if (!ok) return;
    callRange(from);
    say("the caller writes " + shown(text) + " to " + *known + ": " + (*ok ? "true" : "false" + errorText(*e)));
  }

  // The module's next answer (or three, each late after the one before: a slow module) comes
  // late, or never.
  void late(bool stateOnly, int how) {
    if (!bt_) return wait(2s);
    static const std::optional<Duration> delays[] = {1207ms, 2503ms, std::nullopt, 1207ms};
    const auto delay = delays[how];
    const int count = how == 3 ? 3 : 1;
    {
      std::lock_guard l(bt_->m);
      bt_->sim.planLateness({stateOnly, delay, count});
    }
    const std::string what = stateOnly ? "state question" : "command";
    say(count > 1 ? "the module will answer its next 3 " + what + "s each " + seconds(*delay) + " after the one before"
                  : "the module will answer its next " + what + " " +
                        (delay ? seconds(*delay) + " late" : "never (the command is lost)"));
  }

  void wait(Duration d) {
    passTime(d);
    say(seconds(d) + " pass");
  }

  // Time passes until what the module still owes has come (at most a minute).
  void waitForTheModule() {
    const MonoTime from = clock_.now();
    while (clock_.now() - from < 60s) {
      const auto due = nextDue();
      if (!due) break;
      passTime(std::max(Duration(1ms), *due - clock_.now()));
    }
    say("time passes until what the module owes has come (" + seconds(clock_.now() - from) + ")");
  }

  void powerOff() {
    const int from = commandCount();
    const auto e = std::make_shared<Error>();
    const auto ok = call<bool>("the switch-off", kPowerOffBound, [m = module_, e] { return m->btSetEnabled(false, e.get()); });
    if (!ok) return;
    callRange(from);
    {
      std::lock_guard l(modelMutex_);
      noteToldEnded("");
    }
    say(std::string("the caller switches the module off: ") + (*ok ? "true" : "false" + errorText(*e)));
  }

  void hangUp(bool lost) {
    bool was = false;
    if (bt_) {
      std::string out;
      {
        std::lock_guard l(bt_->m);
        was = bt_->sim.dataMode();
        out = lost ? bt_->sim.linkLost(clock_.now()) : bt_->sim.remoteHangsUp(clock_.now());
      }
      bt_->deliver(out);
    } else {
      std::optional<Bytes> event;
      {
        std::lock_guard l(uni_->m);
        event = uni_->sim.linkLost();
      }
      was = event.has_value();
      if (event) uni_->route({*event});
    }
    quiet();
    say(std::string(lost ? "the radio loses the link" : "the remote device hangs up") + (was ? "" : " (no link is up)"));
  }

  Kind kind_;
  foundation::ManualClock& clock_;
  std::shared_ptr<WalkLink> link_ = std::make_shared<WalkLink>();
  devices::TimedPump pump_;
  devices::LogCapture log_;
  std::shared_ptr<Bt301Host> bt_;
  std::shared_ptr<UniHost> uni_;
  std::shared_ptr<devices::HeldWork> work_;
  std::shared_ptr<btBT301> module301_;
  std::shared_ptr<btUniversal> moduleUni_;
  std::shared_ptr<btModule> module_;
  bool stopped_ = false;
  bool ended_ = false;
  MonoTime begun_{};

  std::vector<std::string> road_;
  std::map<std::string, Duration> longest_;
  int stepNumber_ = 0;
  // Command ranges of the calls, by step.
  std::vector<std::pair<std::pair<int, int>, int>> callCommands_;

  // The caller's view (guarded: the host's callbacks come on the driver's threads).
  std::mutex modelMutex_;
  std::vector<Told> told_;
  std::vector<std::string> toldProblems_;
  struct HostAnswer {
    long seq;
    std::string what;    // "pin", "accept"
    std::string answer;  // the line it means for the module ("" none)
  };
  std::vector<HostAnswer> hostAnswers_;

  // The device's data, by link, and how much of it the caller read.
  std::map<int, std::string> sent_;
  std::map<int, size_t> read_;
  bool mayEatBreak_ = false;
  std::vector<std::string> tokens_;
  int payloadNumber_ = 0;
  size_t judgedRemote_ = 0;
  size_t judgedQuestions_ = 0;
  size_t judgedLog_ = 0;

  friend class Bt301Host;
  friend class UniHost;
};

void Bt301Host::bluetoothDeviceConnected(const std::string& a) {
  walk_->tell([&](Walk& w) { w.toldConnected(a); });
}
void Bt301Host::bluetoothDeviceDisconnected(const std::string& a) {
  walk_->tell([&](Walk& w) { w.toldDisconnected(a); });
}
bool Bt301Host::bluetoothDeviceRequestedConnection(const std::string&, const std::string&) {
  bool yes;
  {
    std::lock_guard l(m);
    yes = acceptAnswer;
  }
  walk_->tell([&](Walk& w) { w.asked("accept", yes ? "AT+RESCON=1" : "AT+RESCON=0"); });
  return yes;
}
std::optional<std::string> Bt301Host::bluetoothDevicePINCodeRequired(const std::string&, const std::string&) {
  std::optional<std::string> pin;
  {
    std::lock_guard l(m);
    pin = pinAnswer;
  }
  walk_->tell([&](Walk& w) { w.asked("pin", pin ? "AT+RESPIN=" + *pin : std::string()); });
  return pin;
}
void UniHost::bluetoothDeviceConnected(const std::string& a) {
  walk_->tell([&](Walk& w) { w.toldConnected(a); });
}
void UniHost::bluetoothDeviceDisconnected(const std::string& a) {
  walk_->tell([&](Walk& w) { w.toldDisconnected(a); });
}

// ----- The steps' generator: every act as likely whatever the size of the test.

rc::Gen<Step> stepsOf(Kind kind) {
  const auto make = [](Step::Kind k, int a, int b, int c) {
    return rc::gen::map(rc::gen::tuple(rc::gen::inRange(0, a), rc::gen::inRange(0, b), rc::gen::inRange(0, c)),
                        [k](const std::tuple<int, int, int>& t) {
                          Step s;
                          s.kind = k;
                          s.a = std::get<0>(t);
                          s.b = std::get<1>(t);
                          s.c = std::get<2>(t);
                          return s;
                        });
  };
  if (kind == Kind::BT301)
    return rc::gen::resize(100, rc::gen::weightedOneOf<Step>({
                                    {6, make(Step::Connect, kDeviceCount, kBt301PlanCount, 3)},
                                    {3, make(Step::Disconnect, 2, 1, 1)},
                                    {2, make(Step::DisconnectConnect, kDeviceCount, kBt301PlanCount, 3)},
                                    {3, make(Step::Address, 1, 1, 1)},
                                    {2, make(Step::Name, kDeviceCount, 1, 1)},
                                    {1, make(Step::Discover, 2, 1, 1)},
                                    {2, make(Step::Listen, 2, 1, 1)},
                                    {2, make(Step::Dial, 4, 2, 3)},
                                    {4, make(Step::Sends, kPayloadCount, 3, 2)},
                                    {4, make(Step::Read, 3, 3, 1)},
                                    {1, make(Step::Write, 2, 1, 1)},
                                    {3, make(Step::Late, 2, 4, 1)},
                                    {4, make(Step::Wait, 8, 1, 1)},
                                    {1, make(Step::PowerOff, 2, 1, 1)},
                                    {1, make(Step::HangUp, 2, 1, 1)},
                                    {1, make(Step::Again, kDeviceCount, kBt301PlanCount, 3)},
                                    {1, make(Step::LateLink, kPayloadCount, 3, 1)},
                                    {1, make(Step::Overlap, 2, 1, 1)},
                                    {1, make(Step::IdleOff, 1, 1, 1)},
                                    {1, make(Step::DialAfterGivingUp, 1, 1, 1)},
                                }));
  return rc::gen::resize(100, rc::gen::weightedOneOf<Step>({
                                  {6, make(Step::Connect, kDeviceCount, kUniPlanCount, 3)},
                                  {3, make(Step::Disconnect, 2, 1, 1)},
                                  {2, make(Step::DisconnectConnect, kDeviceCount, kUniPlanCount, 3)},
                                  {3, make(Step::Address, 1, 1, 1)},
                                  {2, make(Step::Name, 1, 1, 1)},
                                  {1, make(Step::Discover, 2, 1, 1)},
                                  {4, make(Step::Sends, kPayloadCount, 3, 2)},
                                  {4, make(Step::Read, 3, 3, 1)},
                                  {4, make(Step::Wait, 8, 1, 1)},
                                  {1, make(Step::PowerOff, 1, 1, 1)},
                                  {1, make(Step::HangUp, 2, 1, 1)},
                                  {1, make(Step::Again, kDeviceCount, kUniPlanCount, 3)},
                                  {1, make(Step::LateLink, kPayloadCount, 3, 1)},
                              }));
}

// ----- The test

// CI's suite walks `kSequences` sequences of up to `kMaxSteps` steps from each of its fixed
// seeds, for each module kind (one test each); ORVO_WALK_SEQUENCES and ORVO_WALK_SEED walk
// more, or others.
constexpr int kSequences = 150;
constexpr int kMaxSteps = 20;

int fromEnvironment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::max(1, std::atoi(v)) : fallback;
}

void walkModule(Kind kind, std::uint64_t fixedSeed) {
  foundation::ScopedManualClock clock;
  rc::detail::TestParams params;
  params.maxSuccess = fromEnvironment("ORVO_WALK_SEQUENCES", kSequences);
  params.maxSize = kMaxSteps;
  const char* seed = std::getenv("ORVO_WALK_SEED");
  params.seed = seed && *seed ? std::strtoull(seed, nullptr, 10) : fixedSeed;
  rc::detail::TestMetadata metadata;
  metadata.id = kind == Kind::BT301 ? "BT301Walk" : "UniversalWalk";
  metadata.description = "the module's conversation, walked at random";
  const auto result = rc::detail::checkTestable(
      [&] {
        const auto steps = *rc::gen::resize(kMaxSteps, rc::gen::container<std::vector<Step>>(stepsOf(kind)));
        Walk walk(kind, *clock);
        walk.begin();
        for (const Step& s : steps) walk.step(s);
        walk.end();
        if (std::getenv("ORVO_WALK_VERBOSE")) std::fprintf(stderr, "%s%s\n", walk.road().c_str(), walk.longest().c_str());
      },
      metadata, params);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream out;
    rc::detail::printResultMessage(result, out);
    FAIL() << "seed " << params.seed << ": " << out.str();
  }
}

// ----- Rows: roads the walk once failed on, shrunk, walked as they are

Step step(Step::Kind kind, int a = 0, int b = 0, int c = 0) {
  Step s;
  s.kind = kind;
  s.a = a;
  s.b = b;
  s.c = c;
  return s;
}
// Plans and choices the rows name (indices of the tables above).
constexpr int kPrompt = 0, kPortLate = 3, kAckLateThenLink = 4, kLinksAfter22s = 8, kPageHidden = 10;
constexpr int kNotAround = 3, kBlockRead = 1, kAsksAccept = 1, kYes = 0, kNo = 1, kOutOfStep = 1;
constexpr int kByteRead = 0, kLineRead = 2, kHalfSecond = 1, kTwoSeconds = 2, kForTheModule = 4, kNextCommandLate = 0;
constexpr int kLate1_2s = 0, kLost = 2, kAsksNothing = 0, kNoPin = 1;

// Each road, walked once against every check: it fails with the check's words on the driver
// that had the fault.
TEST(BTModuleWalkRows, RoadsThatOnceFailedKeepEveryCheck) {
  const struct {
    const char* name;
    Kind kind;
    std::vector<Step> steps;
  } rows[] = {
      {"a disconnect takes the device's line for the escape's answer, and a command at once undoes the escape",
       Kind::BT301,
       {step(Step::Connect, 0, kPrompt), step(Step::Sends), step(Step::Disconnect), step(Step::Address)}},
      {"a link made without its serial port: the module's word that the port opened reaches the caller's read",
       Kind::BT301,
       {step(Step::Connect, 0, kPortLate), step(Step::Write), step(Step::Read, kByteRead)}},
      {"a disconnect that ended no link drops the module's word of a late link, so its connect right after talks to that link",
       Kind::BT301,
       {step(Step::Connect, 0, kAckLateThenLink), step(Step::Wait, kForTheModule),
        step(Step::DisconnectConnect, 0, kPrompt)}},
      {"a caller's read with no link up takes the answer of the driver's listening again",
       Kind::BT301,
       {step(Step::Listen), step(Step::Connect, 0, kPrompt), step(Step::Late, kNextCommandLate),
        step(Step::HangUp), step(Step::Read, kLineRead, kTwoSeconds)}},
      {"a link made after the caller was told its connect failed (the state hid the page) reaches a caller's read",
       Kind::BT301,
       {step(Step::Connect, 0, kPageHidden), step(Step::Read, kBlockRead, kTwoSeconds)}},
      {"a connect refused after the caller was told it failed: the refusal reaches a caller's line read",
       Kind::BT301,
       {step(Step::Connect, kNotAround, kPageHidden), step(Step::Read, kLineRead, kTwoSeconds)}},
      {"the sleeve module's late link: the device's data over it reaches no caller's read",
       Kind::Universal,
       {step(Step::LateLink), step(Step::Read, kByteRead, kTwoSeconds)}},
      {"a dial accepted while the driver is out of step: the module gets the host's yes as the answer",
       Kind::BT301,
       {step(Step::Dial, kAsksAccept, kYes, kOutOfStep)}},
      {"a module whose state says busy links as the next command arrives: that command never goes out",
       Kind::BT301,
       {step(Step::Connect, 0, kBt301LinksAtCommand), step(Step::Address), step(Step::Address)}},
      {"connect, disconnect, connect, disconnect at once: no link is left up for the next command",
       Kind::BT301,
       {step(Step::Again), step(Step::Address)}},
      {"the idle switch-off cleared the stream under a read bringing the module back in step: the late link's "
       "announcement was lost, and the next state question went to that device as data",
       Kind::BT301,
       {step(Step::Connect, 0, kLinksAfter22s), step(Step::Wait), step(Step::Disconnect), step(Step::Read, kByteRead)}},
      {"a dial accepted whose link comes 1.2 s late: the next command never goes to the dialled device as data",
       Kind::BT301,
       {step(Step::Listen), step(Step::Late, kNextCommandLate, kLate1_2s), step(Step::Dial, kAsksAccept, kYes),
        step(Step::Address)}},
      {"two pages overlap: the first (given up, its page hidden from the state) links where the second waits for its "
       "late ACK, and the second's command goes to that link",
       Kind::BT301,
       {step(Step::Connect, 0, kPageHidden), step(Step::Wait), step(Step::Read, kByteRead, kHalfSecond),
        step(Step::Connect, 0, kAckLateThenLink), step(Step::Name)}},
      {"two pages overlap: the first's link (its serial port still closed) is announced where the second waits for "
       "its ACK, and the next command's bytes open that port and go to its device",
       Kind::BT301,
       {step(Step::Connect, 0, kBt301PortLateHidden), step(Step::Wait), step(Step::Read, kByteRead, kHalfSecond),
        step(Step::Connect, 0, kAckLateThenLink), step(Step::Name)}},
      {"a dial whose announcement follows a given-up connect's late refusal, unread: the refusal is not the dial's "
       "answer (the dial's handler took it for one and gave the dial up, and the link the module made was ended as "
       "late, its escape sent to a module in command mode, holding the next call)",
       Kind::BT301,
       {step(Step::Dial, kAsksAccept, kNo, kOutOfStep), step(Step::Connect, 1, kBt301LinksAfterGivingUp, kNoPin),
        step(Step::Dial, kAsksNothing, kYes, kOutOfStep), step(Step::HangUp), step(Step::Address)}},
      {"a dial refused, the refusal lost by the module: the driver's next command is no answer to the dial",
       Kind::BT301,
       {step(Step::Listen), step(Step::Late, kNextCommandLate, kLost), step(Step::Dial, kAsksAccept, kNo)}},
  };
  foundation::ScopedManualClock clock;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      Walk walk(row.kind, *clock);
      walk.begin();
      for (const Step& s : row.steps) walk.step(s);
      walk.end();
    } catch (const rc::detail::CaseResult& failed) {
      ADD_FAILURE() << failed.description;
    }
  }
}

class BT301Walk : public ::testing::TestWithParam<std::uint64_t> {};
class UniversalWalk : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(BT301Walk, EveryAnswerLinkAndByteIsTheModulesOwnOnEveryRoad) { walkModule(Kind::BT301, GetParam()); }
TEST_P(UniversalWalk, EveryAnswerLinkAndByteIsTheModulesOwnOnEveryRoad) { walkModule(Kind::Universal, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Seeds, BT301Walk,
                         ::testing::Values(std::uint64_t(172), std::uint64_t(1721), std::uint64_t(17202), std::uint64_t(17203)));
INSTANTIATE_TEST_SUITE_P(Seeds, UniversalWalk,
                         ::testing::Values(std::uint64_t(172), std::uint64_t(1721), std::uint64_t(17202), std::uint64_t(17203)));

}  // namespace
}  // namespace kestra::bt_walk
