/*
 * Converts an accessory's identity between JSON and its struct, and builds the JSON that
 * represents an attached accessory. Reading goes field by field through one helper into a local
 * identity, and a field of the wrong type ends it. Writing starts from the same key names, so what
 * is written can be read back.
 */
#include "platform/accessory/Accessory.h"

#include <nlohmann/json.hpp>

namespace accessory {

namespace {
// Returns false only for a value of the wrong type: a missing key or null gives an empty text and
// true, while {"name": 5} gives false and leaves `out` as it was.
bool readText(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.clear();
    return true;
  }
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}
}  // namespace

bool identityFromJson(const nlohmann::json& j, AccessoryIdentity& out) {
  if (!j.is_object()) return false;
  AccessoryIdentity id;
  if (!readText(j, "name", id.name) || !readText(j, "manufacturer", id.manufacturer) ||
      !readText(j, "modelNumber", id.modelNumber) ||
      !readText(j, "serialNumber", id.serialNumber) ||
      !readText(j, "firmwareRevision", id.firmwareRevision) ||
      !readText(j, "hardwareRevision", id.hardwareRevision))
    return false;
  // May be absent, null or empty, but one element that is not a string refuses the whole
  // descriptor.
  auto it = j.find("protocolStrings");
  if (it != j.end() && !it->is_null()) {
    if (!it->is_array()) return false;
    for (const auto& p : *it) {
      if (!p.is_string()) return false;
      id.protocolStrings.push_back(p.get<std::string>());
    }
  }
  // Assigned only once every field has passed, so a refused descriptor leaves the caller's
  // identity untouched.
  out = std::move(id);
  return true;
}

nlohmann::json identityToJson(const AccessoryIdentity& id) {
  return nlohmann::json{{"name", id.name},
                        {"manufacturer", id.manufacturer},
                        {"modelNumber", id.modelNumber},
                        {"serialNumber", id.serialNumber},
                        {"firmwareRevision", id.firmwareRevision},
                        {"hardwareRevision", id.hardwareRevision},
                        {"protocolStrings", id.protocolStrings}};
}

Accessory::Accessory(uint32_t connectionID, AccessoryIdentity identity, AccessoryEndpoint endpoint)
    : connectionID_(connectionID), identity_(std::move(identity)), endpoint_(std::move(endpoint)) {}

void Accessory::setDelegate(std::weak_ptr<AccessoryDelegate> delegate) { delegate_.set(std::move(delegate)); }

std::shared_ptr<AccessoryDelegate> Accessory::delegate() const { return delegate_.forCaller(); }

nlohmann::json Accessory::toJson() const {
  nlohmann::json j = identityToJson(identity_);
  // Stored from a uint32_t, so it is an unsigned JSON number, which accessoryFromNotification
  // requires when it looks the accessory up by this id.
  j["connectionID"] = connectionID_;
  return j;
}

}  // namespace accessory
