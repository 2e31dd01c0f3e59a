#pragma once
// The door into the caller's code, for the platform layers and the SDK alike. Whatever the
// library calls that is not its own work (an application's delegate, listener or provider, a
// completion block, a handler, a function it installed) is held in one of the types below and
// can be called only through it: none of them hands out the function or a pointer the library
// could call it through (a delegate goes back only to the caller's own getter, as
// `return slot.forCaller();`), so an unguarded call does not build.
//
// Every interface the caller implements and the library calls out through derives from
// `CallerInterface`, the one mark of such an interface (the SDK's `KXDelegate` derives from
// it); `CallerSlot` and `CallerList` hold nothing else.
//
// Every call runs behind the door: an exception of any type ends that call, is logged by the
// holder's owner, the callback's name and the exception's type (never its text, which may
// quote card bytes), and the call answers `CallOutcome::kThrew`; the code that called ends
// whatever it set for that call (a wait, a request, a delivery). No holder keeps a lock of its
// own across the call: the callback is taken under the holder's lock and called after it is
// released, so the caller's code may call its holder back (replace or remove itself).
//
// An object that calls out may be let go from inside the call: the caller's code drops the
// object's last holder there, and the object's destructor runs inside the call. Once the call
// has returned, the code that made it touches nothing of the object unless the object is still
// there, which it asks of a `CallerLife::Watch` taken before the call (a weak reference held
// across it). A `CallerSlot` an object keeps as a member has such a life, its `watch()`; an
// object that calls out otherwise (through another's holders: a notification it posts, a
// block it runs) keeps a `CallerLife` of its own.
//
// Threads: every member may be called from any thread at the same time; `CallerBlock` and
// `CallerKept` are values, like the `std::function` and the pointer they hold (one object is
// not assigned while another thread calls it).

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/Hook.h"

namespace foundation {

// The mark of an interface the caller implements and the library calls out through. Derived
// from virtually, so one object that implements several such interfaces has one mark.
class CallerInterface {
 public:
  virtual ~CallerInterface() = default;

 protected:
  CallerInterface() = default;
  CallerInterface(const CallerInterface&) = default;
  CallerInterface& operator=(const CallerInterface&) = default;
};

// What one call into the caller's code came to: nobody to call, an answer, or an exception.
enum class [[nodiscard]] CallOutcome { kAbsent, kAnswered, kThrew };

// The answer of a call into the caller's code that returns a value: the value only when the
// call answered.
template <class R>
class [[nodiscard]] CallAnswer {
 public:
  CallAnswer(CallOutcome outcome) : outcome_(outcome) {}  // NOLINT: kAbsent or kThrew
  static CallAnswer of(R value) {
    CallAnswer a(CallOutcome::kAnswered);
    a.value_.emplace(std::move(value));
    return a;
  }
  CallOutcome outcome() const { return outcome_; }
  bool answered() const { return outcome_ == CallOutcome::kAnswered; }
  bool threw() const { return outcome_ == CallOutcome::kThrew; }
  const std::optional<R>& value() const { return value_; }
  // The answer, or `fallback` when the call did not answer.
  R valueOr(R fallback) const { return value_ ? *value_ : std::move(fallback); }

 private:
  CallOutcome outcome_;
  std::optional<R> value_;
};

// The life of an object that calls out, for the code that runs once a call into the caller's
// code has returned:
//
//   const auto here = delegate_.watch();  // the holder's life is its object's
//   delegate_.notify("told", [&](D& d) { d.told(); });
//   if (!here) return;  // let go from inside the call: nothing of the object is touched
//
// A watch answers for the object on the thread that made the call, once the call has returned
// (an object let go there is gone by then; one let go on another thread while it still works
// is its caller's fault, not a let-go). A copied or assigned object keeps a life of its own.
class CallerLife {
 public:
  // A weak reference to the life, taken before a call out and asked after it.
  class Watch {
   public:
    // Whether the object is still there.
    explicit operator bool() const noexcept { return !life_.expired(); }

   private:
    friend class CallerLife;
    explicit Watch(std::weak_ptr<const void> life) noexcept : life_(std::move(life)) {}
    std::weak_ptr<const void> life_;
  };

  CallerLife() : token_(std::make_shared<char>()) {}
  CallerLife(const CallerLife&) : CallerLife() {}
  CallerLife& operator=(const CallerLife&) noexcept { return *this; }

  Watch watch() const noexcept { return Watch(token_); }

 private:
  std::shared_ptr<const char> token_;
};

// An object that called out, held for the rest of the call that told the callback: what a
// call out of a shared object answers (a stream's event, told within the stream's own `open`),
// so that the code after it may go on with the object though the caller let go of it inside
// the callback; the object goes as the hold does, as the call returns. It holds nothing for an
// object no `std::shared_ptr` owns (its code after the call out asks a watch instead).
class [[nodiscard]] CallerHold {
 public:
  CallerHold() = default;
  explicit CallerHold(std::shared_ptr<const void> held) noexcept : held_(std::move(held)) {}

  // Holds a shared object for the whole of the public call that begins with it, as the door
  // does: `const auto held = foundation::CallerHold::of(this);` as the call's first line, before
  // anything that may call out, on every branch. Only for an object `std::shared_ptr` owns
  // (`enable_shared_from_this`): one the caller may own alone asks its life's watch after each
  // call out instead, and a hold of it does not build.
  template <class T>
  static CallerHold of(const T* object) noexcept {
    static_assert(requires { object->weak_from_this(); },
                  "a hold is for an object std::shared_ptr owns; one owned alone asks its CallerLife's watch");
    return CallerHold(object ? std::shared_ptr<const void>(object->weak_from_this().lock()) : nullptr);
  }

 private:
  std::shared_ptr<const void> held_;
};

namespace caller_door {

// Where a door's line goes. Set once at start-up; the line names the exception's type only.
using Logger = void (*)(const std::string& line);

// Who calls out and under which name: the holder's owner ("Stream"), the callback
// ("handleEvent") and where the door's line goes (nullptr: the process's door log, `setLog`).
struct Site {
  const char* owner;
  std::string_view name;
  Logger log = nullptr;
};

// Where the lines of sites with no log of their own go: `log`, or standard error with
// nullptr (the default). The SDK installs its log when it is loaded. Answers the log it replaced.
Logger setLog(Logger log) noexcept;

// Logs the exception being handled as the failure of `site` ("<owner>: <name> failed by an
// exception (<type>)"); called inside the `catch`. Never throws: a log that throws loses the
// line, not the call's answer.
void threw(const Site& site) noexcept;

// Runs `body` behind the door.
template <class F>
CallOutcome run(const Site& site, F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return CallOutcome::kAnswered;
  } catch (...) {
    threw(site);
    return CallOutcome::kThrew;
  }
}

// Runs `body` behind the door and keeps its answer.
template <class R, class F>
CallAnswer<R> ask(const Site& site, F&& body) noexcept {
  try {
    return CallAnswer<R>::of(std::forward<F>(body)());
  } catch (...) {
    threw(site);
    return CallOutcome::kThrew;
  }
}

}  // namespace caller_door

// One interface of the caller's, held weakly (or, with `keep`, strongly: a provider the
// library keeps alive, or a part of the library that the slot's owner made for itself). A
// call reaches it only while it lives, and keeps it alive for the call's length.
template <class D>
class CallerSlot {
 public:
  // `owner` names the holder in the door's lines ("VexaLocator"); `log` is where they go.
  explicit CallerSlot(const char* owner, caller_door::Logger log = nullptr) : owner_(owner), log_(log) {}
  CallerSlot(const CallerSlot&) = delete;
  CallerSlot& operator=(const CallerSlot&) = delete;

  // Holds `delegate` weakly (an empty one: none).
  void set(std::weak_ptr<D> delegate) {
    std::shared_ptr<D> dropped;
    std::lock_guard lock(mutex_);
    dropped = std::move(kept_);
    weak_ = std::move(delegate);
  }
  // Holds `delegate` strongly: the slot keeps it alive.
  void keep(std::shared_ptr<D> delegate) {
    std::shared_ptr<D> dropped;
    std::lock_guard lock(mutex_);
    dropped = std::exchange(kept_, delegate);
    weak_ = std::move(delegate);
  }
  void clear() { set({}); }
  // Holds what `other` holds, strongly: a part handed on from one holder to the next.
  void keepFrom(const CallerSlot& other) { keep(other.take()); }

  // The life of the object the slot is a part of (a member of it), to ask after a call.
  CallerLife::Watch watch() const noexcept { return life_.watch(); }

  // Whether a live delegate is held now.
  bool present() const { return take() != nullptr; }
  // Whether `object` is the delegate held now.
  bool holds(const void* object) const {
    const auto d = take();
    return d && static_cast<const void*>(d.get()) == object;
  }

  // Calls `body(delegate)` behind the door; kAbsent when no delegate lives.
  template <class F>
  CallOutcome call(std::string_view name, F&& body) const noexcept {
    std::shared_ptr<D> d;
    try {
      d = take();
    } catch (...) {
      return CallOutcome::kAbsent;
    }
    if (!d) return CallOutcome::kAbsent;
    return caller_door::run({owner_, name, log_}, [&] { std::forward<F>(body)(*d); });
  }
  // The same for a notice whose sender keeps nothing on how it went.
  template <class F>
  void notify(std::string_view name, F&& body) const noexcept {
    (void)call(name, std::forward<F>(body));
  }
  // Calls `body(delegate)` behind the door and keeps its answer.
  template <class R, class F>
  CallAnswer<R> ask(std::string_view name, F&& body) const noexcept {
    std::shared_ptr<D> d;
    try {
      d = take();
    } catch (...) {
      return CallOutcome::kAbsent;
    }
    if (!d) return CallOutcome::kAbsent;
    return caller_door::ask<R>({owner_, name, log_}, [&]() -> R { return std::forward<F>(body)(*d); });
  }

  // The delegate, for the public getter of the caller who set it; the library never calls
  // through it (allowed only as a getter's `return`).
  std::shared_ptr<D> forCaller() const { return take(); }
  // The delegate, to hand to another holder (`stream->setDelegate(slot.handOver())`); allowed
  // only as a setter's argument.
  std::weak_ptr<D> handOver() const {
    std::lock_guard lock(mutex_);
    return weak_;
  }
  // Keeps the delegate alive where a later call (through another holder) needs it, with no
  // road to call it.
  std::shared_ptr<const void> lease() const { return take(); }

 private:
  std::shared_ptr<D> take() const {
    // Asked where the interface is complete (a slot may be declared with it incomplete).
    static_assert(std::is_base_of_v<CallerInterface, D>,
                  "an interface the library calls out through derives from foundation::CallerInterface");
    std::lock_guard lock(mutex_);
    return weak_.lock();
  }

  const char* const owner_;
  const caller_door::Logger log_;
  const CallerLife life_;
  mutable std::mutex mutex_;
  std::weak_ptr<D> weak_;
  std::shared_ptr<D> kept_;
};

// One object of the caller's handed over inside a value (a field of a record the caller fills
// in and hands to the library): kept strongly, copied as the value is, called only behind the
// door. It is made from a shared pointer to any class of the interface, so a caller fills the
// field as before (`plugins.printer = std::make_shared<MyPrinterPlugin>()`).
template <class D>
class CallerKept {
 public:
  CallerKept() = default;
  CallerKept(std::nullptr_t) {}  // NOLINT: none
  template <class T, class = std::enable_if_t<std::is_convertible_v<T*, D*>>>
  CallerKept(std::shared_ptr<T> object) : object_(std::move(object)) {}  // NOLINT: the caller's object where one goes
  // The same object, kept as an interface it derives from.
  template <class T, class = std::enable_if_t<std::is_convertible_v<T*, D*>>>
  CallerKept(const CallerKept<T>& other) : object_(other.object_) {}  // NOLINT: the caller's object where one goes

  explicit operator bool() const { return object_ != nullptr; }

  // Calls `body(object)` behind the door; kAbsent when none is kept.
  template <class F>
  CallOutcome call(const caller_door::Site& site, F&& body) const noexcept {
    static_assert(marked());
    if (!object_) return CallOutcome::kAbsent;
    return caller_door::run(site, [&] { std::forward<F>(body)(*object_); });
  }
  // Calls `body(object)` behind the door and keeps its answer.
  template <class R, class F>
  CallAnswer<R> ask(const caller_door::Site& site, F&& body) const noexcept {
    static_assert(marked());
    if (!object_) return CallOutcome::kAbsent;
    return caller_door::ask<R>(site, [&]() -> R { return std::forward<F>(body)(*object_); });
  }

  // The object, for the public getter of the caller who handed it in; the library never calls
  // through it (allowed only as a getter's `return`).
  std::shared_ptr<D> forCaller() const { return object_; }

 private:
  // Asked where the interface is complete (a field may be declared with it incomplete).
  static constexpr bool marked() {
    static_assert(std::is_base_of_v<CallerInterface, D>,
                  "an interface the library calls out through derives from foundation::CallerInterface");
    return true;
  }

  template <class>
  friend class CallerKept;
  std::shared_ptr<D> object_;
};

// A fixed set of the caller's listeners, taken from a `CallerList` at one moment and kept
// alive until told: a value an event can carry to the thread that delivers it, which calls
// each only behind the door, as the list does.
template <class D>
class CallerSet {
 public:
  CallerSet() = default;
  CallerSet(const char* owner, caller_door::Logger log, std::vector<std::shared_ptr<D>> live)
      : owner_(owner), log_(log), live_(std::move(live)) {}

  size_t size() const { return live_.size(); }

  // Calls `body(listener)` behind the door on each, in order. Returns how many threw.
  template <class F>
  size_t each(std::string_view name, F&& body) const noexcept {
    size_t threw = 0;
    for (const auto& d : live_)
      threw += caller_door::run({owner_, name, log_}, [&] { body(*d); }) == CallOutcome::kThrew;
    return threw;
  }

 private:
  const char* owner_ = "";
  caller_door::Logger log_ = nullptr;
  std::vector<std::shared_ptr<D>> live_;
};

// The caller's listeners of one kind, held weakly in the order they were added; every call
// reaches each live one behind the door, so one that throws costs its own call only.
template <class D>
class CallerList {
 public:
  explicit CallerList(const char* owner, caller_door::Logger log = nullptr) : owner_(owner), log_(log) {}
  CallerList(const CallerList&) = delete;
  CallerList& operator=(const CallerList&) = delete;

  // Adds `listener` (one that has gone is dropped on the way).
  void add(std::weak_ptr<D> listener) {
    static_assert(std::is_base_of_v<CallerInterface, D>,
                  "an interface the library calls out through derives from foundation::CallerInterface");
    std::lock_guard lock(mutex_);
    std::erase_if(list_, [](const auto& w) { return w.expired(); });
    list_.push_back(std::move(listener));
  }

  // Calls `body(listener)` behind the door on every live listener, in the order they were
  // added, over a copy taken under the lock (a listener may add listeners from inside its
  // callback; one added then hears the next call). Returns how many threw.
  template <class F>
  size_t each(std::string_view name, F&& body) const noexcept {
    CallerSet<D> live;
    try {
      live = snapshot();
    } catch (...) {
      return 0;  // no memory for the copy: nobody was reached
    }
    return live.each(name, std::forward<F>(body));
  }

  // The live listeners now, to be told later.
  CallerSet<D> snapshot() const {
    std::vector<std::shared_ptr<D>> live;
    std::lock_guard lock(mutex_);
    live.reserve(list_.size());
    for (const auto& w : list_)
      if (auto d = w.lock()) live.push_back(std::move(d));
    return CallerSet<D>(owner_, log_, std::move(live));
  }

 private:
  const char* const owner_;
  const caller_door::Logger log_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<D>> list_;
};

// A block or handler of the caller's (a completion, a value function, a queued block): a value
// that holds the function, called only behind the door. It is made from any function, so a
// public call that takes one takes a lambda as before.
template <class Signature>
class CallerBlock;

template <class R, class... Args>
class CallerBlock<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  CallerBlock() = default;
  CallerBlock(std::nullptr_t) {}  // NOLINT: no block
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CallerBlock> &&
                                              std::is_constructible_v<Function, F>>>
  CallerBlock(F&& f) : function_(std::forward<F>(f)) {}  // NOLINT: a lambda where a block goes

  explicit operator bool() const { return static_cast<bool>(function_); }

  // Calls the block behind the door: kAbsent for no block.
  template <class... A>
  auto call(const caller_door::Site& site, A&&... args) const noexcept {
    if constexpr (std::is_void_v<R>) {
      if (!function_) return CallOutcome::kAbsent;
      return caller_door::run(site, [&] { function_(std::forward<A>(args)...); });
    } else {
      if (!function_) return CallAnswer<R>(CallOutcome::kAbsent);
      return caller_door::ask<R>(site, [&]() -> R { return function_(std::forward<A>(args)...); });
    }
  }

 private:
  Function function_;
};

// A completion handed on through code that may itself be the caller's: a provider the caller
// installed answers the library's request with it, and a provider of the library's answers a
// caller's request with it. Either side calls it as a function, as before; the call runs
// behind the door, under the names `Names` gives (`static constexpr const char* owner` and
// `static constexpr std::string_view name`), so a completion that throws has ended there.
template <class Names, class Signature>
class CallerCompletion;

template <class Names, class... Args>
class CallerCompletion<Names, void(Args...)> {
 public:
  CallerCompletion() = default;
  CallerCompletion(std::nullptr_t) {}  // NOLINT: no completion
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CallerCompletion> &&
                                              std::is_constructible_v<std::function<void(Args...)>, F>>>
  CallerCompletion(F&& f) : block_(std::forward<F>(f)) {}  // NOLINT: a lambda where a completion goes

  explicit operator bool() const { return static_cast<bool>(block_); }

  // Calls the completion behind the door (nothing for none).
  void operator()(Args... args) const noexcept {
    (void)block_.call({Names::owner, Names::name}, std::forward<Args>(args)...);
  }

 private:
  CallerBlock<void(Args...)> block_;
};

// A replaceable handler of the caller's that other threads call (a log handler, a data sink):
// `Hook` behind the door. Replacing or removing it returns only once no other thread is still
// in the old one (Hook.h).
template <class... Args>
class CallerHandler {
 public:
  explicit CallerHandler(const char* owner, std::string_view name, caller_door::Logger log = nullptr)
      : site_{owner, name, log} {}
  CallerHandler(const CallerHandler&) = delete;
  CallerHandler& operator=(const CallerHandler&) = delete;

  // Installs `handler`, or removes the one installed with an empty one.
  void set(CallerBlock<void(Args...)> handler) {
    if (!handler) {
      hook_.set(nullptr);
      return;
    }
    hook_.set([h = std::move(handler), site = site_](CallOutcome* outcome, Args... args) {
      *outcome = h.call(site, std::forward<Args>(args)...);
    });
  }
  // Whether a handler is installed (read without a lock).
  bool installed() const { return hook_.installed(); }

  // Calls the handler behind the door: kAbsent when none is installed.
  CallOutcome call(Args... args) const noexcept {
    CallOutcome outcome = CallOutcome::kAbsent;
    try {
      (void)with([&](const auto& once) { outcome = once(std::forward<Args>(args)...); });
    } catch (...) {
      // The hook's own lock failed: the handler was not reached.
    }
    return outcome;
  }

  // Runs `body(once)` with one handler for all of it (`once(args...)` calls it behind the door
  // and answers how it went); false when none is installed. An exception of `body` itself
  // (the library's own code) passes to the caller.
  template <class Body>
  bool with(Body&& body) const {
    return hook_.with([&](const auto& f) {
      const auto once = [&f](Args... args) {
        CallOutcome outcome = CallOutcome::kAbsent;
        f(&outcome, std::forward<Args>(args)...);
        return outcome;
      };
      body(once);
    });
  }

 private:
  const caller_door::Site site_;
  Hook<CallOutcome*, Args...> hook_;
};

}  // namespace foundation
