// The check-in JSON: one entry per device (the phone, the connected accessories, the host's
// own devices), the caches that keep reporting an accessory after it went, and the plug-in
// header messages.

#include <map>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/system/PhoneFacts.h"
#include "sdk/agent/OKTVexa.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaLog.h"

namespace kestra {

using nlohmann::json;

namespace {

// Builds the JSON a check-in sends and stores it so that the next one can repeat devices no longer
// seen. getCheckinJSONInside merges the cached entries with fresh ones by serial, and
// collectDevicesInfoInside writes the merged result back to the settings. Building entries also
// gathers plug-in header messages in pluginsData_, which has its own mutex and is emptied when a
// build starts. Plug-ins and devices are asked through doors, so a call that throws costs only its
// own part. sendPluginHeadersInside posts a header message on its own when its version is newer
// than the stored one.
constexpr const char* kPayloadCacheKey = "OKTVEXA_DEVICES_CHECK_IN_PAYLOAD";
constexpr const char* kHeaderCacheKey = "OKTVEXA_DEVICES_PLUGIN_HEADER_PAYLOAD";
// One flag serves all plug-ins. Until it is set, a header is sent whatever version is stored.
constexpr const char* kPluginUploadFlagKey = "OKTVEXA_PLUGIN_UPLOAD_FLAG";
constexpr int kConnected = 2;  // the facade's connection state "connected"
constexpr const char* kNoSerial = "N/A";  // the serial of an accessory that gives none

foundation::UserDefaults& defaults() { return foundation::UserDefaults::standard(); }

// Without a company code the value is null, so the key is still present in each entry.
json companyCode() {
  auto code = OKTVexa::getCompanyCode();
  return code ? json(*code) : json(nullptr);
}

// The text can hold any kind of JSON, so callers check for an object or an array before using it.
std::optional<json> cached(const char* key) {
  auto text = defaults().stringForKey(key);
  if (!text) return std::nullopt;
  return foundation::parseJson(*text);
}

// The active device type that reaches the accessory named `name`, if the name tells.
std::optional<int> typeForName(const std::string& name) {
  // The tests run in this order, so a name that contains words of two groups gets the type of the
  // first.
  if (VexaHelper::string(name, "pellan") || VexaHelper::string(name, "kestra") || VexaHelper::string(name, "toravel"))
    return 0;
  if (VexaHelper::string(name, "skyrik") || VexaHelper::string(name, "skyrig")) return 2;
  if (VexaHelper::string(name, "vkp")) return 1;
  // Without a type the caller reads the device with no route of its own, through whichever device
  // is active.
  return std::nullopt;
}

}  // namespace

// Dotted versions compare part by part as numbers ("1.10" is after "1.9", "2.0" after
// "1.10"); a missing part counts as 0.
int compareVersions(const std::string& a, const std::string& b) {
  // Splits at each dot, and the text after the last dot is a part even when it is empty: "1.10"
  // gives 1 and 10, "1." gives two parts and "" gives one.
  auto parts = [](const std::string& s) {
    std::vector<long long> out;
    size_t start = 0;
    while (start <= s.size()) {
      size_t dot = s.find('.', start);
      if (dot == std::string::npos) dot = s.size();
      out.push_back(foundation::longLongValue(std::string_view(s).substr(start, dot - start)));
      start = dot + 1;
    }
    return out;
  };
  const auto pa = parts(a), pb = parts(b);
  // The first differing part decides. For "1.10" and "1.9" the second parts are 10 and 9, so the
  // result is 1; "1" and "1.0" compare equal.
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const long long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Messages are compared whole, so an exact repeat is dropped while one that differs in any field
// is kept beside the earlier one. The mutex is needed because accessory and phone entries are
// built on different queues and both add here.
void OKTVexa::addPluginData(const std::optional<json>& data) {
  if (!data || data->is_null()) return;
  std::lock_guard lock(pluginsDataMutex_);
  for (const auto& d : pluginsData_)
    if (d == *data) return;
  pluginsData_.push_back(*data);
}

// The order of steps sets the result: clear the headers, put the cached entries, then put the
// fresh ones, which win where keys are equal.
json OKTVexa::getCheckinJSONInside() {
  try {
    {
      // The inner block releases the mutex before addPluginData takes it again further down.
      std::lock_guard lock(pluginsDataMutex_);
      pluginsData_.clear();
    }
    std::map<std::string, json> bySerial;
    auto put = [&](const json& entry) {
      auto serial = entry.is_object() ? entry.find("serial") : entry.end();
      if (!entry.is_object() || serial == entry.end() || !serial->is_string()) {
        // One entry the server could not file must not cost the others their check-in.
        kestra::VexaLog("<OKTVexa> Device entry without serial left out");
        return;
      }
      // Accessories without a serial number share the stand-in: keep them apart by kind.
      std::string key = serial->get<std::string>();
      // An accessory with type "unknown" and name "PellanPro 7" gets the key
      // "N/A|unknown|PellanPro 7". Two of the same kind without serials share a key, and the later
      // one stays. The entry itself keeps the plain "N/A".
      if (key == kNoSerial) key += "|" + foundation::textForKey(entry, "deviceType") + "|" +
                                  foundation::textForKey(entry, "deviceSubType");
      // The entry is replaced as a whole; fields of the older one are not merged in.
      bySerial[key] = entry;
    };
    if (auto cache = cached(kPayloadCacheKey); cache && cache->is_object()) {
      auto payload = cache->find("payload");
      if (payload != cache->end() && payload->is_array())
        for (const auto& e : *payload) put(e);
    }
    // Cached headers are added after the clearing above, so those of accessories that are gone are
    // stored again with the new ones.
    if (auto headers = cached(kHeaderCacheKey); headers && headers->is_array())
      for (const auto& h : *headers) addPluginData(h);
    // Besides returning the entries, this call fills pluginsData_ with the headers of the plug-ins
    // it asks.
    for (const auto& e : getDevicePayloadJSONs()) put(e);
    json out = {{"serviceType", "check_in"}, {"payload", json::array()}};
    // The map is sorted, so the payload comes out in key order, and each entry is moved because
    // the map is not used again.
    for (auto& [serial, entry] : bySerial) out["payload"].push_back(std::move(entry));
    return out;
  } catch (...) {
    vexa_door::failed("check-in payload");
    // The empty object has no payload, which deviceSerialsPayloadOfInside turns into an empty
    // list.
    return json::object();
  }
}

// Reads accessories and phone on their own queues and custom devices on the calling thread, then
// blocks until the queues are done. Entries arrive in no fixed order, which the merge by serial
// does not mind.
json OKTVexa::getDevicePayloadJSONsInside() {
  try {
    // The operations share ownership of the list and its mutex, since they run on other threads
    // than this call.
    auto result = std::make_shared<std::vector<json>>();
    auto resultMutex = std::make_shared<std::mutex>();
    auto append = [result, resultMutex](json entry) {
      std::lock_guard lock(*resultMutex);
      result->push_back(std::move(entry));
    };
    // A weak pointer keeps a queued operation from holding the agent alive; if the agent is gone,
    // the operation does nothing.
    std::weak_ptr<OKTVexa> weak = weak_from_this();
    payloadKXDevicesQueue_.addOperation([weak, append] {
      auto self = weak.lock();
      if (!self) return;
      // The facade's view behind the door: a query that threw leaves the accessories out of
      // this payload (or, for one device's routing, that device).
      self->listenToDevices();
      const auto state = self->devices_.ask<int>("connstate", [](VexaDevices& d) { return d.connstate(); });
      // A failed query becomes -1, which is treated like a device that is not connected.
      if (state.valueOr(-1) != kConnected) return;
      self->status("Reading devices info");
      Error error;
      const auto listed = self->devices_.ask<std::vector<std::shared_ptr<KXDeviceInfo>>>(
          "getConnectedDevicesInfo", [&](VexaDevices& d) { return d.getConnectedDevicesInfo(&error); });
      if (!listed.answered()) return;
      const auto& infos = *listed.value();
      // Each device is read on this thread alone: the host's choice of device stays as it is.
      for (const auto& info : infos) {
        if (!info) continue;
        // The route lives for one turn of the loop, so it is given up before the next device is
        // routed.
        std::optional<std::shared_ptr<void>> route;
        if (auto type = typeForName(info->name)) {
          route = self->routeThisThreadTo(*type);
          // A device whose route could not be set is skipped, since its entry would describe
          // whichever device is active instead.
          if (!route) continue;
        }
        // A failed read appends an empty object here; the merge drops it later for having no
        // serial.
        append(self->getCheckinPayloadForOKTDeviceJSON());
      }
      // This second pass collects plug-in information for the delegate and the stored copy; it
      // does not go into the check-in entries.
      json deviceInfo = json::array();
      for (const auto& info : infos) {
        if (!info) continue;
        // The device's plug-in behind the door: one that throws leaves its device out of the list.
        const auto di = self->pluginForName(info->name, false)
                            .ask<std::optional<json>>({"OKTVexa", "deviceInfo", &vexa_door::log},
                                                      [](VexaKXDevicePlugin& plugin) { return plugin.deviceInfo(); });
        if (di.answered() && *di.value()) deviceInfo.push_back(**di.value());
      }
      {
        // The lock covers only the store. It is released before the delegate is called, so a
        // delegate may call back into the agent.
        std::lock_guard lock(self->mutex_);
        self->oktDeviceInfo_ = std::make_shared<json>(deviceInfo);
      }
      self->performDelegateSelector(vexasel::oktDevicesInfo, deviceInfo);
    });
    payloadMobileQueue_.addOperation([weak, append] {
      if (auto self = weak.lock()) append(self->getCheckinPayloadForMobileDeviceJSON());
    });
    // The loop walks a copy of the list, so registrations made meanwhile do not disturb it.
    for (const auto& c : keptNow(arrayCustomDevices_)) {
      const auto entry = c->ask<json>("custom device's entry", [&](VexaCustomDevicePlugin& d) {
        return getCheckinPayloadForCustomDeviceJSON(d);
      });
      if (entry.answered()) append(*entry.value());
    }
    // The result may be read only after this wait; returning earlier would lose entries still
    // being built.
    for (auto* q : {&payloadKXDevicesQueue_, &payloadMobileQueue_, &payloadCustomDevicesQueue_})
      q->waitUntilAllOperationsAreFinished();
    std::lock_guard lock(*resultMutex);
    return json(*result);
  } catch (...) {
    vexa_door::failed("device entries");
    return json::array();
  }
}

// Copies the handles under the lock and returns them, so that callers run plug-in code with mutex_
// released.
template <class P>
std::vector<OKTVexa::Kept<P>> OKTVexa::keptNow(const std::vector<Registered<P>>& list) const {
  std::vector<Kept<P>> now;
  std::lock_guard lock(mutex_);
  for (const auto& r : list) now.push_back(r.first);
  return now;
}

// Gives a copy for the same reason: the plug-ins are asked without holding the lock.
std::vector<OKTVexa::Kept<VexaPhonePlugin>> OKTVexa::phonePluginsNow() const {
  std::lock_guard lock(mutex_);
  return phonePlugins_;
}

// Each plug-in and extension behind the door: one that throws is left out of the details
// alone.
json OKTVexa::phoneDetails() {
  json details = json::object();
  // update() overwrites equal top-level keys, so a later plug-in wins over an earlier one and
  // extensions win over phone plug-ins. It throws on anything but an object, hence the check.
  const auto add = [&](const auto& part) {
    if (part.answered() && part.value()->is_object()) details.update(*part.value());
  };
  for (const auto& p : phonePluginsNow())
    add(p->ask<json>("details", [](VexaPhonePlugin& plugin) {
      // An inactive plug-in gives an empty object, which adds nothing.
      return plugin.isActive() ? plugin.details() : json::object();
    }));
  for (const auto& e : keptNow(arrayExtensions_))
    add(e->ask<json>("getExtensionDetails",
                              [](VexaExtensionPlugin& extension) { return extension.getExtensionDetails(); }));
  return details;
}

namespace {
// A plug-in's entry in the phone's plug-in list and its header message.
struct PluginEntry {
  json entry;
  std::optional<json> data;
};
}  // namespace

// Returns the list and, as a side effect, adds each plug-in's header message to pluginsData_.
json OKTVexa::phonePluginList() {
  json list = json::array();
  const auto add = [&](const KXCallAnswer<std::optional<PluginEntry>>& part) {
    // Two things end here: a call that threw, and an inactive plug-in, which answered with
    // nullopt.
    if (!part.answered() || !*part.value()) return;
    list.push_back((*part.value())->entry);
    addPluginData((*part.value())->data);
  };
  for (const auto& p : phonePluginsNow())
    add(p->ask<std::optional<PluginEntry>>("plugin", [](VexaPhonePlugin& plugin) -> std::optional<PluginEntry> {
      if (!plugin.isActive()) return std::nullopt;
      json entry = {{"plugin", plugin.plugin()}, {"version", plugin.version()}, {"type", "device_plugin"}};
      return PluginEntry{std::move(entry), plugin.pluginData()};
    }));
  for (const auto& e : keptNow(arrayExtensions_))
    add(e->ask<std::optional<PluginEntry>>("pluginName", [](VexaExtensionPlugin& extension) {
      // Extensions are not asked whether they are active, and they name their own type, while
      // phone plug-ins are listed as "device_plugin".
      json entry = {{"plugin", extension.pluginName()},
                    {"version", extension.pluginVersion()},
                    {"type", extension.pluginType()}};
      return std::optional<PluginEntry>(PluginEntry{std::move(entry), extension.getExtensionPluginData()});
    }));
  return list;
}

json OKTVexa::getCheckinPayloadForMobileDeviceJSONInside() {
  try {
    std::optional<std::string> subType;
    std::optional<json> appConfig;
    // Later plug-ins override earlier ones, separately for the device type and the configuration.
    for (const auto& p : phonePluginsNow()) {
      // One that throws gives neither.
      using Facts = std::pair<std::optional<std::string>, std::optional<json>>;
      const auto facts = p->ask<Facts>("appConfig", [](VexaPhonePlugin& plugin) {
        // The device type is taken from an inactive plug-in too; only the configuration requires
        // an active one.
        Facts f{plugin.deviceType(), std::nullopt};
        if (plugin.isActive()) f.second = plugin.appConfig();
        return f;
      });
      if (!facts.answered()) continue;
      if (facts.value()->first) subType = facts.value()->first;
      if (facts.value()->second) appConfig = facts.value()->second;
    }
    json entry = {{"companyCode", companyCode()},
                  {"email", ""},
                  {"bundle", VexaAppSettings::bundleIdentifier()},
                  {"serial", getUUID()},
                  {"manufacturer", "Apple"},
                  {"deviceType", "iOS"},
                  {"deviceSubType", subType.value_or(system_info::phoneFacts().model)},
                  {"details", phoneDetails()},
                  {"plugins", phonePluginList()}};
    const KeychainText jobId = UICKeyChainStore::sharedStore().readText("OKTVEXA_LAST_JOB_ID");
    // An id that was never stored, or is empty, is left out without a log line.
    if (jobId.isFound() && !jobId.text().empty()) entry["lastConfigID"] = jobId.text();
    // An id that exists but cannot be read is logged, and the phone's entry still goes out without
    // it.
    if (jobId.isUnreadable() || jobId.isDamaged())
      kestra::VexaLog("<OKTVexa> The last configuration's id could not be read from the keychain (%s)",
                      jobId.error().text.c_str());
    if (appConfig) entry["appConfig"] = *appConfig;
    return entry;
  } catch (...) {
    vexa_door::failed("phone's entry");
    return json::object();
  }
}

// Describes whichever device the current thread is routed to, so the caller has to set the route
// first and hold it until this returns.
json OKTVexa::getCheckinPayloadForOKTDeviceJSONInside() {
  try {
    const auto plugin = activeDevicePlugin();
    // A facade that throws when asked the device's name or serial costs this entry.
    const auto name = devices_.ask<std::optional<std::string>>("deviceName", [](VexaDevices& d) { return d.deviceName(); });
    const auto serial =
        devices_.ask<std::optional<std::string>>("serialNumber", [](VexaDevices& d) { return d.serialNumber(); });
    if (!name.answered() || !serial.answered()) return json::object();
    // The plug-in's answers, behind the door: one that throws costs this entry.
    struct Answers {
      std::string plugin, version;
      json details, data;
    };
    const auto asked =
        plugin.ask<Answers>({"OKTVexa", "device plug-in's entry", &vexa_door::log}, [](VexaKXDevicePlugin& p) {
          Answers a;
          a.plugin = p.plugin();
          a.details = p.getKXDeviceDetails();
          a.version = p.version();
          a.data = p.getKXDevicePluginData();
          return a;
        });
    // The empty object has no serial, so the merge leaves it out and the other devices still check
    // in.
    if (!asked.answered()) return json::object();
    const Answers& a = *asked.value();
    json entry = {{"companyCode", companyCode()},
                  {"parent", getUUID()},
                  {"manufacturer", "Corvanta"},
                  {"deviceType", a.plugin},
                  {"deviceSubType", name.value()->value_or("")},
                  {"details", a.details},
                  {"plugins", json::array({{{"plugin", a.plugin}, {"version", a.version}, {"type", "device_plugin"}}})}};
    // An accessory that gives no serial number is still reported, under a stand-in.
    const auto& number = *serial.value();
    // A missing serial and an empty one are treated alike, and both become "N/A".
    entry["serial"] = number && !number->empty() ? *number : kNoSerial;
    // The header is added only once the entry is complete, so a device whose entry failed leaves
    // no header behind.
    addPluginData(a.data);
    return entry;
  } catch (...) {
    vexa_door::failed("accessory's entry");
    return json::object();
  }
}

json OKTVexa::getCheckinPayloadForCustomDeviceJSONInside(VexaCustomDevicePlugin& d) {
  try {
    // The device's answers, behind the door: one that throws costs this entry.
    struct Answers {
      std::string manufacturer, name, type, serial;
      json details;
      std::string plugin, version;
      std::optional<json> data;
    };
    const auto asked = caller_door::ask<Answers>({"OKTVexa", "custom device's entry", &vexa_door::log}, [&] {
      // The values are matched to the fields by position, so this order has to follow the struct's
      // declaration.
      return Answers{d.deviceManufacturer(), d.deviceName(),   d.deviceType(),    d.deviceSerial(),
                     d.getCustomDeviceDetails(), d.pluginName(), d.pluginVersion(), d.getCustomDevicePluginData()};
    });
    if (!asked.answered()) return json::object();
    const Answers& a = *asked.value();
    json entry = {{"companyCode", companyCode()},
                  {"parent", getUUID()},
                  {"manufacturer", a.manufacturer},
                  {"deviceType", a.name},
                  {"deviceSubType", a.type},
                  {"serial", a.serial},
                  {"details", a.details},
                  {"plugins", json::array({{{"plugin", a.plugin}, {"version", a.version},
                                            {"type", "device_plugin"}}})}};
    addPluginData(a.data);
    return entry;
  } catch (...) {
    vexa_door::failed("custom device's entry");
    return json::object();
  }
}

// Without a given check-in this builds a new one, which reads the devices again and refills
// pluginsData_.
json OKTVexa::extractCheckinDeviceSerialsPayloadFromInside(const std::optional<json>& checkin) {
  return deviceSerialsPayloadOf(checkin ? *checkin : getCheckinJSON());
}

// Reduces each entry to bundle, serial and manufacturer. The bundle is this app's own for all
// devices, whatever the entry says, and a source without a payload array gives an empty list.
json OKTVexa::deviceSerialsPayloadOfInside(const json& source) {
  json serials = json::array();
  auto payload = source.is_object() ? source.find("payload") : source.end();
  if (payload == source.end() || !payload->is_array()) return serials;
  for (const auto& entry : *payload)
    serials.push_back({{"bundle", VexaAppSettings::bundleIdentifier()},
                       {"serial", foundation::valueForKey(entry, "serial")},
                       {"manufacturer", foundation::valueForKey(entry, "manufacturer")}});
  return serials;
}

void OKTVexa::collectDevicesInfoInside() {
  // This has to run first, because it also fills the header list that is stored below.
  const json checkin = getCheckinJSON();
  {
    std::lock_guard lock(mutex_);
    checkInPayload_ = std::make_shared<json>(checkin);
  }
  // Overwriting loses no earlier device, since the old cache was already merged into this
  // check-in. A setting that could not be stored is noted and the work goes on.
  foundation::noteIfNotKept(defaults().setString(kPayloadCacheKey, foundation::prettyJson(checkin)),
                            "The agent's setting " + std::string(kPayloadCacheKey));
  json headers = json::array();
  {
    // The headers are copied under their own mutex, so the settings are written without holding
    // it.
    std::lock_guard lock(pluginsDataMutex_);
    for (const auto& h : pluginsData_) headers.push_back(h);
  }
  foundation::noteIfNotKept(defaults().setString(kHeaderCacheKey, foundation::prettyJson(headers)), "The agent's setting " + std::string(kHeaderCacheKey));
}

void OKTVexa::sendPluginHeadersInside(const json& message) {
  const json& payload = foundation::valueForKey(message, "payload");
  // A message without a payload object has no plug-in or version to compare, so nothing is sent.
  if (!payload.is_object()) return;
  const std::string name = foundation::textForKey(payload, "plugin");
  // The version is stored per plug-in: one named "scanner" uses the key "scanner_version".
  const std::string key = name + "_version";
  const json& newVersion = foundation::valueForKey(payload, "version");
  const std::string fresh = newVersion.is_null() ? "" : foundation::textValue(newVersion);
  const std::string old = defaults().stringForKey(key).value_or("");
  // With "1.9" stored, "1.10" is newer and goes out. An equal or older version is skipped only
  // when the flag is set, so the first upload happens in any case.
  if (compareVersions(fresh, old) <= 0 && defaults().boolForKey(kPluginUploadFlagKey)) return;
  json copy = message;
  copy["payload"]["companyCode"] = companyCode();
  // The operation takes copies because it runs after this method has returned. The stored version
  // changes only when the answer arrives, so a call made before then sends the same header again.
  networkQueue_.addOperation([copy, key, fresh] {
    VexaNetworkAction::postJSON(copy, std::nullopt, [key, fresh](const VexaPostResult& r) {
      // Only a header the server took counts as sent; a failed one goes again next time.
      if (!r.success) return;
      foundation::noteIfNotKept(defaults().setString(key, fresh), "The agent's setting " + std::string(key));
      foundation::noteIfNotKept(defaults().setBool(kPluginUploadFlagKey, true), "The agent's setting " + std::string(kPluginUploadFlagKey));
    });
  });
}

}  // namespace kestra
