#include "sdk/foundation/FacadeGuard.h"

#include "sdk/foundation/KXCallerDoor.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra::facade_guard {

std::string currentType() noexcept { return KXUNISDKGlobals::currentExceptionType(); }

void failed(const char* owner, std::string_view name, foundation::Error* error, Logger log) noexcept {
  try {
    const std::string type = KXUNISDKGlobals::currentExceptionType();
    const std::string line = std::string(owner) + ": " + std::string(name) + " failed by an exception (" + type + ")";
    if (log)
      log(line);
    else
      KXUNISDKGlobals::LOG("%s", line.c_str());
  } catch (...) {
    // Out of memory for the line, or the log's own fault: the call's answer is made all the same.
  }
  if (!error) return;
  try {
    *error = KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral));
  } catch (...) {
    // No memory for the text: the error still says the call failed.
    error->code = kErrorGeneral;
  }
}

}  // namespace kestra::facade_guard

namespace kestra::caller_door {

void threw(const Site& site) noexcept { facade_guard::failed(site.owner, site.name, nullptr, site.log); }

}  // namespace kestra::caller_door
