#include "sdk/transport/bluetooth/BTConversation.h"

#include <string_view>
#include <utility>

#include "platform/foundation/Clock.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/bluetooth/btModule.h"

namespace kestra {

// ---- Turns -------------------------------------------------------------------------------------

BTConversation::Turn::Turn(Turn&& other) noexcept
    : conversation_(std::exchange(other.conversation_, nullptr)),
      use_(other.use_),
      floor_(std::exchange(other.floor_, false)),
      bringing_(other.bringing_),
      ending_(other.ending_) {}

BTConversation::Turn::~Turn() {
  if (conversation_) conversation_->endTurn(*this);
}

BTConversation::Turn BTConversation::begin(Use use) {
  if (use == Use::Data) return Turn(this, use, false);
  const auto me = std::this_thread::get_id();
  std::unique_lock l(mutex_);
  // A turn inside a turn of the same thread goes on; another waits for the floor, and for a
  // disconnect's work still under way (it empties the lists and clears and closes the stream:
  // never under a link made after it), and a command also for an announced dial to be answered
  // first.
  ++waiting_;
  changed_.wait(l, [&] {
    if (floorOwner_ == me) return true;
    if (floorDepth_ > 0 || disconnecting_) return false;
    return use == Use::Dial || !std::holds_alternative<Dialing>(phase_);
  });
  --waiting_;
  floorOwner_ = me;
  ++floorDepth_;
  return Turn(this, use, true);
}

void BTConversation::endTurn(const Turn& turn) {
  if (!turn.floor_) return;
  {
    std::lock_guard l(mutex_);
    if (--floorDepth_ == 0) {
      floorOwner_ = std::thread::id();
      // The turn read the answer it asked for.
      if (std::holds_alternative<Asking>(phase_)) phase_ = InStep{};
    }
  }
  changed_.notify_all();
}

bool BTConversation::beforeWrite(Turn& turn, foundation::Error* error) {
  // The dial's answers go to the dial as they are: any other command, a state question among
  // them, would end it. The module stays out of step until the dial is over.
  if (turn.bringing_ || turn.use_ == Use::Dial) return true;
  // Over a link the AT-command module passes every byte to the device: a command would reach it
  // as data (a dial's link may come up while a command waits for the floor, before its caller
  // has heard of that link). It fails here instead, before a byte goes out.
  if (turn.use_ == Use::Command && !turn.ending_ && linked() && module_._btCommandsShareTheLink())
    return btModule::moduleError(error, kErrorCommandFailed, "No answer: the module passes data to the linked device");
  {
    // Any other bytes end a dial on the module: its handler gives it up.
    std::lock_guard l(mutex_);
    if (const auto* dial = std::get_if<Dialing>(&phase_)) {
      if (dial->outOfStep)
        phase_ = OutOfStep{};
      else
        phase_ = InStep{};
    }
  }
  if (!linked()) module_._btLookAhead();
  if (!outOfStep()) return true;
  return bringBack(turn, error);
}

bool BTConversation::beforeRead(Turn& turn, foundation::Error* error) { return beforeWrite(turn, error); }

BTConversation::Turn BTConversation::escape(Turn& turn) {
  Turn ending(this, turn.use_, false);
  ending.ending_ = true;
  return ending;
}

bool BTConversation::bringBack(Turn& turn, foundation::Error* error) {
  // With the floor: once, whoever comes first; the others find the module in step. The
  // module stays out of step until it answered (`backInStep`).
  Turn floor = turn.floor_ ? Turn(this, turn.use_, false) : begin(Use::Command);
  floor.bringing_ = true;
  if (!outOfStep()) return true;
  if (module_._btBringInStep(floor, error)) return true;
  KXUNISDKGlobals::LOG("Bluetooth module: it did not come back in step; nothing goes out until it does");
  return false;
}

// ---- Lines -------------------------------------------------------------------------------------

BTConversation::Line BTConversation::lineKind(const std::string& line) {
  const auto startsWith = [&](std::string_view prefix) { return line.compare(0, prefix.size(), prefix) == 0; };
  const auto contains = [&](std::string_view part) { return line.find(part) != std::string::npos; };
  if (startsWith("+LINK_LOST=") || startsWith("+DISCONNECTED=")) return Line::LinkLoss;
  if (contains("+SPP_CONNECTED")) return Line::SerialUp;
  if (contains("+CONNECTED")) return Line::LinkMade;
  if (startsWith("+CONNECTING=") || startsWith("+PINCODE") || line == "+ACCEPT?") return Line::Dial;
  if (startsWith("+CONNECT") &&
      (contains("ERROR") || contains("TIMEOUT") || contains("REJECTED") || contains("FAILED")))
    return Line::ConnectFailed;
  if (startsWith("STATE")) return Line::State;
  if (line == "OK") return Line::Ok;
  return Line::Other;
}

bool BTConversation::late(Line kind) {
  // Over a link every line is the device's; a connect's or a dial's own answer is theirs.
  if (std::holds_alternative<Linked>(phase_) || std::holds_alternative<Dialing>(phase_)) return false;
  if (const auto* asking = std::get_if<Asking>(&phase_); asking && asking->link) return false;
  switch (kind) {
    case Line::LinkMade:
    case Line::SerialUp:
      // The module passes data from here: a state question asked after it went to the device.
      lateLink_ = true;
      owedStates_ = 0;
      phase_ = OutOfStep{};
      return true;
    case Line::ConnectFailed:
      phase_ = OutOfStep{};
      return true;
    case Line::Other:
    case Line::State:
    case Line::Ok:
    case Line::LinkLoss:
    case Line::Dial:
      return false;
  }
  return false;
}

BTConversation::Line BTConversation::heard(Turn& turn, const std::string& line, bool* modules) {
  const Line kind = lineKind(line);
  std::lock_guard l(mutex_);
  if (modules) *modules = false;
  if (std::holds_alternative<Linked>(phase_)) return kind;
  if (auto* dial = std::get_if<Dialing>(&phase_); dial && !dial->announced) {
    if (kind == Line::Dial && line.compare(0, 12, "+CONNECTING=") == 0) {
      dial->announced = true;
    } else if (kind == Line::LinkMade || kind == Line::SerialUp || kind == Line::ConnectFailed) {
      // Before the dial's announcement: the verdict of a connect that gave up, late. The module
      // stays out of step after the dial (a link it made is ended first).
      if (kind != Line::ConnectFailed) lateLink_ = true;
      dial->outOfStep = true;
      if (awaiting(Await::Connect).pending > 0) --awaiting(Await::Connect).pending;
      return kind;
    }
  }
  switch (kind) {
    case Line::State:
      if (owedStates_ > 0) --owedStates_;
      break;
    case Line::LinkMade:
    case Line::SerialUp:
    case Line::ConnectFailed:
      // The verdict of a connect that gave up (a link made is ended as late).
      if (late(kind) && awaiting(Await::Connect).pending > 0) --awaiting(Await::Connect).pending;
      break;
    case Line::LinkLoss:
      lateLink_ = false;
      break;
    case Line::Other:
    case Line::Ok:
    case Line::Dial:
      break;
  }
  if (modules) *modules = turn.use_ != Use::Data && !std::holds_alternative<OutOfStep>(phase_);
  return kind;
}

void BTConversation::heardAhead(Line kind) {
  std::lock_guard l(mutex_);
  late(kind);
}

// ---- Transitions -------------------------------------------------------------------------------

void BTConversation::asked(Turn&, bool link) {
  std::lock_guard l(mutex_);
  if (std::holds_alternative<InStep>(phase_) || std::holds_alternative<Asking>(phase_)) phase_ = Asking{link};
}

void BTConversation::answerMissed(Turn&) {
  std::lock_guard l(mutex_);
  // A command written while a link is up went to the device as data: the module owes it
  // nothing.
  if (std::holds_alternative<InStep>(phase_) || std::holds_alternative<Asking>(phase_)) phase_ = OutOfStep{};
}

void BTConversation::connectGivenUp(Turn&) {
  std::lock_guard l(mutex_);
  ++awaiting(Await::Connect).pending;
  if (!std::holds_alternative<Linked>(phase_) && !std::holds_alternative<Dialing>(phase_)) phase_ = OutOfStep{};
}

void BTConversation::awaitAsked(Turn&, Await what, const std::string& address) {
  std::lock_guard l(mutex_);
  auto& a = awaiting(what);
  a.under = true;
  a.verdict.reset();
  a.address = address;
}

void BTConversation::awaitDropped(Turn&, Await what) {
  std::lock_guard l(mutex_);
  awaiting(what).under = false;
}

bool BTConversation::heardVerdict(Await what, bool ok) {
  bool answer = false;
  {
    std::lock_guard l(mutex_);
    auto& a = awaiting(what);
    if (a.pending > 0) {
      --a.pending;
    } else if (a.under && !a.verdict) {
      a.verdict = ok;
      answer = true;
    }
    if (what == Await::Connect && ok) {
      if (answer) {
        phase_ = Linked{a.address};
        lateLink_ = false;
      } else if (!std::holds_alternative<Linked>(phase_)) {
        // A link nobody waits for: ended before anything else goes out.
        lateLink_ = true;
        phase_ = OutOfStep{};
      }
    }
  }
  changed_.notify_all();
  return answer;
}

std::optional<bool> BTConversation::awaitVerdict(Turn&, Await what, foundation::Duration timeout) {
  std::unique_lock l(mutex_);
  auto& a = awaiting(what);
  foundation::Clock::current().waitFor(l, changed_, timeout, [&] { return a.verdict.has_value(); });
  a.under = false;
  if (const auto verdict = std::exchange(a.verdict, std::nullopt)) return verdict;
  // Given up: the module still owes this question's verdict, which will be late.
  ++a.pending;
  return std::nullopt;
}

void BTConversation::stateAsked() {
  std::lock_guard l(mutex_);
  ++owedStates_;
}

void BTConversation::stateHeard() {
  std::lock_guard l(mutex_);
  if (owedStates_ > 0) --owedStates_;
}

void BTConversation::backInStep() {
  std::lock_guard l(mutex_);
  if (auto* dial = std::get_if<Dialing>(&phase_)) dial->outOfStep = false;
  if (std::holds_alternative<OutOfStep>(phase_) || std::holds_alternative<Asking>(phase_)) phase_ = InStep{};
}

void BTConversation::lateLinkEnded() {
  std::lock_guard l(mutex_);
  lateLink_ = false;
}

void BTConversation::linkUp(const std::string& address) {
  {
    std::lock_guard l(mutex_);
    phase_ = Linked{address};
    owedStates_ = 0;
    awaiting(Await::Connect).pending = 0;
    lateLink_ = false;
  }
  changed_.notify_all();
}

bool BTConversation::linkEnded() {
  bool was;
  {
    std::lock_guard l(mutex_);
    was = std::holds_alternative<Linked>(phase_);
    if (was) phase_ = InStep{};
  }
  changed_.notify_all();
  return was;
}

bool BTConversation::linkLost() {
  bool lost;
  {
    std::lock_guard l(mutex_);
    const bool was = std::holds_alternative<Linked>(phase_);
    lost = was && !disconnecting_;
    if (was) phase_ = InStep{};
  }
  changed_.notify_all();
  return lost;
}

bool BTConversation::dialAnnounced(const std::string& address) {
  std::lock_guard l(mutex_);
  if (std::holds_alternative<Dialing>(phase_) || std::holds_alternative<Linked>(phase_)) return false;
  phase_ = Dialing{address, std::holds_alternative<OutOfStep>(phase_)};
  return true;
}

void BTConversation::dialEnded() {
  {
    std::lock_guard l(mutex_);
    if (const auto* dial = std::get_if<Dialing>(&phase_)) {
      if (dial->outOfStep)
        phase_ = OutOfStep{};
      else
        phase_ = InStep{};
    }
  }
  changed_.notify_all();
}

void BTConversation::powered() {
  {
    std::lock_guard l(mutex_);
    phase_ = InStep{};
    owedStates_ = 0;
    for (auto& a : awaits_) a = Awaiting{};
    lateLink_ = false;
  }
  changed_.notify_all();
}

void BTConversation::setListening(bool on) {
  std::lock_guard l(mutex_);
  listening_ = on;
}

bool BTConversation::disconnectStarted() {
  std::lock_guard l(mutex_);
  if (disconnecting_) return false;
  disconnecting_ = true;
  return true;
}

void BTConversation::disconnectFinished() {
  {
    std::lock_guard l(mutex_);
    disconnecting_ = false;
  }
  changed_.notify_all();
}

void BTConversation::waitDisconnectFinished() {
  std::unique_lock l(mutex_);
  changed_.wait(l, [this] { return !disconnecting_; });
}

// ---- Looks -------------------------------------------------------------------------------------

BTConversation::Phase BTConversation::phase() const {
  std::lock_guard l(mutex_);
  return phase_;
}

bool BTConversation::outOfStep() const {
  std::lock_guard l(mutex_);
  const auto* dial = std::get_if<Dialing>(&phase_);
  return std::holds_alternative<OutOfStep>(phase_) || (dial && dial->outOfStep);
}

bool BTConversation::linked() const {
  std::lock_guard l(mutex_);
  return std::holds_alternative<Linked>(phase_);
}

bool BTConversation::dialing() const {
  std::lock_guard l(mutex_);
  return std::holds_alternative<Dialing>(phase_);
}

bool BTConversation::listening() const {
  std::lock_guard l(mutex_);
  return listening_;
}

bool BTConversation::disconnecting() const {
  std::lock_guard l(mutex_);
  return disconnecting_;
}

bool BTConversation::lateLink() const {
  std::lock_guard l(mutex_);
  return lateLink_;
}

int BTConversation::waiting() const {
  std::lock_guard l(mutex_);
  return waiting_;
}

int BTConversation::owedStates() const {
  std::lock_guard l(mutex_);
  return owedStates_;
}

int BTConversation::pending(Await what) const {
  std::lock_guard l(mutex_);
  return awaiting(what).pending;
}

bool BTConversation::dialAnswering() const {
  std::lock_guard l(mutex_);
  const auto* dial = std::get_if<Dialing>(&phase_);
  return dial && dial->announced;
}

std::optional<std::string> BTConversation::dialAddress() const {
  std::lock_guard l(mutex_);
  if (const auto* dial = std::get_if<Dialing>(&phase_)) return dial->address;
  return std::nullopt;
}

}  // namespace kestra
