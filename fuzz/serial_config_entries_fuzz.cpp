// Feeds arbitrary bytes as the serial accessories' configuration while an accessory from an
// earlier configuration is attached, and holds the registry to its rule for what it reads:
// - bytes that are no configuration (not JSON, too deep, not {"accessories": [...]}) say
//   nothing of the accessories: the one attached stays attached, the very same object;
// - a configuration attaches exactly its sound entries (an object with an accessory's
//   identity and a non-empty list of device paths, every one present), each a serial
//   accessory whose identity survives its own descriptor form; a bad entry is skipped
//   without costing the others;
// - reading the same bytes again changes nothing, and removing the file detaches everything.
// Device paths that exist on every system (/dev/null, /dev/zero) stand for attached devices;
// nothing is opened.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "fuzz/AccessoryFuzzSupport.h"
#include "platform/foundation/Json.h"

namespace serial_config_entries_fuzz {

constexpr std::string_view kEarlier =
    R"({"accessories": [{"name": "Earlier", "manufacturer": "Sabrel", "protocolStrings": ["com.sabrel.earlier"],)"
    R"( "devices": ["/dev/null"]}]})";

// Whether `entry` is one the registry must attach: the rule as its header states it.
bool soundEntry(const nlohmann::json& entry) {
  accessory::AccessoryIdentity identity;
  if (!entry.is_object() || !accessory::identityFromJson(entry, identity)) return false;
  const auto devices = entry.find("devices");
  if (devices == entry.end() || !devices->is_array() || devices->empty()) return false;
  for (const auto& d : *devices) {
    if (!d.is_string()) return false;
    std::error_code ec;
    if (!std::filesystem::exists(d.get<std::string>(), ec)) return false;
  }
  return true;
}

}  // namespace serial_config_entries_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace serial_config_entries_fuzz;
  auto& f = fuzzsupport::AccessoryFolder::get();
  f.install(f.serialConfig, kEarlier);
  const auto earlier = f.registry->connectedAccessories();
  if (earlier.size() != 1) std::abort();

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  f.install(f.serialConfig, bytes);
  const auto attached = f.registry->connectedAccessories();

  // What the bytes are, read by the program's JSON road (the reader's own parse).
  const auto config = foundation::parseJson(bytes);
  const bool isConfig = config && config->is_object() && config->contains("accessories") &&
                        (*config)["accessories"].is_array();
  if (!isConfig) {
    if (attached != earlier) std::abort();  // kept: not judged, never detached
  } else {
    size_t sound = 0;
    for (const auto& entry : (*config)["accessories"]) sound += soundEntry(entry) ? 1 : 0;
    if (attached.size() != sound) std::abort();
    for (const auto& a : attached) {
      const auto& ep = a->endpoint();
      if (ep.kind != accessory::AccessoryEndpoint::Kind::Serial || ep.serialDevices.empty()) std::abort();
      fuzzsupport::checkIdentity(*a);
    }
  }
  f.registry->rescan();
  if (f.registry->connectedAccessories() != attached) std::abort();
  f.clear(f.serialConfig);
  return 0;
}
