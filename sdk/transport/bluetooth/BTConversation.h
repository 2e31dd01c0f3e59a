#pragma once
// BTConversation: where a Bluetooth module driver stands in its conversation with its module,
// one object per module driver (btModule holds it; both module kinds use it: the AT-command
// module's lines and the sleeve module's events pass it alike). It is the only place that
// state lives, and its transitions below are the only ways to change it.
//
// The phase (one at a time):
//   InStep     command mode, nothing owed: the module's next answer is the next command's.
//   Asking     a command went out and its answer is being read (a connect's answer may be a
//              link).
//   OutOfStep  the module owes answers that nobody reads (an answer missed its wait, a connect
//              gave up): its next lines answer earlier commands, so it must be brought back
//              in step before a command goes out or a caller reads.
//   Linked     a link the caller was told of is up: what the module passes is the device's.
//   Dialing    a device dials in; the dial's handler answers it.
// Beside the phase: state questions whose answers are owed, connects given up whose outcome
// the module still owes (it may still make the link), a link the module announced that nobody
// asked for (a late connect answer: ended before anything else goes out), whether listening is
// on, and whether a disconnect is finishing on a worker.
//
// A connect's answer ("+CONNECTED", "+SPP_CONNECTED", "+CONNECT_FAILED") is only ever the
// answer of the connect or the dial being answered: heard at any other time, read or still
// held, it is a late answer and the module is out of step.
//
// The sleeve's own module tells a connect's or an inquiry's verdict by an event that names
// neither: each is the verdict of the oldest such question the module still owes (it answers
// in order). A question given up (its wait ran out) is still owed, so the next verdict is its
// own, never the next question's; a link such a late verdict made is a late link, ended before
// anything else goes out, and its data never reaches a caller.
//
// Turns. Every public call of a module driver that reaches the module takes a `Turn` first
// (`begin`), and every hook that reaches the module asks for one: a call that has none does
// not build. A command or a dial has the floor: one conversation at a time, since the module
// answers in order (the floor is the thread's own, so a turn may begin another inside it). A
// caller's data (reads and writes over a link) needs no floor. Before bytes go out
// (`beforeWrite`) or a caller reads (`beforeRead`), a module out of step is brought back in
// step by its module kind's own way (btModule's `_btBringInStep` hook), once, with the floor;
// not a dial's answers, which go to the dial as they are.
//
// Threads: any. Transitions take the object's lock for an instant; `begin` may wait for the
// floor (each holder's work is itself bounded by its waits on the module).

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

namespace kestra {

class btModule;

class BTConversation {
 public:
  struct InStep {};
  struct Asking {
    bool link = false;  // a connect: its answer may be a link
  };
  struct OutOfStep {};
  struct Linked {
    std::string address;
  };
  struct Dialing {
    std::string address;
    bool outOfStep = false;  // the module was out of step when the dial came
    // Its announcement ("+CONNECTING=") was read. The module answers in order: the lines held
    // before it answer earlier commands (a given-up connect's verdict, say), never the dial.
    bool announced = false;
  };
  using Phase = std::variant<InStep, Asking, OutOfStep, Linked, Dialing>;

  enum class Use {
    Command,  // the driver's own questions and their answers (the floor)
    Dial,     // the answers to a device dialling in (the floor)
    Data,     // a caller's bytes, both ways (no floor)
  };

  // Proof that its holder passed the conversation; moves, never copies. Ends the floor it
  // holds when it goes.
  class Turn {
   public:
    Turn(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    Use use() const { return use_; }
    // Whether this turn is bringing the module back in step (its own writes go straight out).
    bool bringing() const { return bringing_; }
    // Whether this turn ends a link with the module kind's escape (`escape`).
    bool ending() const { return ending_; }

   private:
    friend class BTConversation;
    Turn(BTConversation* conversation, Use use, bool floor) : conversation_(conversation), use_(use), floor_(floor) {}
    BTConversation* conversation_;
    Use use_;
    bool floor_;
    bool bringing_ = false;
    bool ending_ = false;
  };

  // The conversation of `module`, which holds it.
  explicit BTConversation(btModule& module) : module_(module) {}
  BTConversation(const BTConversation&) = delete;
  BTConversation& operator=(const BTConversation&) = delete;

  // ---- Turns -------------------------------------------------------------------------------
  [[nodiscard]] Turn begin(Use use);
  // Before bytes of `turn` go to the module, and before a caller reads: a module out of step
  // is brought back first. False, with the error, when it could not be: nothing may go out or
  // be read then, since the module's next answer is not the next command's.
  [[nodiscard]] bool beforeWrite(Turn& turn, foundation::Error* error);
  [[nodiscard]] bool beforeRead(Turn& turn, foundation::Error* error);
  // The bytes that end the link within `turn` (the AT-command module's escape): the one use of
  // the module's own words that goes out while a link is up. Any other command of a module kind
  // whose commands share the link's path (`_btCommandsShareTheLink`) is refused then, before a
  // byte of it goes out: it would reach the device as data.
  [[nodiscard]] Turn escape(Turn& turn);

  // ---- Lines ---------------------------------------------------------------------------------
  // What a line of the AT-command module is, by its text alone.
  enum class Line {
    Other,
    State,          // "STATE=n", the answer to the state question
    Ok,             // "OK"
    LinkMade,       // "+CONNECTED..."
    SerialUp,       // "+SPP_CONNECTED..."
    ConnectFailed,  // "+CONNECT..." with a failure word
    LinkLoss,       // "+LINK_LOST=", "+DISCONNECTED="
    Dial,           // "+CONNECTING=", "+PINCODE", "+ACCEPT?": a dial's, never a command's answer
  };
  static Line lineKind(const std::string& line);
  // A line taken from the module's bytes within `turn` (every line read passes here): what it
  // tells the conversation. Its kind; `modules` tells whether the line is the module's own
  // words, which a log may hold: only the driver's reads of a module in step or of a dial are.
  // A caller's read, a line over a link and one read while the module is out of step may be a
  // device's data (a late link passes it), which no log holds.
  Line heard(Turn& turn, const std::string& line, bool* modules = nullptr);
  // Whether bytes written within `turn` may be logged: the driver's own words, not a caller's.
  static bool writesLoggable(const Turn& turn) { return turn.use() != Use::Data; }

  // ---- Transitions -----------------------------------------------------------------------
  // A command went out; its answer is read now (a command over a link is the device's data).
  // `link`: a connect the module acknowledged, whose answer may be a link from here. Until its
  // acknowledgement a connect is asked as any command: the module answers in order, so a link
  // announced before the acknowledgement is an earlier page's (late: ended before anything else
  // goes out), never this connect's.
  void asked(Turn& turn, bool link = false);
  // A line of the answer did not come in time: the rest may still come.
  void answerMissed(Turn& turn);
  // A connect gave up after the module took it: the module may still link.
  void connectGivenUp(Turn& turn);

  // ---- Verdicts told by events (the sleeve's own module) --------------------------------
  enum class Await { Connect, Inquiry };
  // A question whose verdict comes as an event goes out now (a connect to `address`); before
  // it is sent, since its verdict may come before its command returns.
  void awaitAsked(Turn& turn, Await what, const std::string& address = {});
  // Its command was not taken: no verdict is owed.
  void awaitDropped(Turn& turn, Await what);
  // A verdict event: true when it is the verdict of the question under way (a connect's link is
  // up then: Linked), false when it is a late one (a link it made is a late link, and the
  // module out of step until it is ended).
  bool heardVerdict(Await what, bool ok);
  // Waits at most `timeout` for the verdict of the question under way: none, and the question
  // is given up (the module still owes its verdict).
  std::optional<bool> awaitVerdict(Turn& turn, Await what, foundation::Duration timeout);
  // A late connect answer the module kind found among the lines held unread.
  void heardAhead(Line kind);
  // A state question went out / its answer ("STATE=") was read.
  void stateAsked();
  void stateHeard();
  // The module is back in step (its state's answer read whole, nothing unasked after it).
  void backInStep();
  // The late link was ended (or the module did not take the escape: nothing more to do).
  void lateLinkEnded();
  // A link the caller is told of is up; it ended (the module back in command mode).
  void linkUp(const std::string& address);
  // True when a link was up.
  bool linkEnded();
  // The module reports that the link ended (its loss text): true when a link was up and no
  // disconnect is ending it, a loss. The end a disconnect's escape (or a switch-off's) brings
  // is the caller's own, whichever thread hears it first: the delivery that watches for a
  // loss, or the disconnect reading its escape's answer.
  [[nodiscard]] bool linkLost();
  // A device dials in: false when a dial is under way already. Its end.
  bool dialAnnounced(const std::string& address);
  void dialEnded();
  // The module was switched on or off: it owes nothing.
  void powered();
  void setListening(bool on);
  // A disconnect's work begins: false when one is under way already. Its end (on a worker).
  bool disconnectStarted();
  void disconnectFinished();
  // Waits until no disconnect's work is under way.
  void waitDisconnectFinished();

  // ---- Looks -------------------------------------------------------------------------------
  Phase phase() const;
  bool outOfStep() const;
  bool linked() const;
  bool dialing() const;
  bool listening() const;
  bool disconnecting() const;
  // A link the module announced that nobody asked for, not ended yet.
  bool lateLink() const;
  // Turns waiting to begin (for the floor, a disconnect's work or a dial).
  int waiting() const;
  int owedStates() const;
  // Questions given up whose verdict the module still owes.
  int pending(Await what) const;
  int pendingConnects() const { return pending(Await::Connect); }
  std::optional<std::string> dialAddress() const;
  // A dial is under way and its announcement was read: the lines from here are the dial's.
  bool dialAnswering() const;

 private:
  void endTurn(const Turn& turn);
  bool bringBack(Turn& turn, foundation::Error* error);
  // Whether `kind` heard now is a late connect answer; makes the module out of step (lock held).
  bool late(Line kind);
  struct Awaiting {
    bool under = false;             // a question of this kind waits for its verdict
    std::optional<bool> verdict;    // its verdict, heard
    int pending = 0;                // questions given up whose verdict is still owed
    std::string address;            // a connect's device
  };
  Awaiting& awaiting(Await what) { return awaits_[what == Await::Connect ? 0 : 1]; }
  const Awaiting& awaiting(Await what) const { return awaits_[what == Await::Connect ? 0 : 1]; }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = InStep{};
  int owedStates_ = 0;
  Awaiting awaits_[2];
  bool lateLink_ = false;
  bool listening_ = false;
  bool disconnecting_ = false;
  std::thread::id floorOwner_{};
  int floorDepth_ = 0;
  int waiting_ = 0;
  btModule& module_;
};

}  // namespace kestra
