#include "sdk/device/FacadeGuard.h"

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra::facade_guard {

std::string currentType() noexcept { return KXUNISDKGlobals::currentExceptionType(); }

void failed(const char* owner, const char* name, foundation::Error* error, Logger log) noexcept {
  try {
    const std::string type = KXUNISDKGlobals::currentExceptionType();
    if (log) {
      log(std::string(owner) + ": " + name + " failed by an exception (" + type + ")");
    } else {
      KXUNISDKGlobals::LOG("%s: %s failed by an exception (%s)", owner, name, type.c_str());
    }
    if (error) *error = KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral));
  } catch (...) {
    // Out of memory for the line, or the log's own fault: the call's empty answer still says
    // it failed.
  }
}

}  // namespace kestra::facade_guard
