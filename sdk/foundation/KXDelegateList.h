#pragma once
// A driver's list of delegates, held weakly, and the one fan-out every driver and the device
// API use to call them.
//
// The list keeps registration order. A delegate is in it at most once; a freed delegate
// leaves an empty slot until the list is cleaned (`remove`, `clean`), so that slot numbers
// stay as the driver's callers see them (`set` replaces slot 0).
//
// The list is one of the SDK's doors into the caller's code (KXCallerDoor.h): it hands its
// delegates out only to the caller's own getters (`forCaller`), and every call reaches them
// behind the door.
//
// Fan-out: a walk goes over a snapshot taken under the list's lock and calls out with no
// lock held, so a delegate may add or remove delegates (itself included) from inside its
// callback; one added during a walk hears the next event. Empty slots and delegates that do
// not implement the callback (`KXDelegate::responds`) are skipped; each delegate called is
// logged first ("TDelegate <delegate> responds to selector, will be notified"). An exception
// thrown by a delegate, in its callback or while it is asked whether it wants the event, is
// caught there and reported to the list's exception handler (by default the door's line in
// the SDK log) by the exception's type, never its text (that may quote card bytes), and the
// walk goes on to the others: no delegate's exception reaches the thread that delivers the
// event. `Order::LastFirst` is the drivers' order (the last registered first);
// `Order::FirstLast` is registration order. `fanOutOnMain` posts the walk to the main queue
// and takes its snapshot there; `view` takes one as a `KXDelegateSet` for a helper.
//
// How a driver uses it:
//   KXDelegateList<PrinterDelegate> delegates_{"PRN"};
//   void addDelegate(const std::shared_ptr<PrinterDelegate>& d) { delegates_.add(d); }
//   delegates_.fanOutOnMain(weak_from_this(), sel::paperStatus,
//                           [present](PrinterDelegate& d) { d.paperStatus(present); });
//
// Threads: every member may be called from any thread.

#include <algorithm>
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

#include "platform/foundation/MainQueue.h"
#include "sdk/foundation/KXCallerDoor.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

enum class KXFanOutOrder { LastFirst, FirstLast };

// Told about a delegate that threw: the callback's selector and the exception's type
// (KXUNISDKGlobals::currentExceptionType).
using KXDelegateExceptionHandler = std::function<void(std::string_view selector, const std::string& type)>;

// A fixed set of delegates of the caller's, taken from a list at one moment (a freed one's
// slot stays empty): a value a walk can carry to another thread or hand to a helper, which
// calls them only behind the door as the list does. Every member may be called from any
// thread.
template <class D>
class KXDelegateSet {
 public:
  using Order = KXFanOutOrder;

  KXDelegateSet() = default;
  KXDelegateSet(std::string owner, std::vector<std::weak_ptr<D>> slots, KXDelegateExceptionHandler onException = {})
      : owner_(std::move(owner)), slots_(std::move(slots)), onException_(std::move(onException)) {}

  size_t size() const { return slots_.size(); }

  // Calls `body(delegate)` behind the door on the delegate in slot `index` and keeps its
  // answer; kAbsent for an empty slot or one past the end.
  template <class R, class F>
  KXCallAnswer<R> askAt(size_t index, std::string_view selector, F&& body) const {
    const auto d = index < slots_.size() ? slots_[index].lock() : nullptr;
    if (!d) return KXCallOutcome::kAbsent;
    std::optional<R> answer;
    if (!guarded(selector, [&] { answer.emplace(body(*d)); })) return KXCallOutcome::kThrew;
    return KXCallAnswer<R>::of(std::move(*answer));
  }
  // `askAt` on the first live delegate of the set.
  template <class R, class F>
  KXCallAnswer<R> askFirst(std::string_view selector, F&& body) const {
    for (size_t i = 0; i < slots_.size(); ++i)
      if (!slots_[i].expired()) return askAt<R>(i, selector, std::forward<F>(body));
    return KXCallOutcome::kAbsent;
  }
  // The delegate in slot `index`, to hand to another holder (`stream->setDelegate(...)`);
  // the SDK never calls through it (the checks by type, tools/checks/KestraChecks.cpp, fail a
  // call through it).
  std::weak_ptr<D> handOver(size_t index) const { return index < slots_.size() ? slots_[index] : std::weak_ptr<D>(); }

  // Calls `call` behind the door on every live delegate, in `order`, without the walk's log
  // lines (for a helper that logs its own); returns how many it reached.
  template <class F>
  size_t each(std::string_view selector, F&& call, Order order = Order::FirstLast) const {
    size_t called = 0;
    const size_t n = slots_.size();
    for (size_t k = 0; k < n; ++k) {
      const auto d = (order == Order::LastFirst ? slots_[n - 1 - k] : slots_[k]).lock();
      if (!d) continue;
      ++called;
      guarded(selector, [&] { call(*d); });
    }
    return called;
  }

  // Calls `call` on every live delegate that `wants` the event (asked behind the door too),
  // in `order`, stopping after `limit` calls; each call is logged first ("TDelegate
  // <delegate> responds to selector, will be notified"). Returns how many were called (a
  // delegate that threw counts).
  template <class W, class F>
  size_t forEach(std::string_view selector, W&& wants, F&& call, Order order = Order::LastFirst,
                 size_t limit = SIZE_MAX) const {
    size_t called = 0;
    const size_t n = slots_.size();
    for (size_t k = 0; k < n && called < limit; ++k) {
      const auto d = (order == Order::LastFirst ? slots_[n - 1 - k] : slots_[k]).lock();
      if (!d) continue;
      bool wanted = false;
      if (!guarded(selector, [&] { wanted = wants(*d); }) || !wanted) continue;
      ++called;
      if (KXUNISDKGlobals::logging())
        KXUNISDKGlobals::LOG("TDelegate %s responds to selector, will be notified",
                             KXUNISDKGlobals::describe(d.get()).c_str());
      guarded(selector, [&] { call(*d); });
    }
    return called;
  }

  // `forEach` with the delegates that implement `selector` (`KXDelegate::responds`).
  template <class F>
  size_t fanOut(std::string_view selector, F&& call, Order order = Order::LastFirst, size_t limit = SIZE_MAX) const {
    return forEach(
        selector, [&](D& d) { return d.responds(selector); }, std::forward<F>(call), order, limit);
  }

  // Whether some live delegate answers `ask` with true (asked in set order, up to the first
  // yes). A delegate that throws is reported as in a walk and counts as no.
  template <class A>
  bool any(std::string_view selector, A&& ask) const {
    for (const auto& w : slots_) {
      const auto d = w.lock();
      bool yes = false;
      if (d && guarded(selector, [&] { yes = ask(*d); }) && yes) return true;
    }
    return false;
  }

 private:
  // Runs `body` behind the door; false when it threw (reported to the handler, or logged).
  template <class B>
  bool guarded(std::string_view selector, B&& body) const noexcept {
    try {
      body();
      return true;
    } catch (...) {
      report(selector);
      return false;
    }
  }
  // Called inside the `catch`. Never throws: the walk goes on whatever the handler does.
  void report(std::string_view selector) const noexcept {
    if (!onException_) {
      caller_door::threw({owner_.c_str(), selector});
      return;
    }
    try {
      onException_(selector, KXUNISDKGlobals::currentExceptionType());
    } catch (...) {
      // The handler's own fault, or no memory for the line: the walk still goes on.
    }
  }

  std::string owner_;
  std::vector<std::weak_ptr<D>> slots_;
  KXDelegateExceptionHandler onException_;
};

template <class D>
class KXDelegateList {
 public:
  using Ptr = std::shared_ptr<D>;
  using Order = KXFanOutOrder;
  using ExceptionHandler = KXDelegateExceptionHandler;

  // `owner` prefixes the log lines of this list ("PN", "KXDevices").
  explicit KXDelegateList(std::string owner = {}) : owner_(std::move(owner)) {}
  KXDelegateList(const KXDelegateList&) = delete;
  KXDelegateList& operator=(const KXDelegateList&) = delete;

  // Replaces the default (the door's line in the SDK log). Set it before the first event.
  void setExceptionHandler(ExceptionHandler handler) {
    std::lock_guard lock(mutex_);
    onException_ = std::move(handler);
  }

  // Appends `d` unless it is in the list already; nothing for nullptr. True when added.
  bool add(const Ptr& d) {
    static_assert(std::is_base_of_v<KXDelegate, D>,
                  "an interface the SDK calls out through derives from KXDelegate (KXDelegate.h)");
    if (!d) return false;
    std::lock_guard lock(mutex_);
    for (const auto& w : list_)
      if (w.lock() == d) return false;
    list_.push_back(d);
    return true;
  }
  // Drops the empty slots, then `d`'s slot, if any.
  void remove(const Ptr& d) {
    std::lock_guard lock(mutex_);
    cleanLocked();
    auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& w) { return w.lock() == d; });
    if (it != list_.end()) list_.erase(it);
    std::erase(kept_, d);
  }
  // As `add`, and the list keeps `d` alive until it is removed (a driver that nobody else
  // holds).
  bool keep(const Ptr& d) {
    if (!add(d)) return false;
    std::lock_guard lock(mutex_);
    kept_.push_back(d);
    return true;
  }
  // Replaces slot 0 (adds to an empty list).
  void set(const Ptr& d) {
    std::lock_guard lock(mutex_);
    if (list_.empty())
      list_.push_back(d);
    else
      list_.front() = d;
  }
  // Drops the empty slots.
  void clean() {
    std::lock_guard lock(mutex_);
    cleanLocked();
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return list_.size();
  }
  // Whether `d` is a live delegate of the list.
  bool contains(const void* d) const {
    std::lock_guard lock(mutex_);
    for (const auto& w : list_)
      if (auto live = w.lock(); live && static_cast<const void*>(live.get()) == d) return true;
    return false;
  }

  // The delegates, for the public getters of the caller who set them (the first live one;
  // the live ones in registration order). The SDK never calls through them
  // (the checks by type, tools/checks/KestraChecks.cpp, fail a call through them or one kept).
  Ptr firstForCaller() const {
    std::lock_guard lock(mutex_);
    for (const auto& w : list_)
      if (auto d = w.lock()) return d;
    return nullptr;
  }
  std::vector<Ptr> forCaller() const {
    std::vector<Ptr> out;
    std::lock_guard lock(mutex_);
    for (const auto& w : list_)
      if (auto d = w.lock()) out.push_back(std::move(d));
    return out;
  }
  // The live delegates as "(<Type: 0x...>, ...)" for a log line.
  std::string describe() const {
    std::vector<std::string> items;
    for (const auto& d : forCaller()) items.push_back(KXUNISDKGlobals::describe(d.get()));
    return KXUNISDKGlobals::describeList(items);
  }

  // Every slot now, as a set of the base `B` (a freed delegate's slot is empty).
  template <class B = D>
  KXDelegateSet<B> view() const {
    std::vector<std::weak_ptr<B>> slots;
    ExceptionHandler handler;
    {
      std::lock_guard lock(mutex_);
      slots.reserve(list_.size());
      for (const auto& w : list_) {
        if (auto d = w.lock())
          slots.push_back(std::static_pointer_cast<B>(d));
        else
          slots.emplace_back();
      }
      handler = onException_;
    }
    return KXDelegateSet<B>(owner_, std::move(slots), std::move(handler));
  }

  // Calls `call` on every live delegate that implements `selector`, in `order`, stopping
  // after `limit` calls. Returns how many were called (a delegate that threw counts).
  template <class F>
  size_t fanOut(std::string_view selector, F&& call, Order order = Order::LastFirst,
                size_t limit = SIZE_MAX) const {
    return view().fanOut(selector, std::forward<F>(call), order, limit);
  }

  // As `fanOut`, with the delegates chosen by `wants` instead of one selector (`selector`
  // names the event in the log).
  template <class W, class F>
  size_t forEach(std::string_view selector, W&& wants, F&& call, Order order = Order::LastFirst,
                 size_t limit = SIZE_MAX) const {
    return view().forEach(selector, std::forward<W>(wants), std::forward<F>(call), order, limit);
  }

  // Whether some live delegate answers `ask` with true (asked in registration order, up to
  // the first yes). A delegate that throws is reported as in a walk and counts as no.
  template <class A>
  bool any(std::string_view selector, A&& ask) const {
    return view().any(selector, std::forward<A>(ask));
  }

  // The walk of `fanOut`, run later on the main queue; `call` is copied there. `owner` is
  // the object that holds this list: the walk is dropped when it is gone by then.
  template <class F>
  void fanOutOnMain(std::weak_ptr<const void> owner, std::string_view selector, F call,
                    Order order = Order::LastFirst) const {
    foundation::MainQueue::post([this, owner = std::move(owner), selector = std::string(selector),
                                 call = std::move(call), order]() mutable {
      if (auto alive = owner.lock()) fanOut(selector, call, order);
    });
  }

 private:
  void cleanLocked() {
    std::erase_if(list_, [](const auto& w) { return w.expired(); });
  }

  const std::string owner_;
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<D>> list_;
  std::vector<Ptr> kept_;
  ExceptionHandler onException_;
};

}  // namespace kestra
