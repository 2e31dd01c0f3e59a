/*
 * Holds the host's description of one device and turns it into the two JSON documents the agent
 * sends: a plug-in header with the field list, and a details object with live values. The
 * constructor fills two maps under shared check-in keys, one from key to value function and one
 * from key to title; `setDeviceValueWithBlock` adds to both. The header is built from the titles
 * and stored texts, the details by running the functions. One non-recursive mutex guards the maps,
 * version and images, while the identity texts and the two required functions are const and read
 * without it.
 */
#include "sdk/agent/VexaCustomDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaLocator.h"
#include "sdk/foundation/KXBase64.h"

namespace kestra {

namespace {

using nlohmann::json;

// The lambda takes `unsigned char` because `std::tolower` is undefined for the negative values a
// plain `char` can hold.
std::string customLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// `%f` gives six decimals, so 48.5 becomes "48.500000".
std::string coordinate(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string base64(const foundation::Bytes& bytes) { return KXBase64::encodeBase64WithData(bytes).value_or(""); }

// What a value of the host's that could not be read reports.
constexpr const char* kNotAvailable = "N/A";

}  // namespace

// Both macros are input to the include below and must be defined before it.
#define KX_DOOR_CLASS VexaCustomDevice
#define KX_DOOR_CALLS "sdk/agent/VexaCustomDeviceCalls.inc"
#include "sdk/agent/VexaDoorBodies.inc"

// Gives null when either function is empty, so a constructed device has both. Plain `new` is used
// because `make_shared` cannot reach the private constructor.
std::shared_ptr<VexaCustomDevice> VexaCustomDevice::createInside(std::string name, std::string model, std::string type,
                                                           std::string manufacturer, std::string serial,
                                                           BatteryBlock battery, FirmwareBlock firmware,
                                                           VexaLocator* locator) {
  if (!battery || !firmware) return nullptr;
  return std::shared_ptr<VexaCustomDevice>(new VexaCustomDevice(std::move(name), std::move(model), std::move(type),
                                                                std::move(manufacturer), std::move(serial),
                                                                std::move(battery), std::move(firmware), locator));
}

VexaCustomDevice::VexaCustomDevice(std::string name, std::string model, std::string type, std::string manufacturer,
                                   std::string serial, BatteryBlock battery, FirmwareBlock firmware,
                                   VexaLocator* locator)
    : name_(std::move(name)),
      model_(std::move(model)),
      type_(std::move(type)),
      manufacturer_(std::move(manufacturer)),
      serial_(upper(std::move(serial))),
      keyPrefix_(customLower(name_)),
      battery_(std::move(battery)),
      firmware_(std::move(firmware)),
      locator_(locator) {
  // Captures a copy of the function, not `this`, so the stored block does not depend on the
  // object's lifetime.
  const ValueBlock batteryValue = [b = battery_] {
    const auto level = b.call({"VexaCustomDevice", "battery block", &vexa_door::log});
    return level.answered() ? json(*level.value()) : json(kNotAvailable);
  };
  const ValueBlock firmwareValue = [f = firmware_] {
    return json(f.call({"VexaCustomDevice", "firmware block", &vexa_door::log}).valueOr(kNotAvailable));
  };
  customDeviceInfo_["battery"] = batteryValue;
  customDeviceInfo_[keyForCheckIn("batteryLevel")] = batteryValue;
  customDeviceNameToField_[keyForCheckIn("batteryLevel")] = "Battery Level";
  customDeviceInfo_["firmware"] = firmwareValue;
  customDeviceInfo_[keyForCheckIn("firmware")] = firmwareValue;
  customDeviceNameToField_[keyForCheckIn("firmware")] = "Device Firmware";
}

// The given locator is not owned and must outlive this object.
VexaLocator& VexaCustomDevice::locator() const { return locator_ ? *locator_ : VexaLocator::sharedLocator(); }

std::string VexaCustomDevice::pluginVersionInside() const {
  std::lock_guard lock(mutex_);
  // The shortest version the setter can build, such as "1.2.3", has five characters; an unset one
  // is empty and gives the default.
  return versionString_.size() >= 5 ? versionString_ : "1.0.0";
}

void VexaCustomDevice::setPluginVersionMajorInside(int64_t major, int64_t minor, int64_t build) {
  std::lock_guard lock(mutex_);
  versionString_ = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

// For "Scale X1", the field "Net Weight_kg" is stored as "scale x1_NetWeight-kg", its case kept. A
// field that reduces to an existing key replaces that key's function and title.
void VexaCustomDevice::setDeviceValueWithBlockInside(ValueBlock block, const std::string& field, const std::string& title) {
  std::string key = field;
  key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
  std::replace(key.begin(), key.end(), '_', '-');
  std::lock_guard lock(mutex_);
  customDeviceInfo_[keyForCheckIn(key)] = std::move(block);
  customDeviceNameToField_[keyForCheckIn(key)] = title;
}

// An absent image leaves the stored one as it was.
void VexaCustomDevice::setDeviceImageInside(const std::optional<foundation::Bytes>& imageJpeg,
                                      const std::optional<foundation::Bytes>& thumbnailJpeg) {
  std::lock_guard lock(mutex_);
  if (imageJpeg) imageBase64String_ = base64(*imageJpeg);
  if (thumbnailJpeg) thumbnailBase64String_ = base64(*thumbnailJpeg);
}

// Takes no lock, as `keyPrefix_` is const; callers use it while holding `mutex_`, so locking here
// would deadlock.
std::string VexaCustomDevice::keyForCheckInInside(const std::string& key) const { return keyPrefix_ + "_" + key; }

json VexaCustomDevice::getCustomDeviceDetailsInside() {
  std::map<std::string, ValueBlock> blocks;
  {
    std::lock_guard lock(mutex_);
    blocks = customDeviceInfo_;
  }
  json details = json::object();
  const std::string batteryKey = keyForCheckIn("batteryLevel");
  // The host's functions run without the lock (they may call back into this object), each
  // behind the door: one that throws costs its own key only.
  auto value = [](const char* what, const ValueBlock& block) -> json {
    return block.call({"VexaCustomDevice", what, &vexa_door::log}).valueOr(json(kNotAvailable));
  };
  // Details carry the battery level as text, "87" rather than the number 87 that the constructor's
  // block returns. The function is asked anew for each battery key.
  const ValueBlock batteryText = [this] {
    const auto level = battery_.call({"VexaCustomDevice", "battery block", &vexa_door::log});
    return level.answered() ? json(std::to_string(*level.value())) : json(kNotAvailable);
  };
  for (const auto& [key, block] : blocks) {
    // This key is filled after the loop, in its text form.
    if (key == "battery") continue;
    details[key] = key == batteryKey ? value("battery block", batteryText) : value("value block", block);
  }
  details["battery"] = value("battery block", batteryText);
  details["firmware"] = json(firmware_.call({"VexaCustomDevice", "firmware block", &vexa_door::log}).valueOr(kNotAvailable));
  details["lat"] = coordinate(locator().lastLatitude());
  details["lng"] = coordinate(locator().lastLongitude());
  return details;
}

json VexaCustomDevice::getCustomDeviceFieldsInside() const {
  std::lock_guard lock(mutex_);
  json fields = json::array();
  int64_t order = 0;
  // The map is sorted by key, so `order` follows the keys and not the order of registration:
  // adding "scale x1_NetWeight-kg" puts it at "0" and moves "scale x1_batteryLevel" to "1", since
  // capitals sort first.
  for (const auto& [key, title] : customDeviceNameToField_)
    fields.push_back({{"field", key}, {"name", title}, {"displayType", "string"}, {"order", std::to_string(order++)}});
  return fields;
}

std::optional<json> VexaCustomDevice::getCustomDevicePluginDataInside() {
  // Both calls lock `mutex_` themselves, so they must finish before the lock below is taken.
  const json fields = getCustomDeviceFields();
  const std::string version = pluginVersion();
  std::lock_guard lock(mutex_);
  return json{{"serviceType", "device_plugin"},
              {"payload",
               {{"type", "device_plugin"},
                {"version", version},
                {"plugin", keyPrefix_},
                {"name", name_},
                {"fields", fields},
                {"image", imageBase64String_},
                {"thumbnail", thumbnailBase64String_}}}};
}

}  // namespace kestra
