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

namespace kestra {
namespace {
// The door's lines of the platform's and the SDK's holders go to the SDK's log, from the
// moment the library is loaded.
void sdkLog(const std::string& line) { KXUNISDKGlobals::LOG("%s", line.c_str()); }
[[maybe_unused]] const bool kDoorLogInstalled = (foundation::caller_door::setLog(&sdkLog), true);
}  // namespace
}  // namespace kestra
