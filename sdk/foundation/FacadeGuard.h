#pragma once
// The SDK's door: every public call of the SDK's classes (the facade `OKTKXDevices`, the
// device API `KXDevices`, the charging case, the agent) runs through `facade_guard::call`,
// and every call the SDK makes into the caller's code through the holders of
// KXCallerDoor.h, which use the same door, so no C++ exception crosses between the two. An exception of any type thrown below (a driver, a parser of a
// device's bytes, a library, the application's delegate or block) becomes the call's
// failure as the SDK answers every other one: the call's empty result (NO, nothing, 0), its
// error place filled with "General error / Unknown error", and a log line naming the class,
// the call and the exception's type. The exception's own text is never logged: it may quote
// the bytes it choked on, and those may be card data.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/foundation/CallerDoor.h"
#include "platform/foundation/Error.h"

namespace kestra::facade_guard {

inline foundation::Error* asErrorPlace(foundation::Error* error) { return error; }
template <class T>
foundation::Error* asErrorPlace(const T&) {
  return nullptr;
}

// The call's error place: the first `Error*` among its arguments (nullptr when it has none).
template <class... A>
foundation::Error* errorPlace(const A&... args) {
  foundation::Error* found = nullptr;
  ((found = found ? found : asErrorPlace(args)), ...);
  return found;
}

// Where a door's line goes: the SDK's log unless a part of the SDK keeps its own (the agent
// writes its day log). Set once at start-up; the line names the exception's type only.
using Logger = foundation::caller_door::Logger;

// Fills `error` (when given) and logs "<owner>: <name> failed by an exception (<type>)" for
// the call `name` of `owner` whose body threw; called inside the `catch`, so the line can
// name the exception's type. `log` nullptr: the SDK's log. The error is filled whatever the
// log does (a log handler of the caller's may throw too).
void failed(const char* owner, std::string_view name, foundation::Error* error, Logger log = nullptr) noexcept;

// The type of the exception being handled, demangled ("std::runtime_error", "int"); called
// inside a `catch`. Never its text.
std::string currentType() noexcept;

// The object a public call runs on, held for the call's length: a callback told within the call
// (a delegate told of the state a `disconnect` set, a refused request's completion, a stream's
// `OpenCompleted` in its `open`) may let the caller's last holder of it go, and the call's work
// after the callback still has it; the object goes as the call returns, on the caller's thread.
// An object shared by `std::shared_ptr` (`enable_shared_from_this`) is held; one the caller owns
// alone cannot be, and after each call out it touches nothing of itself unless its watch says
// it is still there (CallerDoor.h). Nothing for a static call (`nullptr`).
template <class T>
foundation::CallerHold hold(const T* object) noexcept {
  if constexpr (requires { object->weak_from_this(); })
    return foundation::CallerHold::of(object);
  else
    return {};
}
inline foundation::CallerHold hold(std::nullptr_t) noexcept { return {}; }

// The door of the public call `name` of `self` (nullptr: a static call), which it holds for the
// call's length (`hold`).
template <class R, class Self, class F>
R call(Self self, const char* owner, const char* name, foundation::Error* error, F&& body) noexcept {
  const auto held = hold(self);
  try {
    return body();
  } catch (...) {
    failed(owner, name, error);
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

// The same door with the line in `log` (the agent's day log).
template <class R, class Self, class F>
R callLogged(Self self, Logger log, const char* owner, const char* name, foundation::Error* error,
             F&& body) noexcept {
  const auto held = hold(self);
  try {
    return body();
  } catch (...) {
    failed(owner, name, error, log);
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace kestra::facade_guard
