#pragma once
// The agent's side of the SDK's door (sdk/foundation/FacadeGuard.h). Every call the agent makes
// into the application's code (its delegates, its completion blocks, its custom devices and
// extensions) and every operation the agent runs on its queues goes through here: an
// exception of any type ends that call or operation as its failure, with a line in the
// agent's day log naming the call and the exception's type, never its text (which may quote
// card data or whatever the code was working on). The state the call set ends with it.

#include <string>
#include <utility>

#include "sdk/agent/VexaNetworkAction.h"
#include "sdk/foundation/FacadeGuard.h"

namespace kestra::vexa_door {

// A door's line: to the agent's day log.
void log(const std::string& line);

// Logs the exception being handled for the call `name`; called inside the `catch`.
void failed(const char* name) noexcept;

// Runs `body` behind the door: an exception of any type is logged by `name` and its type, and
// the call answers R{}.
template <class R = void, class F>
R call(const char* name, F&& body) noexcept {
  return facade_guard::callLogged<R>(nullptr, &log, "OKTVexa", name, nullptr, std::forward<F>(body));
}

// The door of a public call `name` of `self`, an object of the agent's class `owner`
// (VexaDoorBodies.inc; nullptr for a static call), which it holds for the call's length
// (FacadeGuard.h's `hold`): an exception of any type is logged by the class, the call and its
// type, `error` (when given) says "General error / Unknown error", and the call answers R{}.
template <class R = void, class Self, class F>
R callAs(Self self, const char* owner, const char* name, foundation::Error* error, F&& body) noexcept {
  return facade_guard::callLogged<R>(self, &log, owner, name, error, std::forward<F>(body));
}

// The answer of an operation that ended by an exception: not sent, "General error / Unknown
// error".
VexaPostResult faultResult();

// The application's completion block behind the door: called at most once, however many
// paths reach it, and an exception it throws is logged by its type and goes no further.
// Empty for an empty block.
VexaPostCompletion once(VexaPostCompletion completion);

// Calls `completion` (when there is one) with `result`, behind the door.
void answer(const VexaPostCompletion& completion, const VexaPostResult& result) noexcept;

}  // namespace kestra::vexa_door
