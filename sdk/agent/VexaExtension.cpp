/*
 * Keeps an extension's declared fields and their values in one user defaults dictionary and builds
 * the check-in message from it. A value set with its field travels through `setField`, which lists
 * the field's record, then `setDetail`, which stores the value under the same detail key. Readers
 * load the dictionary afresh each time; only the version text lives in memory. `mutex_` is not
 * recursive, so bodies that take it must not call another locking member while holding it.
 */
#include "sdk/agent/VexaExtension.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/foundation/UserDefaults.h"
#include "sdk/agent/VexaDoor.h"

namespace kestra {

namespace {

using nlohmann::json;

// Removes the space character only; tabs and letter case stay.
std::string withoutSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

foundation::UserDefaults& extensionDefaults() { return foundation::UserDefaults::standard(); }

}  // namespace

#define KX_DOOR_CLASS VexaExtension
#define KX_DOOR_CALLS "sdk/agent/VexaExtensionCalls.inc"
#include "sdk/agent/VexaDoorBodies.inc"

// `pluginName_` is built from `name_`, not from `name`, which has been moved from by then. This
// relies on `name_` being declared first in the class.
VexaExtension::VexaExtension(std::string name) : name_(std::move(name)), pluginName_(composeKeyFromPrettyName(name_)) {}

std::string VexaExtension::composeKeyFromPrettyNameInside(const std::string& name) {
  std::string key;
  size_t start = 0;
  bool first = true;
  for (;;) {
    const size_t at = name.find(' ', start);
    std::string word = name.substr(start, at == std::string::npos ? std::string::npos : at - start);
    for (size_t i = 0; i < word.size(); ++i) {
      // `toupper` and `tolower` are undefined for negative values, which a plain char above 127
      // may be, hence the unsigned cast.
      const auto c = static_cast<unsigned char>(word[i]);
      // The first word is all lower case and later words get a capital: "my_app STORE" gives
      // "my_app" and "Store", then "my-appStore". A leading space makes the first word empty, so "
      // Store" gives "Store".
      word[i] = char(!first && i == 0 ? std::toupper(c) : std::tolower(c));
    }
    key += word;
    first = false;
    if (at == std::string::npos) break;
    start = at + 1;
  }
  std::replace(key.begin(), key.end(), '_', '-');
  return key;
}

std::string VexaExtension::displayTypeInside(uint64_t type) {
  switch (type) {
    case kBool: return "bool";
    case kString: return "string";
    case kInt: return "int";
    case kList: return "list";
    case kFile: return "file";
    // Numbers outside the enum, such as 5, give empty text.
    default: return "";
  }
}

std::string VexaExtension::configTypeInside(uint64_t type) { return displayTypeInside(type); }

std::string VexaExtension::pluginVersionInside() const {
  std::lock_guard lock(mutex_);
  // Anything shorter than five characters, the unset version included, is reported as "1.0.1":
  // "2.0" is replaced, "2.0.0" is kept.
  return version_.size() >= 5 ? version_ : "1.0.1";
}

void VexaExtension::setPluginVersionInside(std::string version) {
  std::lock_guard lock(mutex_);
  version_ = std::move(version);
}

void VexaExtension::setPluginVersionMajorInside(int64_t major, int64_t minor, int64_t build) {
  setPluginVersion(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build));
}

// With plug-in key storeKiosk, "Idle Time" gives storeKiosk_IdleTime, and so does "IdleTime": both
// name one field.
std::string VexaExtension::detailKey(const std::string& field) const { return pluginName_ + "_" + withoutSpaces(field); }

json VexaExtension::stored() const {
  auto dictionary = extensionDefaults().dictionaryForKey(pluginName_);
  // A missing or non-object entry becomes an empty object, because indexing an array by a string
  // key would throw in the callers. Callers hold `mutex_` from here until `store`, or a change
  // made in between would be overwritten.
  return dictionary && dictionary->is_object() ? *dictionary : json::object();
}

void VexaExtension::store(const json& dictionary) {
  foundation::noteIfNotKept(extensionDefaults().setObject(pluginName_, dictionary), "The agent's setting " + std::string(pluginName_));
}

void VexaExtension::setValueInside(const json& value, const std::string& field, const std::string& title,
                             uint64_t displayTypeNumber, uint64_t configTypeNumber,
                             const std::optional<std::string>& section, bool passive,
                             const std::optional<std::string>& regEx, const std::optional<json>& defaultValue,
                             const std::optional<json>& values, uint64_t min, uint64_t max, int64_t order) {
  json record = json::object();
  record["extension"] = name_;
  record["field"] = detailKey(field);
  record["name"] = title;
  record["displayType"] = displayType(displayTypeNumber);
  record["configurable"] = "true";
  if (section) record["section"] = *section;
  record["passive"] = passive ? "true" : "false";
  record["type"] = configType(configTypeNumber);
  if (regEx) record["regEx"] = *regEx;
  if (defaultValue) record["defaultValue"] = *defaultValue;
  // `values` goes into the record under "value"; the field's current value is kept apart, in
  // "details".
  if (values) record["value"] = *values;
  // Both limits must be non-zero to be written: 1 and 10 are, while 0 and 10 leave out both.
  if (min != 0 && max != 0) {
    // Sent as the signed decimal text of the number given.
    record["min"] = std::to_string(int64_t(min));
    record["max"] = std::to_string(int64_t(max));
  }
  record["order"] = std::to_string(order);
  // Both calls lock `mutex_` themselves, so it must not be held here.
  setField(record);
  setDetail(value, field);
}

void VexaExtension::setValueInside(const json& value, const std::string& field, const std::string& title,
                             uint64_t displayTypeNumber, int64_t order) {
  setField({{"extension", name_},
            {"field", detailKey(field)},
            {"name", title},
            {"displayType", displayType(displayTypeNumber)},
            {"configurable", "false"},
            {"order", std::to_string(order)}});
  setDetail(value, field);
}

void VexaExtension::setFieldInside(const json& record) {
  std::lock_guard lock(mutex_);
  json dictionary = stored();
  json& fields = dictionary["fields"];
  if (!fields.is_array()) fields = json::array();
  // A field already listed keeps its first record, title and order included. The `contains` test
  // guards the const lookup, which is undefined for a missing key.
  const bool known = std::any_of(fields.begin(), fields.end(), [&](const json& f) {
    return f.is_object() && record.contains("field") && f.value("field", json()) == record["field"];
  });
  if (!known) fields.push_back(record);
  dictionary["extension"] = name_;
  store(dictionary);
}

void VexaExtension::setDetailInside(const json& value, const std::string& field) {
  std::lock_guard lock(mutex_);
  json dictionary = stored();
  json& details = dictionary["details"];
  if (!details.is_object()) details = json::object();
  details[detailKey(field)] = value;
  store(dictionary);
}

bool VexaExtension::updateValueInside(const json& value, const std::string& field) {
  std::lock_guard lock(mutex_);
  json dictionary = stored();
  auto details = dictionary.find("details");
  // Unlike `setDetail`, this never creates an entry: an undeclared field gives false and nothing
  // is written.
  if (details == dictionary.end() || !details->is_object() || !details->contains(detailKey(field))) return false;
  (*details)[detailKey(field)] = value;
  store(dictionary);
  return true;
}

std::optional<json> VexaExtension::getValueForFieldInside(const std::string& field) const {
  std::lock_guard lock(mutex_);
  const json dictionary = stored();
  const auto details = dictionary.find("details");
  if (details == dictionary.end() || !details->is_object()) return std::nullopt;
  const auto it = details->find(detailKey(field));
  // Empty means no value is stored; a stored JSON null comes back as a filled optional.
  if (it == details->end()) return std::nullopt;
  return *it;
}

json VexaExtension::getExtensionDetailsInside() {
  std::lock_guard lock(mutex_);
  const json dictionary = stored();
  const auto details = dictionary.find("details");
  return details != dictionary.end() && details->is_object() ? *details : json::object();
}

std::optional<json> VexaExtension::getExtensionPluginDataInside() {
  // The fields are copied out in a scope of their own so that the lock is released before
  // `pluginVersion()` takes it again.
  json fields;
  {
    std::lock_guard lock(mutex_);
    const json dictionary = stored();
    const auto it = dictionary.find("fields");
    // An extension without fields still announces itself, with an empty list.
    fields = it != dictionary.end() && it->is_array() ? *it : json::array();
  }
  return json{{"serviceType", "device_plugin"},
              {"payload",
               {{"type", pluginType()},
                {"version", pluginVersion()},
                {"plugin", pluginName_},
                {"name", name_},
                {"fields", fields}}}};
}

void VexaExtension::clearDataInside() {
  if (pluginName_.empty()) return;
  std::lock_guard lock(mutex_);
  // Removes fields and details together; the names and version in this object stay, so a later
  // `setField` starts from an empty dictionary.
  foundation::noteIfNotKept(extensionDefaults().removeObjectForKey(pluginName_), "The agent's setting " + std::string(pluginName_));
}

}  // namespace kestra
