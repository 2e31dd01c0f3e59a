// Feeds arbitrary bytes to the agent's readers of management-server answers (check-in,
// configuration and device tag): they must decide without crashing, a refused check-in
// always says why, and a refused tag gives the server's message as its reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/foundation/Json.h"
#include "sdk/agent/VexaNetworkAction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = kestra::readCheckInAnswer(body, 200);
  if (!answer.accepted && answer.detail.empty() && !answer.message) std::abort();
  if (auto jobs = kestra::readConfigAnswer(body); jobs && !jobs->is_array()) std::abort();
  const auto tag = kestra::readDeviceTagAnswer(body);
  if (!tag.accepted) {
    // The reason is the server's message as the JSON text holds it (escapes decoded).
    const auto parsed = foundation::parseJson(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("message") ||
        parsed->at("message") != tag.reason)
      std::abort();
  }
  return 0;
}
