// The let-go list's planted holders (scripts/check-let-go-rows-test): each a shape of a class a
// caller holds that calls it back (or one that does not). The build copies it to a tree of its
// own as sdk/planted/Planted.h, an installed header there, and derives that tree's let-go list
// once (cmake/KestraChecks.cmake); the test reads the list and judges the check on it.
#pragma once
#include <functional>
#include <memory>
#include "platform/foundation/CallerDoor.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace planted {
// The caller's interface, and one lent for a call only.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void heard(int value) = 0;
};
class Escapes {
 public:
  virtual ~Escapes() = default;
  virtual void add(int value) const;
};

// A class with a callback and no row.
class Watcher {
 public:
  void setListener(std::weak_ptr<Listener> listener);
};
// Made by a factory only, taking a block; no row.
class Maker {
 public:
  static std::shared_ptr<Maker> create(std::function<void()> done);

 private:
  Maker() = default;
};
// Its row is in a suite of another name: no row.
class Valve {
 public:
  void onOpen(kestra::KXBlock<void()> block);
};
// Its only row is disabled: no row.
class Gauge {
 public:
  void setListener(std::weak_ptr<Listener> listener);
};

// Rows in a table's parameterised test, in another program's fixture, and of a class that
// calls back only within the caller's call.
class Answerer {
 public:
  int answer(const std::function<int()>& value);
};
class Poller {
 public:
  void every(std::function<void()> block);
};
class Pump {
 public:
  explicit Pump(std::shared_ptr<Listener> sink);
};
// An abstract class whose public function keeps the listener, made through a derived class:
// its row carries its own name.
class Source {
 public:
  virtual ~Source() = default;
  void setListener(std::weak_ptr<Listener> listener);
  virtual void start() = 0;
};
class FileSource final : public Source {
 public:
  void start() override;
};
// A nested class goes with its outer class's row.
class Outer {
 public:
  class Part {
   public:
    explicit Part(std::function<void(int)> each);
  };
};

// A constructor inherited from a base made of a template takes the listener; no row. Its
// look-alike inherits none (the caller cannot hand it one). The template itself takes it too,
// in the instance the header makes of it (a caller may make one as well); no row.
template <class L>
class Held {
 public:
  explicit Held(std::shared_ptr<L> listener);
  Held();
};
class HeldListener final : public Held<Listener> {
 public:
  using Held<Listener>::Held;
};
class Plain final : public Held<Listener> {
 public:
  Plain() = default;
};

// No object the caller holds: a process-wide setting, a free function, an object answered
// by reference only, an interface only lent for a call.
class Registry {
 public:
  static Registry& shared();
  static void setShared(std::shared_ptr<Listener> listener);
  void add(std::shared_ptr<Listener> listener);

 private:
  Registry() = default;
};
void installListener(std::shared_ptr<Listener> listener);
// A function that never names the callback it is given (it keeps and calls none).
class Idle {
 public:
  unsigned begin(const std::function<void()>&) { return 0; }
};
// ... and its look-alike, which keeps it: no row.
class Keeper {
 public:
  void begin(const std::function<void()>& f) { kept = f; }

 private:
  std::function<void()> kept;
};
class Layout {
 public:
  void lay(const Escapes& escapes);
};

// ---- Holders a caller gets answered, and the places a holder calls out (LetGoPlant.cpp) ------

// The caller's interface of the shapes below.
class Hearer : public virtual foundation::CallerInterface {
 public:
  virtual void heard(int value) = 0;
};

// Made only by a free function that answers a pair of them; no row.
class Sealed {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);

 private:
  Sealed() = default;
  friend struct SealedMaker;
};
struct SealedPair {
  std::shared_ptr<Sealed> first;
  std::shared_ptr<Sealed> second;
};
SealedPair makeSealedPair();
// Answered by a getter; its row is there.
class Channel {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);

 private:
  Channel() = default;
  friend class Port;
};
class Port {
 public:
  Port();
  const std::shared_ptr<Channel>& channel() const { return channel_; }

 private:
  std::shared_ptr<Channel> channel_;
};
// Look-alikes: a free function answering a class that takes no callback, and one that only
// lends a class (a reference to it: the caller holds nothing).
class Meter {
 public:
  int value() const;

 private:
  Meter() = default;
  friend struct MeterMaker;
};
std::shared_ptr<Meter> makeMeter();
class Lent {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);

 private:
  Lent() = default;
  friend struct LentMaker;
};
Lent& theLent();

// Calls its hearers out within the caller's call (`announce`); its only row is from a loop.
class Announcer {
 public:
  void addHearer(std::weak_ptr<Hearer> hearer);
  void announce(int value);

 private:
  foundation::CallerList<Hearer> hearers_{"Announcer"};
};
// Calls out within the caller's call and from a loop; its only row is within the call.
class Relay {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);
  void relay(int value);
  void relayLater(int value);

 private:
  foundation::CallerSlot<Hearer> hearer_{"Relay"};
};
// Look-alikes: one that calls out only from a loop, with a row from a loop; one that calls out
// only within the call, whose row says so; one whose block is called within the call, with its
// row.
class Poster {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);
  void postLater(int value);

 private:
  foundation::CallerSlot<Hearer> hearer_{"Poster"};
};
class Teller {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);
  void tell(int value);

 private:
  foundation::CallerSlot<Hearer> hearer_{"Teller"};
};
class Asker {
 public:
  int ask(foundation::CallerBlock<int()> value);
};

// A class that keeps the caller's code in a public callable member; no row. Its look-alike has
// its row.
class Reader {
 public:
  std::function<void(int)> onItem;
  void read(int value);
};
class RowedReader {
 public:
  foundation::CallerBlock<void(int)> onItem;
  void read(int value);
};
// Its look-alike: a record of fields only, handed to a call that runs what it holds.
struct Steps {
  int count = 1;
  foundation::CallerBlock<void(int)> each;
};
void runSteps(const Steps& steps);

// ---- Class templates that keep the caller's code (LetGoPlant.cpp makes instances) -----------

// Keeps its hearer and tells it within the caller's call, whatever it forwards; its only row is
// from a loop. Its look-alike has its row within the call.
template <class Value>
class Forwarder {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
  void forward(Value value) {
    hearer_.notify("heard", [&](Hearer& h) { h.heard(int(value)); });
  }

 private:
  foundation::CallerSlot<Hearer> hearer_{"Forwarder"};
};
template <class Value>
class RowedForwarder {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer) { hearer_.set(std::move(hearer)); }
  void forward(Value value) {
    hearer_.notify("heard", [&](Hearer& h) { h.heard(int(value)); });
  }

 private:
  foundation::CallerSlot<Hearer> hearer_{"RowedForwarder"};
};
// A look-alike of `Held` (above, a template whose instance the header makes takes the
// listener by a type of its own parameter): its instance is made of no caller's code.
template <class Value>
class Tally {
 public:
  explicit Tally(std::shared_ptr<Value> start);
  Tally();
};
class IntTally final : public Tally<int> {
 public:
  using Tally<int>::Tally;
};

// ---- The holds at entry (scripts/check-let-go-holds-test) -----------------------------------

// Shared objects that call out within a public call, then go on with themselves: one holds its
// object on one branch only, one holds it nowhere; their look-alikes hold it at their entry,
// one by a hold, one through the door.
class HalfHeld : public std::enable_shared_from_this<HalfHeld> {
 public:
  static std::shared_ptr<HalfHeld> create();
  void setHearer(std::weak_ptr<Hearer> hearer);
  void open(bool ready);

 private:
  HalfHeld() = default;
  foundation::CallerSlot<Hearer> hearer_{"HalfHeld"};
  int opened_ = 0;
};
class Unheld : public std::enable_shared_from_this<Unheld> {
 public:
  static std::shared_ptr<Unheld> create();
  void setHearer(std::weak_ptr<Hearer> hearer);
  void close();

 private:
  Unheld() = default;
  foundation::CallerSlot<Hearer> hearer_{"Unheld"};
  int closed_ = 0;
};
class EntryHeld;
// Two that begin with a hold that holds nothing of their object: one made on one branch of its
// first statement, one of another object.
class BranchHeld : public std::enable_shared_from_this<BranchHeld> {
 public:
  static std::shared_ptr<BranchHeld> create();
  void setHearer(std::weak_ptr<Hearer> hearer);
  void open(bool ready);

 private:
  BranchHeld() = default;
  foundation::CallerSlot<Hearer> hearer_{"BranchHeld"};
  int opened_ = 0;
};
class OtherHeld : public std::enable_shared_from_this<OtherHeld> {
 public:
  static std::shared_ptr<OtherHeld> create();
  void setHearer(std::weak_ptr<Hearer> hearer);
  void open(bool ready);

 private:
  OtherHeld() = default;
  foundation::CallerSlot<Hearer> hearer_{"OtherHeld"};
  std::shared_ptr<EntryHeld> part_;
  int opened_ = 0;
};
class EntryHeld : public std::enable_shared_from_this<EntryHeld> {
 public:
  static std::shared_ptr<EntryHeld> create();
  void setHearer(std::weak_ptr<Hearer> hearer);
  void open(bool ready);

 private:
  EntryHeld() = default;
  foundation::CallerSlot<Hearer> hearer_{"EntryHeld"};
  int opened_ = 0;
};
class Doored : public std::enable_shared_from_this<Doored> {
 public:
  static std::shared_ptr<Doored> create();
  void setHearer(std::weak_ptr<Hearer> hearer);
  void close();

 private:
  Doored() = default;
  void closeInside();
  foundation::CallerSlot<Hearer> hearer_{"Doored"};
  int closed_ = 0;
};

// Objects a caller may own alone: one touches itself after its call out without asking its
// watch; its look-alike asks it first.
class Feeder {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);
  void feed(int value);

 private:
  foundation::CallerSlot<Hearer> hearer_{"Feeder"};
  int fed_ = 0;
};
class WatchedFeeder {
 public:
  void setHearer(std::weak_ptr<Hearer> hearer);
  void feed(int value);

 private:
  foundation::CallerSlot<Hearer> hearer_{"WatchedFeeder"};
  int fed_ = 0;
};
// Objects owned alone that hand a function of their own, by its address, to another library's
// walk, which calls it back within the call (as a C parser calls its handlers): one touches
// itself after the hand-over without its watch, its look-alike asks its watch first.
class Walker {
 public:
  foundation::CallerBlock<void(int)> onStep;
  void walk(int steps);

 private:
  static void step(void* self, int value);
  int walked_ = 0;
};
// Its look-alike asks its watch after the hand-over, and its function asks it after each call
// out, ending the walk's work when the object went (the walk's record is on `walk`'s stack).
class WatchedWalker {
 public:
  foundation::CallerBlock<void(int)> onStep;
  void walk(int steps);

 private:
  struct Walking;
  static void step(void* walking, int value);
  foundation::CallerLife life_;
  int walked_ = 0;
};
// One owned alone that asks its watch once the walk returns, but whose function handed to the
// walk asks nothing after its call out: the walk's next call reaches the object let go.
class Stepper {
 public:
  foundation::CallerBlock<void(int)> onStep;
  void walk(int steps);

 private:
  static void step(void* self, int value);
  foundation::CallerLife life_;
  int stepped_ = 0;
};
// Objects that tell their hearer as they end, within the call that lets them go: one touches
// itself after that call out, one does so once it asked its life's watch (which is there until
// the end of the destructor's body: it says nothing); their look-alike's call out is its last act.
class Closer {
 public:
  ~Closer();
  void setHearer(std::weak_ptr<Hearer> hearer);

 private:
  foundation::CallerSlot<Hearer> hearer_{"Closer"};
  int told_ = 0;
};
class WatchedCloser {
 public:
  ~WatchedCloser();
  void setHearer(std::weak_ptr<Hearer> hearer);

 private:
  foundation::CallerSlot<Hearer> hearer_{"WatchedCloser"};
  foundation::CallerLife life_;
  int told_ = 0;
};
// ... and one whose destructor calls a function of its own that calls out, then touches the
// object unwatched.
class Finisher {
 public:
  ~Finisher();
  void setHearer(std::weak_ptr<Hearer> hearer);

 private:
  void finish();
  foundation::CallerSlot<Hearer> hearer_{"Finisher"};
  int told_ = 0;
};
class LastCloser {
 public:
  ~LastCloser();
  void setHearer(std::weak_ptr<Hearer> hearer);

 private:
  foundation::CallerSlot<Hearer> hearer_{"LastCloser"};
  int told_ = 0;
};
}  // namespace planted
