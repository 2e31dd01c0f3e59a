#include "sdk/device/FacadeGuard.h"

#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra::facade_guard {

void failed(const char* name, const std::type_info* type, foundation::Error* error) noexcept {
  try {
    KXUNISDKGlobals::LOG("OKTKXDevices: %s failed by an exception (%s)", name, type ? type->name() : "of no known type");
    if (error) *error = KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral));
  } catch (...) {
    // Out of memory for the line: the call's empty answer still says it failed.
  }
}

}  // namespace kestra::facade_guard
