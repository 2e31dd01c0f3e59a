// Feeds arbitrary bytes, read as the stored check-in payload is read back (the JSON reader
// with its bound on nesting), to the agent's list of device serials for the configuration
// request. Any value gives a list: one {"bundle", "serial", "manufacturer"} per entry of the
// payload's "payload" list (none for anything else), the bundle a text, the serial and the
// manufacturer the entry's own or null.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/foundation/Json.h"
#include "sdk/agent/OKTVexa.h"

namespace checkin_serials {

const nlohmann::json& member(const nlohmann::json& entry, const char* key) {
  static const nlohmann::json kNull;
  if (!entry.is_object()) return kNull;
  const auto it = entry.find(key);
  return it == entry.end() ? kNull : *it;
}

}  // namespace checkin_serials

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto checkin = foundation::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!checkin) return -1;
  const nlohmann::json serials = kestra::OKTVexa::deviceSerialsPayloadOf(*checkin);
  if (!serials.is_array()) std::abort();
  const nlohmann::json* payload = nullptr;
  if (checkin->is_object())
    if (auto it = checkin->find("payload"); it != checkin->end() && it->is_array()) payload = &*it;
  if (serials.size() != (payload ? payload->size() : 0)) std::abort();
  for (size_t i = 0; i < serials.size(); ++i) {
    const auto& s = serials[i];
    const auto& entry = (*payload)[i];
    if (!s.is_object() || s.size() != 3 || !s.contains("bundle") || !s.at("bundle").is_string()) std::abort();
    if (!s.contains("serial") || s.at("serial") != checkin_serials::member(entry, "serial") ||
        !s.contains("manufacturer") || s.at("manufacturer") != checkin_serials::member(entry, "manufacturer"))
      std::abort();
  }
  (void)serials.dump();
  return 0;
}
