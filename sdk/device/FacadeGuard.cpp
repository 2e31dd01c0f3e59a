#include "sdk/device/FacadeGuard.h"

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra::facade_guard {

void failed(const char* name, foundation::Error* error) noexcept {
  try {
    KXUNISDKGlobals::LOG("OKTKXDevices: %s failed by an exception (%s)", name,
                         KXUNISDKGlobals::currentExceptionType().c_str());
    if (error) *error = KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral));
  } catch (...) {
    // Out of memory for the line: the call's empty answer still says it failed.
  }
}

}  // namespace kestra::facade_guard
