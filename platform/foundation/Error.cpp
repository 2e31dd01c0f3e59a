#include "platform/foundation/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace foundation {

std::string Error::description() const {
  return domain + " " + std::to_string(code) + ": " + text;
}

std::string currentExceptionType() noexcept {
  try {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "an exception of no known type";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    return name;
  } catch (...) {
    return {};  // out of memory for the name: the caller's line still says that something threw
  }
}

}  // namespace foundation
