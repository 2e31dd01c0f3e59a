/*
 * Implements the door's plain functions, which hand the agent's log and the "OKTVexa" label to the
 * shared guard for failures and completion blocks.
 */
#include "sdk/agent/VexaDoor.h"

#include <atomic>
#include <memory>

#include "sdk/agent/VexaLog.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra::vexa_door {

// The line goes in as an argument, so a percent sign in it is not read as a format.
void log(const std::string& line) { kestra::VexaLog("%s", line.c_str()); }

void failed(const char* name) noexcept { facade_guard::failed("OKTVexa", name, nullptr, &log); }

VexaPostResult faultResult() {
  VexaPostResult r;
  r.success = false;
  r.error = KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral));
  return r;
}

void answer(const VexaPostCompletion& completion, const VexaPostResult& result) noexcept {
  (void)completion.call({"OKTVexa", "completion", &log}, result);
}

VexaPostCompletion once(VexaPostCompletion completion) {
  if (!completion) return {};
  // Copies of the block share this flag. `exchange` lets one caller see false, even when two
  // threads race.
  auto called = std::make_shared<std::atomic<bool>>(false);
  return [completion = std::move(completion), called](const VexaPostResult& r) {
    if (called->exchange(true)) return;
    (void)completion.call({"OKTVexa", "completion block", &log}, r);
  };
}

}  // namespace kestra::vexa_door
