/*
 * Simulates the module against a clock the caller supplies: calls pass the current time, and what
 * the module does later is stored as timed actions that takeDue runs in order. A command line is
 * recorded by takeLine and takes effect in answer, when its reply falls due, not when its bytes
 * arrive. Connects become a page that pageEnds finishes as a link or a refusal; dials go step by
 * step through dialStep and dialAnswer. Pending actions can't be withdrawn singly, so they carry
 * the counters era_, pageEra_ or escapeEra_ and do nothing once theirs has moved on.
 */
#include "testing/devices/bluetooth/StrictBT301.h"

#include <algorithm>
#include <cstdlib>

namespace devices {

// Named apart from the other simulators' helpers: the folder's files share unity batches.
namespace {
const std::string kCrLf = "\r\n";
bool opensWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
std::string textAfter(const std::string& s, char c) {
  const size_t at = s.find(c);
  return at == std::string::npos ? std::string() : s.substr(at + 1);
}
bool wellFormed(const std::string& address) {
  return address.size() == 12 && address.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}
}  // namespace

// ---- Time ---------------------------------------------------------------------------------------

void StrictBT301::schedule(Time at, std::function<std::string()> run) {
  // The running number breaks ties, so actions due at the same time run in the order they were
  // scheduled.
  actions_.push_back(Action{at, ++order_, std::move(run)});
}

std::string StrictBT301::takeDue(Time now) {
  std::string out;
  for (;;) {
    // Searched afresh on each turn, because an action may schedule another that is already due,
    // such as a page that ends without delay after its "ACK".
    auto next = std::min_element(actions_.begin(), actions_.end(), [](const Action& a, const Action& b) {
      return a.at != b.at ? a.at < b.at : a.order < b.order;
    });
    if (next == actions_.end() || next->at > now) return out;
    // Taken out of the list before it runs: run may add to actions_, which would invalidate the
    // iterator.
    Action action = std::move(*next);
    actions_.erase(next);
    out += action.run();
  }
}

// Actions voided by a counter still count here, so takeDue at the returned time may give an empty
// string.
std::optional<StrictBT301::Time> StrictBT301::nextDue() const {
  std::optional<Time> next;
  for (const auto& a : actions_)
    if (!next || a.at < *next) next = a.at;
  return next;
}

// ---- Power --------------------------------------------------------------------------------------

std::string StrictBT301::powerOn(Time now) {
  // What was due before the power cycle is collected first, since powerOff clears the actions.
  std::string out = takeDue(now);
  if (powered_) powerOff(now);
  powered_ = true;
  return out + "OK" + kCrLf;
}

void StrictBT301::powerOff(Time) {
  // Comes first so that the open link gets its downSeq; afterwards currentLink_ no longer points
  // to it.
  linkDown();
  powered_ = false;
  listening_ = false;
  paging_.reset();
  inquiring_ = false;
  dial_.reset();
  line_.clear();
  plusses_ = 0;
  lastByte_.reset();
  answersFree_.reset();
  ++era_;
  actions_.clear();
}

// ---- Bytes from the host ------------------------------------------------------------------------

std::string StrictBT301::receive(const std::string& bytes, Time now) {
  // Bytes that come at the moment something falls due came first: a host can never see, at
  // the very moment it writes, what the module does at that moment.
  std::string out;
  if (!powered_) return takeDue(now);
  if (portLate_ && !bytes.empty()) {
    // The serial port opens as the host writes: these bytes are the device's.
    portLate_ = false;
    // Set before the loop below, so that it sends these bytes through dataByte and not into line_.
    dataMode_ = true;
    out += "+SPP_CONNECTED=" + links_[size_t(currentLink_)].address + kCrLf;
  }
  // A state question doesn't end such a page, so the host can poll while it lasts, and a
  // half-received line is not cut in two. linkUp turns data mode on, so the bytes that triggered
  // it go to the device.
  if (!dataMode_ && line_.empty() && paging_ && !paging_->awaitingPin && paging_->plan.way == Outcome::LinkAtCommand &&
      !opensWith(bytes, "AT+GETSTATE") && find(paging_->address)) {
    // The page ends as these bytes arrive: the link is up before they are read as a command.
    const Page p = *paging_;
    paging_.reset();
    // Voids an end that may still be scheduled for this page.
    ++pageEra_;
    out += linkUp(p.address, false, p.command);
  }
  std::string data;
  // takeLine and dataByte only schedule, so the mode can't change inside this loop; replies due
  // now come out in takeDue after it.
  for (char c : bytes) {
    if (dataMode_) {
      dataByte(c, now, data);
      continue;
    }
    // Command bytes count for the guard too: an escape sent right after a command has no quiet
    // before it.
    lastByte_ = now;
    line_.push_back(c);
    if (line_.size() >= 2 && line_.compare(line_.size() - 2, 2, kCrLf) == 0) {
      const std::string line = line_.substr(0, line_.size() - 2);
      line_.clear();
      takeLine(line, now);
    }
  }
  // Called once after the loop, so a write makes at most one record.
  sendToRemote(data);
  return out + takeDue(now);
}

// Finds the escape: quiet for kGuard, three plus signs, quiet again. The signs are withheld while
// they may still be an escape. After quiet, "+x" holds the "+", then delivers both bytes; "++++"
// in one write gives up at the fourth sign and delivers all four. In "a+b" the "+" has no quiet
// before it and is data at once.
void StrictBT301::dataByte(char c, Time now, std::string& data) {
  if (plusses_ > 0) {
    if (c == '+' && plusses_ < 3) {
      lastByte_ = now;
      if (++plusses_ == 3) {
        // The escape holds once no byte follows it within the guard.
        const uint64_t escape = ++escapeEra_;
        schedule(now + kGuard, [this, escape, era = era_]() -> std::string {
          // A later byte, a lost link or a power cycle since the third sign makes this timer do
          // nothing.
          if (escape != escapeEra_ || era != era_ || !dataMode_ || plusses_ != 3) return {};
          const std::string address = links_[size_t(currentLink_)].address;
          linkDown();
          return "+DISCONNECTED=" + address + kCrLf;
        });
      }
      return;
    }
    // Not an escape after all: its "+" bytes were data.
    data.append(size_t(plusses_), '+');
    plusses_ = 0;
    ++escapeEra_;
  }
  // Compared before lastByte_ is overwritten; the first byte after a power-off counts as quiet.
  const bool quietBefore = !lastByte_ || now - *lastByte_ >= kGuard;
  lastByte_ = now;
  if (c == '+' && quietBefore) {
    plusses_ = 1;
    return;
  }
  data.push_back(c);
}

void StrictBT301::sendToRemote(std::string& bytes) {
  if (bytes.empty() || currentLink_ < 0) return;
  toRemote_.push_back(ToRemote{mark(), currentLink_, bytes});
  bytes.clear();
}

void StrictBT301::takeLine(const std::string& line, Time now) {
  Command c;
  c.seq = mark();
  c.index = int(commands_.size());
  c.line = line;
  c.at = now;
  Duration delay{};
  bool lost = false;
  if (opensWith(line, "AT+CONMASTER=") && connectPlan_) {
    // The plan is used up by this connect and filed under the command's index, where command finds
    // it when the answer falls due.
    plans_.push_back({c.index, *connectPlan_});
    lost = connectPlan_->ackLost;
    delay = connectPlan_->ack;
    connectPlan_.reset();
  }
  // Checked after the connect plan, so late_ overrides the plan's delay and loss. A late_ without
  // a delay means the command is lost.
  if (late_ && (!late_->stateQuestionOnly || line == "AT+GETSTATE")) {
    lost = !late_->delay;
    delay = late_->delay.value_or(Duration{});
    if (--late_->count <= 0) late_.reset();
  }
  c.lost = lost;
  commands_.push_back(c);
  // A lost command stays on record but has no effect and doesn't delay later answers.
  if (lost) return;
  // Answers go out in the order of their commands.
  const Time at = std::max(now, answersFree_.value_or(now)) + delay;
  answersFree_ = at;
  // Carries the index, which stays right as commands_ grows, and the due time, so follow-up timers
  // don't depend on when the host reads. An answer due at 100 ms with an outcome 300 later ends
  // the page at 400, even if takeDue first runs at 500.
  schedule(at, [this, index = c.index, at, era = era_]() -> std::string {
    if (era != era_) return {};
    return answer(index, at);
  });
}

std::string StrictBT301::answer(int index, Time now) {
  Command& c = commands_[size_t(index)];
  std::string out = dial_ ? dialAnswer(c, now) : command(c, now);
  c.answered = true;
  c.answeredAt = now;
  c.answer = out;
  return out;
}

// ---- Commands -----------------------------------------------------------------------------------

int StrictBT301::stateNow() const {
  // The order of the tests is the precedence: a module that listens while paging reports 4, or 6
  // when the plan hides the page.
  if (paging_ && !paging_->plan.pageHidden) return 4;
  if (currentLink_ >= 0) return 3;
  if (inquiring_) return 1;
  if (listening_) return 6;
  return 0;
}

std::string StrictBT301::command(Command& c, Time now) {
  const std::string& line = c.line;
  if (line == "AT+GETADDR") return "ADDR=" + localAddress + kCrLf + "OK" + kCrLf;
  if (line == "AT+GETSTATE") return "STATE=" + std::to_string(stateNow()) + kCrLf + "OK" + kCrLf;
  if (line == "AT+GETVER") return "VER=BT301 2.10" + kCrLf;
  if (opensWith(line, "AT+WRIOCAP=") || opensWith(line, "AT+WRIAPMODE=") || opensWith(line, "AT+WRSPPMODE=") ||
      opensWith(line, "AT+WRSEC=") || opensWith(line, "AT+WRNAME=") || opensWith(line, "AT+WRCOD="))
    return "OK" + kCrLf;
  if (opensWith(line, "AT+INQUIRY=")) {
    if (paging_ || inquiring_) return "ERROR" + kCrLf;
    // The cast turns a negative number into a huge one, which min cuts down to the number of
    // devices.
    const size_t count = std::min(size_t(std::atoi(line.c_str() + 11)), remotes.size());
    const std::string rest = textAfter(line, ',');
    // The length is read as hexadecimal, so "AT+INQUIRY=2,A" lasts ten units.
    const long units = std::strtol(rest.c_str(), nullptr, 16);
    const Duration length = kInquiryUnit * std::max(0L, units);
    inquiring_ = true;
    for (size_t i = 0; i < count; ++i) {
      const Remote r = remotes[i];
      // Dividing by count + 1 places the finds inside the inquiry: two devices in nine seconds
      // come at three and six, and "OK" at nine. With length zero they share one time and the
      // scheduling order keeps "OK" last.
      schedule(now + length * long(i + 1) / long(count + 1), [this, r, index = c.index, era = era_]() -> std::string {
        if (era != era_) return {};
        reports_.push_back(Report{index, r.address, ""});
        return r.address + "," + r.cod + kCrLf;
      });
    }
    schedule(now + length, [this, era = era_]() -> std::string {
      if (era != era_) return {};
      inquiring_ = false;
      return "OK" + kCrLf;
    });
    return "ACK" + kCrLf;
  }
  if (opensWith(line, "AT+REMOTENAME=")) {
    if (paging_) return "ERROR" + kCrLf;
    const Remote* r = find(textAfter(line, '='));
    if (!r || r->name.empty()) return "ACK" + kCrLf + "ERROR" + kCrLf;
    reports_.push_back(Report{c.index, r->address, r->name});
    return "ACK" + kCrLf + "+RNAME=" + r->name + kCrLf + "OK" + kCrLf;
  }
  if (opensWith(line, "AT+CONMASTER=1,")) {
    const std::string address = textAfter(line, ',');
    // One link at a time: a connect taken while a link is up (its answer due after an earlier
    // page linked) is refused, as it is while paging.
    if (!wellFormed(address) || paging_ || inquiring_ || currentLink_ >= 0) return "ERROR" + kCrLf;
    ConnectPlan plan;
    for (const auto& [index, p] : plans_)
      if (index == c.index) plan = p;
    paging_ = Page{address, plan, c.index, false};
    // Must come before pageEnds, which copies the counter into its action.
    ++pageEra_;
    const Remote* r = find(address);
    if (r && r->pairing == Pairing::Pin) {
      // No end is scheduled yet: the outcome delay starts when RESPIN is answered, and until then
      // the page stays open.
      paging_->awaitingPin = true;
      return "ACK" + kCrLf + "+PINCODE" + kCrLf;
    }
    pageEnds(now + plan.outcome, plan.way);
    return "ACK" + kCrLf;
  }
  if (opensWith(line, "AT+RESPIN=") && paging_ && paging_->awaitingPin) {
    paging_->awaitingPin = false;
    const Remote* r = find(paging_->address);
    const bool right = r && textAfter(line, '=') == r->pin;
    pageEnds(now + paging_->plan.outcome, right ? paging_->plan.way : Outcome::Refuse);
    return "OK" + kCrLf;
  }
  if (opensWith(line, "AT+CONSLAVE=1,")) {
    if (paging_) return "ERROR" + kCrLf;
    listening_ = true;
    return "ACK" + kCrLf;
  }
  if (line == "AT+CONCANCEL") {
    listening_ = false;
    if (paging_) {
      paging_.reset();
      // The cancelled page's end is still in actions_; without the new number it could finish a
      // later connect.
      ++pageEra_;
    }
    return "OK" + kCrLf;
  }
  return "ERROR" + kCrLf;
}

void StrictBT301::pageEnds(Time at, Outcome way) {
  // These pages get no timer: Never stays until CONCANCEL or power-off, and LinkAtCommand is ended
  // by receive.
  if (way == Outcome::Never || way == Outcome::LinkAtCommand) return;
  schedule(at, [this, way, era = era_, page = pageEra_]() -> std::string {
    if (era != era_ || page != pageEra_ || !paging_) return {};
    const Page p = *paging_;
    paging_.reset();
    // The device is looked up when the page ends, so an address not in remotes fails even if the
    // plan says link.
    if ((way == Outcome::Link || way == Outcome::LinkPortLate) && find(p.address))
      return linkUp(p.address, false, p.command, way == Outcome::LinkPortLate);
    return "+CONNECT_FAILED" + kCrLf;
  });
}

std::string StrictBT301::linkUp(const std::string& address, bool incoming, int command, bool portLate) {
  Link l;
  // The id is the link's position in links_, which is how currentLink_ is used as an index.
  l.id = int(links_.size());
  l.address = address;
  l.incoming = incoming;
  l.command = command;
  l.upSeq = mark();
  links_.push_back(l);
  currentLink_ = l.id;
  // Ties the link to the connect that made it; a dial passes -1 because no command did.
  if (command >= 0) commands_[size_t(command)].link = l.id;
  dataMode_ = !portLate;
  portLate_ = portLate;
  listening_ = false;
  plusses_ = 0;
  std::string out = "+CONNECTED=" + address + kCrLf;
  if (!incoming && !portLate) out += "+SPP_CONNECTED=" + address + kCrLf;
  return out;
}

// May be called without a link. Callers that report the address read it beforehand, as
// currentLink_ is -1 afterwards.
void StrictBT301::linkDown() {
  if (currentLink_ >= 0) links_[size_t(currentLink_)].downSeq = mark();
  currentLink_ = -1;
  dataMode_ = false;
  portLate_ = false;
  plusses_ = 0;
  // Voids an escape timer still running, which could otherwise end the next link.
  ++escapeEra_;
}

std::optional<StrictBT301::Link> StrictBT301::link() const {
  if (currentLink_ < 0) return std::nullopt;
  return links_[size_t(currentLink_)];
}

const StrictBT301::Remote* StrictBT301::find(const std::string& address) const {
  auto it = std::find_if(remotes.begin(), remotes.end(), [&](const Remote& r) { return r.address == address; });
  return it == remotes.end() ? nullptr : &*it;
}

// ---- The world around ---------------------------------------------------------------------------

std::string StrictBT301::remoteSends(const std::string& bytes, Time now) {
  // Due actions run first, so an escape that completes by now ends data mode and these bytes are
  // dropped.
  std::string out = takeDue(now);
  return dataMode_ ? out + bytes : out;
}

std::string StrictBT301::remoteHangsUp(Time now) {
  std::string out = takeDue(now);
  if (currentLink_ < 0) return out;
  const std::string address = links_[size_t(currentLink_)].address;
  linkDown();
  return out + "+DISCONNECTED=" + address + kCrLf;
}

std::string StrictBT301::linkLost(Time now) {
  std::string out = takeDue(now);
  if (currentLink_ < 0) return out;
  const std::string address = links_[size_t(currentLink_)].address;
  linkDown();
  return out + "+LINK_LOST=" + address + kCrLf;
}

std::string StrictBT301::dialIn(const Dial& dial, Time now) {
  std::string out = takeDue(now);
  // A module still at a command (its answer not yet out) takes no dial.
  const bool busy = std::any_of(commands_.begin(), commands_.end(), [](const Command& c) { return !c.lost && !c.answered; });
  if (!powered_ || !listening_ || dataMode_ || paging_ || inquiring_ || dial_ || busy) return out;
  dial_ = dial;
  dialPinGiven_ = dialAccepted_ = false;
  return out + "+CONNECTING=" + dial.address + kCrLf + dialStep();
}

std::string StrictBT301::dialStep() {
  const Dial dial = *dial_;
  if (dial.asksPin && !dialPinGiven_) {
    // Recorded without an answer; dialAnswer fills in the line that follows.
    questions_.push_back(Question{mark(), dial.address, "+PINCODE", std::nullopt});
    return "+PINCODE" + kCrLf;
  }
  if (dial.asksAccept && !dialAccepted_) {
    questions_.push_back(Question{mark(), dial.address, "+ACCEPT?", std::nullopt});
    return "+ACCEPT?" + kCrLf;
  }
  dial_.reset();
  return linkUp(dial.address, true, -1);
}

std::string StrictBT301::dialAnswer(Command& c, Time now) {
  // Whatever line comes next is noted, even one that answers nothing and makes the module give up
  // the dial.
  if (!questions_.empty() && !questions_.back().answeredBy) questions_.back().answeredBy = c.line;
  const std::string& line = c.line;
  if (opensWith(line, "AT+RESPIN=")) {
    if (textAfter(line, '=') != dial_->pin) {
      dial_.reset();
      listening_ = false;
      return "+CONNECT_FAILED" + kCrLf;
    }
    dialPinGiven_ = true;
    return "OK" + kCrLf + dialStep();
  }
  if (line == "AT+RESCON=1") {
    dialAccepted_ = true;
    return dialStep();
  }
  if (line == "AT+RESCON=0") {
    dial_.reset();
    listening_ = false;
    return {};
  }
  // Anything else: the module gives the dial up and takes the command.
  dial_.reset();
  // Cleared before command runs, so that an "AT+CONSLAVE=1," line can start listening again.
  listening_ = false;
  return command(c, now);
}

}  // namespace devices
