#pragma once
// The SDK's door into the caller's code. Whatever the SDK calls that is not its own work (an
// application's delegate, log handler, completion block or plug-in, a custom device's
// function, or a part of the SDK standing where a caller may stand) is held in one of the
// types below and can be called only through it: none of them hands out the function or a
// pointer the SDK could call it through (a delegate goes back only to the caller's own getter,
// as `return slot.forCaller();`), so an unguarded call does not build.
// `scripts/check-facade-door` fails on a callback held any other way in the SDK: a
// `std::function`, a `foundation::Hook`, or a pointer to an interface derived from
// `KXDelegate`, the mark of every interface the SDK calls out through.
//
// Every call runs behind the door (FacadeGuard.h): an exception of any type ends that call,
// is logged by the holder's owner, the callback's name and the exception's type (never its
// text, which may quote card bytes), and the call answers `KXCallOutcome::kThrew`; the code
// that called ends whatever it set for that call (a wait, a session, an update). No holder
// keeps a lock of its own across the call: the callback is taken under the holder's lock and
// called after it is released, so the caller's code may call its holder back (replace or
// remove itself). The code that calls out holds no lock of its own across the call either;
// the one kind kept is a delivery's own order (a stream's bytes go to its owner one delivery
// at a time, as a serial queue runs its blocks), which a lock releases on every way out.
//
// Threads: every member may be called from any thread at the same time; `KXBlock` is a value,
// like the `std::function` it holds (one object is not assigned while another thread calls
// it).

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/foundation/Hook.h"
#include "sdk/foundation/FacadeGuard.h"
#include "sdk/foundation/KXDelegate.h"

namespace kestra {

// What one call into the caller's code came to: nobody to call, an answer, or an exception.
enum class [[nodiscard]] KXCallOutcome { kAbsent, kAnswered, kThrew };

// The answer of a call into the caller's code that returns a value: the value only when the
// call answered.
template <class R>
class [[nodiscard]] KXCallAnswer {
 public:
  KXCallAnswer(KXCallOutcome outcome) : outcome_(outcome) {}  // NOLINT: kAbsent or kThrew
  static KXCallAnswer of(R value) {
    KXCallAnswer a(KXCallOutcome::kAnswered);
    a.value_.emplace(std::move(value));
    return a;
  }
  KXCallOutcome outcome() const { return outcome_; }
  bool answered() const { return outcome_ == KXCallOutcome::kAnswered; }
  bool threw() const { return outcome_ == KXCallOutcome::kThrew; }
  const std::optional<R>& value() const { return value_; }
  // The answer, or `fallback` when the call did not answer.
  R valueOr(R fallback) const { return value_ ? *value_ : std::move(fallback); }

 private:
  KXCallOutcome outcome_;
  std::optional<R> value_;
};

namespace caller_door {

// Who calls out and under which name: the holder's owner ("OKTCD"), the callback
// ("toravelConnectionState:") and where the door's line goes (nullptr: the SDK's log).
struct Site {
  const char* owner;
  std::string_view name;
  facade_guard::Logger log = nullptr;
};

// Logs the exception being handled as the failure of `site`; called inside the `catch`.
void threw(const Site& site) noexcept;

// Runs `body` behind the door.
template <class F>
KXCallOutcome run(const Site& site, F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return KXCallOutcome::kAnswered;
  } catch (...) {
    threw(site);
    return KXCallOutcome::kThrew;
  }
}

// Runs `body` behind the door and keeps its answer.
template <class R, class F>
KXCallAnswer<R> ask(const Site& site, F&& body) noexcept {
  try {
    return KXCallAnswer<R>::of(std::forward<F>(body)());
  } catch (...) {
    threw(site);
    return KXCallOutcome::kThrew;
  }
}

}  // namespace caller_door

// One delegate of the caller's, held weakly (or, with `keep`, strongly: a part of the SDK
// that the slot's owner made for itself). A call reaches it only while it lives, and keeps it
// alive for the call's length.
template <class D>
class KXDelegateSlot {
 public:
  // `owner` names the holder in the door's lines ("OKTCD"); `log` is where they go.
  explicit KXDelegateSlot(const char* owner, facade_guard::Logger log = nullptr) : owner_(owner), log_(log) {}
  KXDelegateSlot(const KXDelegateSlot&) = delete;
  KXDelegateSlot& operator=(const KXDelegateSlot&) = delete;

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

  // Whether a live delegate is held now.
  bool present() const { return take() != nullptr; }
  // Whether `object` is the delegate held now.
  bool holds(const void* object) const {
    const auto d = take();
    return d && static_cast<const void*>(d.get()) == object;
  }

  // Calls `body(delegate)` behind the door; kAbsent when no delegate lives.
  template <class F>
  KXCallOutcome call(std::string_view name, F&& body) const noexcept {
    std::shared_ptr<D> d;
    try {
      d = take();
    } catch (...) {
      return KXCallOutcome::kAbsent;
    }
    if (!d) return KXCallOutcome::kAbsent;
    return caller_door::run({owner_, name, log_}, [&] { std::forward<F>(body)(*d); });
  }
  // The same for a notice whose sender keeps nothing on how it went.
  template <class F>
  void notify(std::string_view name, F&& body) const noexcept {
    (void)call(name, std::forward<F>(body));
  }
  // Calls `body(delegate)` behind the door and keeps its answer.
  template <class R, class F>
  KXCallAnswer<R> ask(std::string_view name, F&& body) const noexcept {
    std::shared_ptr<D> d;
    try {
      d = take();
    } catch (...) {
      return KXCallOutcome::kAbsent;
    }
    if (!d) return KXCallOutcome::kAbsent;
    return caller_door::ask<R>({owner_, name, log_}, [&]() -> R { return std::forward<F>(body)(*d); });
  }

  // The delegate, for the public getter of the caller who set it; the SDK never calls
  // through it (scripts/check-facade-door allows it only as a getter's `return`).
  std::shared_ptr<D> forCaller() const { return take(); }
  // The delegate, to hand to another holder (`stream->setDelegate(slot.handOver())`); the
  // check allows it only as a setter's argument.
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
    static_assert(std::is_base_of_v<KXDelegate, D>,
                  "an interface the SDK calls out through derives from KXDelegate (KXDelegate.h)");
    std::lock_guard lock(mutex_);
    return weak_.lock();
  }

  const char* const owner_;
  const facade_guard::Logger log_;
  mutable std::mutex mutex_;
  std::weak_ptr<D> weak_;
  std::shared_ptr<D> kept_;
};

// A block or handler of the caller's (a completion, a value function, a source): a value that
// holds the function, called only behind the door. It is made from any function, so a public
// call that takes one takes a lambda as before.
template <class Signature>
class KXBlock;

template <class R, class... Args>
class KXBlock<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  KXBlock() = default;
  KXBlock(std::nullptr_t) {}  // NOLINT: no block
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, KXBlock> &&
                                              std::is_constructible_v<Function, F>>>
  KXBlock(F&& f) : function_(std::forward<F>(f)) {}  // NOLINT: a lambda where a block goes

  explicit operator bool() const { return static_cast<bool>(function_); }

  // Calls the block behind the door: kAbsent for no block.
  template <class... A>
  auto call(const caller_door::Site& site, A&&... args) const noexcept {
    if constexpr (std::is_void_v<R>) {
      if (!function_) return KXCallOutcome::kAbsent;
      return caller_door::run(site, [&] { function_(std::forward<A>(args)...); });
    } else {
      if (!function_) return KXCallAnswer<R>(KXCallOutcome::kAbsent);
      return caller_door::ask<R>(site, [&]() -> R { return function_(std::forward<A>(args)...); });
    }
  }

 private:
  Function function_;
};

// A replaceable handler of the caller's that other threads call (the log handler, a data
// sink, the configuration jobs' handler): `foundation::Hook` behind the door. Replacing or
// removing it returns only once no other thread is still in the old one (Hook.h).
template <class... Args>
class KXHandler {
 public:
  explicit KXHandler(const char* owner, std::string_view name, facade_guard::Logger log = nullptr)
      : site_{owner, name, log} {}
  KXHandler(const KXHandler&) = delete;
  KXHandler& operator=(const KXHandler&) = delete;

  // Installs `handler`, or removes the one installed with an empty one.
  void set(KXBlock<void(Args...)> handler) {
    if (!handler) {
      hook_.set(nullptr);
      return;
    }
    hook_.set([h = std::move(handler), site = site_](KXCallOutcome* outcome, Args... args) {
      *outcome = h.call(site, std::forward<Args>(args)...);
    });
  }
  // Whether a handler is installed (read without a lock).
  bool installed() const { return hook_.installed(); }

  // Calls the handler behind the door: kAbsent when none is installed.
  KXCallOutcome call(Args... args) const noexcept {
    KXCallOutcome outcome = KXCallOutcome::kAbsent;
    try {
      (void)with([&](const auto& once) { outcome = once(std::forward<Args>(args)...); });
    } catch (...) {
      // The hook's own lock failed: the handler was not reached.
    }
    return outcome;
  }

  // Runs `body(once)` with one handler for all of it (`once(args...)` calls it behind the door
  // and answers how it went); false when none is installed. An exception of `body` itself
  // (the SDK's own code) passes to the caller.
  template <class Body>
  bool with(Body&& body) const {
    return hook_.with([&](const auto& f) {
      const auto once = [&f](Args... args) {
        KXCallOutcome outcome = KXCallOutcome::kAbsent;
        f(&outcome, std::forward<Args>(args)...);
        return outcome;
      };
      body(once);
    });
  }

 private:
  const caller_door::Site site_;
  foundation::Hook<KXCallOutcome*, Args...> hook_;
};

}  // namespace kestra
