#pragma once
// The SDK's door into the caller's code: the platform's door (platform/foundation/CallerDoor.h)
// under the SDK's names. Whatever the SDK calls that is not its own work (an application's
// delegate, log handler, completion block or plug-in, a custom device's function, a provider
// or transport the caller installed, or a part of the SDK standing where a caller may stand)
// is held in one of these types and can be called only through it: none of them hands out the
// function or a pointer the SDK could call it through (a delegate goes back only to the
// caller's own getter, as `return slot.forCaller();`), so an unguarded call does not build.
// The checks by type (tools/checks/KestraChecks.cpp, in every clang compile of the SDK) fail
// on a callback held or called any other way: what counts is derived from the installed
// headers by shape (an interface a caller implements that a public call takes, a function value
// a public call takes), whatever its name. Every interface the SDK calls out through derives from KXDelegate (or, for
// one declared below the SDK, from its base `foundation::CallerInterface`).
//
// Every call runs behind the door: an exception of any type ends that call, is logged by the
// holder's owner, the callback's name and the exception's type (never its text, which may
// quote card bytes) in the SDK's log unless the holder names a log of its own, and the call
// answers `KXCallOutcome::kThrew`; the code that called ends whatever it set for that call (a
// wait, a session, an update). No holder keeps a lock of its own across the call: the
// callback is taken under the holder's lock and called after it is released, so the caller's
// code may call its holder back (replace or remove itself). The code that calls out holds no
// lock of its own across the call either; the one kind kept is a delivery's own order (a
// stream's bytes go to its owner one delivery at a time, as a serial queue runs its blocks),
// which a lock releases on every way out.
//
// Threads: every member may be called from any thread at the same time; `KXBlock` and `KXKept`
// are values, like the `std::function` and the pointer they hold (one object is not assigned
// while another thread calls it).

#include "platform/foundation/CallerDoor.h"
#include "sdk/foundation/FacadeGuard.h"
#include "sdk/foundation/KXDelegate.h"

namespace kestra {

// What one call into the caller's code came to: nobody to call, an answer, or an exception.
using KXCallOutcome = foundation::CallOutcome;
// The answer of a call into the caller's code that returns a value.
template <class R>
using KXCallAnswer = foundation::CallAnswer<R>;

// `run`, `ask`, `threw` and the `Site` of a call (CallerDoor.h).
namespace caller_door = foundation::caller_door;

// The life of an object that calls out, asked once a call has returned (CallerDoor.h); a
// `KXDelegateSlot` an object keeps as a member has one (`watch()`).
using KXLife = foundation::CallerLife;

// One delegate of the caller's, held weakly (or strongly with `keep`).
template <class D>
using KXDelegateSlot = foundation::CallerSlot<D>;
// One object of the caller's inside a value the caller fills in (a field of a record it hands
// over), kept strongly.
template <class D>
using KXKept = foundation::CallerKept<D>;
// A block of the caller's; a lambda goes where one is taken.
template <class Signature>
using KXBlock = foundation::CallerBlock<Signature>;
// A replaceable handler of the caller's that other threads call.
template <class... Args>
using KXHandler = foundation::CallerHandler<Args...>;

}  // namespace kestra
