#pragma once
// The facade's door: every public call of `OKTKXDevices` runs through `facade_guard::call`,
// so no C++ exception leaves the SDK. An exception thrown below (a driver, a parser of a
// device's bytes, a library) becomes the call's failure as the SDK answers every other one:
// the call's empty result (NO, nothing, 0), its error place filled with "General error /
// Unknown error", and a log line naming the call and the exception's type. The exception's
// own text is never logged: it may quote the bytes it choked on, and those may be card data.

#include <type_traits>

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

// Logs and fills `error` (when given) for the call `name` whose body threw; called inside
// the `catch`, so the line can name the exception's type.
void failed(const char* name, foundation::Error* error) noexcept;

template <class R, class F>
R call(const char* name, foundation::Error* error, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    failed(name, error);
  }
  if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace kestra::facade_guard
