/*
 * Gathers facts about the phone, its system, the app and its networks and turns them into JSON for
 * a management server. Each plug-in has two outputs: details() reads the sources again on every
 * call and fills a flat dictionary of values, while fields() describes the keys from a fixed
 * table, and pluginData() wraps those descriptions in an envelope. Both sides build their names
 * through key(), so a field's spelling in the table has to match the one in details(). Values
 * mostly pass through guarded(), which confines a failing source to its own key. The accessory
 * source is shared by the whole process behind a mutex; the app's switches live in UserDefaults
 * rather than in the object.
 */
#include "sdk/agent/VexaPhonePlugins.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "platform/accessory/AccessoryManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/agent/SSInfo.h"
#include "sdk/agent/SSNetworkInfo.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaLocator.h"
#include "sdk/device/OKTKXDevices.h"

namespace kestra {
namespace fs = std::filesystem;

namespace {

// A variable that is set but empty counts as unset, so callers can fall through to their next
// source with one test.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// "en_US.UTF-8@euro" → "en_US"; "C" and "POSIX" name no locale.
std::optional<std::string> localeName() {
  // The first variable with a value decides, even when it names no locale: LC_ALL=C with
  // LANG=en_US gives nothing, because LANG is not looked at again after the "C" is rejected.
  auto name = env("LC_ALL");
  if (!name) name = env("LC_MESSAGES");
  if (!name) name = env("LANG");
  if (!name) return std::nullopt;
  std::string id = name->substr(0, name->find_first_of(".@"));
  if (id.empty() || id == "C" || id == "POSIX") return std::nullopt;
  return id;
}

std::string yesNo(bool on) { return on ? "Yes" : "No"; }

// The result is cut to 63 characters by snprintf. The pattern arrives as a parameter, so the
// argument types must be matched to it by hand: %ld needs a long and %f a double.
std::string formatted(const char* pattern, auto... args) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, args...);
  return text;
}

// Never destroyed: the agent's threads may read it while the process exits.
struct AccessorySourceState {
  std::mutex mutex;
  KXBlock<std::vector<SSAccessory>()> source;  // guarded by mutex
};

// The first call creates the state, and the language makes that creation safe against concurrent
// first calls. Keeping a pointer instead of an object means no destructor runs at exit.
AccessorySourceState& accessorySourceState() {
  static AccessorySourceState* const s = new AccessorySourceState;
  return *s;
}

// Takes a fresh list on every call, from the source that was set or else from the accessory
// registry. The source is copied under the lock and called after the lock is released, so a source
// that itself calls setSource() does not deadlock, and a slow one does not hold up other threads.
std::vector<SSAccessory> attachedAccessories() {
  KXBlock<std::vector<SSAccessory>()> source;
  {
    auto& state = accessorySourceState();
    std::lock_guard lock(state.mutex);
    source = state.source;
  }
  if (source) {
    // A failure is raised again as a std::runtime_error because guarded() catches std::exception
    // and its descendants, nothing else.
    auto listed = source.call({"SSAccessoryInfo", "accessory source", &vexa_door::log});
    // The source's failure is its values' failure ("N/A"); the door logged its type.
    if (listed.threw()) throw std::runtime_error("the accessory source failed");
    return std::move(*listed.value());
  }
  std::vector<SSAccessory> list;
  for (const auto& a : accessory::AccessoryManager::shared().connectedAccessories()) {
    list.push_back({a->name(), a->manufacturer(), a->serialNumber()});
  }
  return list;
}

}  // namespace

// ---- Locale and accessories -----------------------------------------------------------------

std::optional<std::string> SSLocalizationInfo::country() { return localeName(); }

// LANGUAGE may hold a colon-separated list, of which the first entry counts: "de_DE:en" gives
// "de_DE" and then "de-DE". An empty first entry, as in ":en", falls back to the locale variables.
std::optional<std::string> SSLocalizationInfo::language() {
  std::optional<std::string> first;
  if (const auto languages = env("LANGUAGE")) first = languages->substr(0, languages->find(':'));
  if (!first || first->empty()) first = localeName();
  if (!first || first->empty()) return std::nullopt;
  // An entry from LANGUAGE has not been through localeName(), so encoding and modifier are cut
  // here as well.
  std::string tag = first->substr(0, first->find_first_of(".@"));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

// Tries TZ, then etc/timezone, then the target of the etc/localtime link, and returns the first
// name found. The two files are looked up below SSInfoRoot::root(), so a different root redirects
// both.
std::optional<std::string> SSLocalizationInfo::timeZone() {
  if (auto tz = env("TZ")) {
    // POSIX allows a leading colon in TZ: ":Europe/Paris" becomes "Europe/Paris". A lone ":"
    // leaves nothing, and the files are asked instead.
    if (tz->front() == ':') tz->erase(0, 1);
    if (!tz->empty()) return tz;
  }
  const fs::path root = SSInfoRoot::root();
  // The system's settings; the next source of the zone when they give none.
  if (const auto text = foundation::files::readFile(root / "etc/timezone", {.maxBytes = 4096}); text.ok()) {
    std::string name = text.bytes().substr(0, text.bytes().find('\n'));
    if (!name.empty()) return name;
  }
  std::error_code ec;
  // The zone's name is whatever follows "zoneinfo/" (9 characters) in the link's target:
  // "/usr/share/zoneinfo/Europe/Paris" gives "Europe/Paris". When localtime is a plain file or is
  // missing, read_symlink sets ec and there is no name; a target that ends right after "zoneinfo/"
  // gives none either.
  const std::string target = fs::read_symlink(root / "etc/localtime", ec).string();
  const size_t at = target.find("zoneinfo/");
  if (ec || at == std::string::npos || at + 9 >= target.size()) return std::nullopt;
  return target.substr(at + 9);
}

// This and the three methods below each fetch their own list, so values in one report come from
// separate readings and may differ if an accessory is attached in between.
bool SSAccessoryInfo::accessoriesAttached() { return !attachedAccessories().empty(); }
int SSAccessoryInfo::numberAttachedAccessories() { return int(attachedAccessories().size()); }

std::optional<std::string> SSAccessoryInfo::nameAttachedAccessories() {
  const auto list = attachedAccessories();
  if (list.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) joined += ", ";
    joined += !list[i].name.empty() ? list[i].name : !list[i].manufacturer.empty() ? list[i].manufacturer : "Unknown";
  }
  return joined;
}

// Keeps a place for an accessory without a serial, so entries line up with the list: serials "A1"
// and "" give "A1,N/A". The separator has no space, unlike the one between names.
std::optional<std::string> SSAccessoryInfo::serialAttachedAccessories() {
  const auto list = attachedAccessories();
  if (list.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) joined += ",";
    joined += list[i].serialNumber.empty() ? "N/A" : list[i].serialNumber;
  }
  return joined;
}

// Takes effect from the next listing; a call already under way goes on with the copy it took.
void SSAccessoryInfo::setSource(KXBlock<std::vector<SSAccessory>()> source) {
  auto& state = accessorySourceState();
  std::lock_guard lock(state.mutex);
  state.source = std::move(source);
}

// ---- Shared shape ---------------------------------------------------------------------------

VexaPhonePluginBase::VexaPhonePluginBase(std::string plugin, std::string name, std::string version)
    : plugin_(std::move(plugin)), name_(std::move(name)), version_(std::move(version)) {}

// The envelope describes the fields and carries no values; those come from details(). The nested
// braces become JSON objects because nlohmann::json reads a list made up entirely of pairs that
// begin with a string as an object, so adding an element of another shape would turn that level
// into an array.
std::optional<nlohmann::json> VexaPhonePluginBase::pluginData() {
  return nlohmann::json{{"serviceType", "device_plugin"},
                        {"payload",
                         {{"type", "device_plugin"},
                          {"version", version()},
                          {"plugin", plugin()},
                          {"name", name()},
                          {"fields", fields()}}}};
}

// The field gets the same plug-in prefix as the keys in details(), for example
// "mobileSystem_country". The order is sent as text, so the first record carries "0" and not the
// number 0.
nlohmann::json VexaPhonePluginBase::createField(const std::string& field, const std::string& name,
                                                const std::string& displayType, int64_t order) const {
  return {{"field", key(field)}, {"name", name}, {"displayType", displayType}, {"order", std::to_string(order)}};
}

// Missing and empty text both become "Unknown", which keeps a source that had nothing to say apart
// from one that threw and shows as "N/A".
std::string VexaPhonePluginBase::CheckEmpty(const std::optional<std::string>& text) {
  return text && !text->empty() ? *text : "Unknown";
}

// Wraps one value at a time, so a throwing source costs its own key and the following ones are
// still read. Exceptions not derived from std::exception pass through to the caller.
void VexaPhonePluginBase::guarded(nlohmann::json& details, const std::string& key,
                                  const std::function<nlohmann::json()>& value, const char* fallback) {
  try {
    details[key] = value();
  } catch (const std::exception&) {
    details[key] = fallback;
  }
}

// ---- mobileSystem ---------------------------------------------------------------------------

VexaMobileSystem::VexaMobileSystem() : VexaPhonePluginBase("mobileSystem", "Mobile System", "1.0.0") {}

// The up time comes from SSHardwareInfo::systemUptime(), not from uptime() below. The eight keys
// are the ones listed in fields(), so a change to one list needs the same change in the other.
nlohmann::json VexaMobileSystem::details() {
  nlohmann::json d = nlohmann::json::object();
  guarded(d, key("systemUpTime"), [] { return CheckEmpty(SSHardwareInfo::systemUptime()); });
  guarded(d, key("deviceModel"), [] { return CheckEmpty(SSHardwareInfo::deviceModel()); });
  guarded(d, key("deviceName"), [] { return CheckEmpty(SSHardwareInfo::deviceName()); });
  guarded(d, key("systemName"), [] { return CheckEmpty(SSHardwareInfo::systemName()); });
  guarded(d, key("systemVersion"), [] { return CheckEmpty(SSHardwareInfo::systemVersion()); });
  guarded(d, key("country"), [] { return CheckEmpty(SSLocalizationInfo::country()); });
  guarded(d, key("language"), [] { return CheckEmpty(SSLocalizationInfo::language()); });
  guarded(d, key("timeZone"), [] { return CheckEmpty(SSLocalizationInfo::timeZone()); });
  return d;
}

// The order numbers follow the position in the table, so inserting or moving a row renumbers the
// rows after it.
nlohmann::json VexaMobileSystem::fields() {
  static const std::pair<const char*, const char*> kFields[] = {
      {"systemUpTime", "System Up Time"}, {"deviceModel", "Device Model"},     {"deviceName", "Device Name"},
      {"systemName", "System Name"},      {"systemVersion", "System Version"}, {"country", "Country"},
      {"language", "Language"},           {"timeZone", "Time Zone"}};
  nlohmann::json f = nlohmann::json::array();
  int64_t order = 0;
  for (const auto& [field, name] : kFields) f.push_back(createField(field, name, "string", order++));
  return f;
}

// Subtracts the boot time in proc/stat from the wall clock and splits the result: 93784 seconds
// are 26 whole hours, hence 1 day and 2 hours, and the remaining 184 seconds are 3 minutes, giving
// "1d 2hr 3m". With the initial -1, integer division rounds toward zero and every part comes out
// as 0.
std::string VexaMobileSystem::uptime() {
  long seconds = -1;
  // No uptime known (-1) when the system does not give its boot time.
  if (const auto read = foundation::files::readFile(SSInfoRoot::root() / "proc/stat"); read.ok()) {
    const std::string& stat = read.bytes();
    // The leading newline ties the match to the start of a line, and 7 is the length of "\nbtime
    // ", so atoll starts at the digits. A missing line or unreadable number gives 0, which the
    // test below treats as unknown.
    const size_t at = stat.find("\nbtime ");
    const long long boot = at == std::string::npos ? 0 : std::atoll(stat.c_str() + at + 7);
    if (boot > 0) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           foundation::Clock::current().wallNow().time_since_epoch())
                           .count();
      // The difference is narrowed to 32 bits, which holds about 68 years of seconds.
      seconds = long(int32_t(now - boot));
    }
  }
  const long hours = seconds / 3600, days = hours / 24, hourOfDay = hours - 24 * days,
             minutes = (seconds - 3600 * hours) / 60;
  return formatted("%ldd %ldhr %ldm", days, hourOfDay, minutes);
}

// ---- mobileApp ------------------------------------------------------------------------------

VexaMobileApp::VexaMobileApp() : VexaPhonePluginBase("mobileApp", "Mobile App", "1.1.6") {
  auto& defaults = foundation::UserDefaults::standard();
  // Writes a default just where nothing is stored, so a choice made earlier survives the
  // construction of a new plug-in. Spelling out std::pair on the first entry gives the list its
  // element type; the other entries could not supply it.
  for (const auto& [k, on] : {std::pair{"checkInEnabled", true}, {"locationEnabled", true}, {"loggingEnabled", false}}) {
    if (defaults.objectForKey(k).is_null())
      foundation::noteIfNotKept(defaults.setBool(k, on), "The agent's setting " + std::string(k));
  }
}

// The object keeps no copy of the switch: the getter reads UserDefaults again, so every instance
// sees the same setting. The outcome of the write goes to noteIfNotKept() and is not returned to
// the caller.
void VexaMobileApp::setCheckInEnabled(bool on) {
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setBool("checkInEnabled", on), "The agent's setting \"checkInEnabled\"");
}

bool VexaMobileApp::checkInEnabled() const { return foundation::UserDefaults::standard().boolForKey("checkInEnabled"); }

void VexaMobileApp::setLocationEnabled(bool on) {
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setBool("locationEnabled", on), "The agent's setting \"locationEnabled\"");
}

bool VexaMobileApp::locationEnabled() const {
  return foundation::UserDefaults::standard().boolForKey("locationEnabled");
}

// Some keys can be missing from the result: the server when it is absent or short, and the push ID
// when no token is stored. A reader has to treat a missing key as "not set", distinct from
// "Unreadable" or "N/A".
nlohmann::json VexaMobileApp::details() {
  auto& defaults = foundation::UserDefaults::standard();
  const VexaBundleInfo bundle = VexaAppSettings::bundleInfo();
  nlohmann::json d = nlohmann::json::object();
  // A server that could not be read is said as such, never as the default one.
  if (const KeychainText server = UICKeyChainStore::sharedStore().readText("checkInServer"); server.isFound()) {
    // A stored text of fewer than 11 characters is left out just like an absent one, so a
    // 10-character value produces no key.
    if (server.text().size() >= 11) d[key("checkInServer")] = server.text();
  } else if (!server.isAbsent()) {
    d[key("checkInServer")] = "Unreadable";
  }
  guarded(d, key("checkInEnabled"), [&] { return yesNo(checkInEnabled()); });
  guarded(d, key("locationEnabled"), [&] { return yesNo(locationEnabled()); });
  guarded(d, key("version"), [&] { return bundle.shortVersion + "." + bundle.version; });
  guarded(d, key("sdkVersion"), [] { return OKTKXDevices::sharedDevice().sdkVersionString(); });
  // Sent as a value only; fields() has no record for it.
  d[key("VexaVersion")] = kOKT_VEXA_VERSION;
  guarded(d, key("bundleID"), [&] { return bundle.identifier; });
  try {
    // Here absence is a JSON null under an existing key, and a failed read gives the same null, so
    // the two cannot be told apart in the result.
    d[key("companyCode")] = defaults.objectForKey("companyCode");  // null when absent
  } catch (const std::exception&) {
    d[key("companyCode")] = nullptr;
  }
  guarded(d, key("loggingEnabled"), [&] { return yesNo(defaults.boolForKey("loggingEnabled")); });
  // The fallback covers a setting that is not stored; an empty stored text is passed on as it is.
  d[key("applicationState")] = defaults.stringForKey("OKTVEXA_APPLICATION_STATE").value_or("Unknown");
  try {
    const auto push = defaults.stringForKey("PushDeviceToken");
    if (push && !push->empty()) d[key("pushID")] = *push;
  } catch (const std::exception&) {
    d[key("pushID")] = "N/A";
  }
  // Accepts the stored text if atoll reads at least 1 from it and returns that text itself;
  // otherwise the fallback is used. "900" stays "900", while "0", "-5" or "off" gives "3600" for
  // the upload interval.
  const auto interval = [&](const char* name, int fallback) {
    const auto stored = defaults.stringForKey(name);
    if (stored && !stored->empty() && std::atoll(stored->c_str()) >= 1) return *stored;
    return std::to_string(fallback);
  };
  d[key("locationUploadInterval")] = interval("locationUploadInterval", 3600);
  d[key("checkInInterval")] = interval("checkInInterval", 28800);
  return d;
}

nlohmann::json VexaMobileApp::fields() {
  struct Row {
    const char* field;
    const char* name;
    const char* displayType;
    // Also decides whether the record is marked configurable: rows with a type here get both extra
    // entries, rows with nullptr get neither.
    const char* type;  // nullptr: short form
  };
  static const Row kRows[] = {
      {"checkInEnabled", "Check-in Enabled", "bool", "bool"},
      {"locationEnabled", "Location Enabled", "bool", "bool"},
      {"version", "Version", "string", nullptr},
      {"bundleID", "Bundle ID", "string", nullptr},
      {"pushID", "Push Notification ID", "string", nullptr},
      {"applicationState", "Application State", "string", nullptr},
      {"checkInInterval", "Check In Interval (seconds)", "int", "int"},
      {"locationUploadInterval", "Location Upload Interval (seconds)", "int", "int"},
      {"companyCode", "Company Code", "hidden", "string"},
      {"checkInServer", "Check-in Server", "hidden", "string"},
      {"sdkVersion", "SDK Version", "string", nullptr},
      {"loggingEnabled", "Logging Enabled", "bool", "bool"},
  };
  nlohmann::json f = nlohmann::json::array();
  int64_t order = 0;
  for (const auto& row : kRows) {
    auto record = createField(row.field, row.name, row.displayType, order++);
    // The long form with minimum 0 and maximum −1: no bounds are written.
    if (row.type) {
      // Written as the text "true", not as a JSON boolean.
      record["configurable"] = "true";
      record["type"] = row.type;
    }
    f.push_back(std::move(record));
  }
  return f;
}

// ---- mobileDevice ---------------------------------------------------------------------------

VexaMobileDevice::VexaMobileDevice(KXBlock<int()> connstate, VexaLocator* locator)
    : VexaPhonePluginBase("mobileDevice", "Mobile Device", "1.0.7"),
      connstate_(std::move(connstate)),
      locator_(locator) {}

std::optional<std::string> VexaMobileDevice::deviceType() { return SSHardwareInfo::systemDeviceTypeFormatted(true); }

// Reads the phone's state in a fixed order around one delicate point, the call to connstate_.
// Everything after that call that uses a member depends on the object still being alive, so new
// entries that need members belong either before it or after the check that follows it.
nlohmann::json VexaMobileDevice::details() {
  nlohmann::json d = nlohmann::json::object();
  try {
    // Separates four outcomes: a number is reported, a read error gives "Unreadable", an exception
    // gives "N/A", and having no number without an error leaves the key out.
    Error unread;
    if (const auto number = VexaIdentifier::getPhoneNumber(&unread)) {
      d[key("phoneNumber")] = *number;
    } else if (unread.isError()) {
      d[key("phoneNumber")] = "Unreadable";
    }
  } catch (const std::exception&) {
    d[key("phoneNumber")] = "N/A";
  }
  guarded(d, key("screenWidth"), [] { return std::to_string(SSHardwareInfo::screenWidth()); });
  guarded(d, key("screenHeight"), [] { return std::to_string(SSHardwareInfo::screenHeight()); });
  guarded(d, key("debuggerAttached"), [] { return yesNo(SSHardwareInfo::debuggerAttached()); });
  guarded(d, key("pluggedIn"), [] { return yesNo(SSHardwareInfo::pluggedIn()); });
  guarded(d, key("accessoriesAttached"), [] { return yesNo(SSAccessoryInfo::accessoriesAttached()); });
  guarded(d, key("accessoriesAttachedCount"),
          [] { return std::to_string(SSAccessoryInfo::numberAttachedAccessories()); });
  guarded(d, key("accessoriesAttachedName"), [] { return CheckEmpty(SSAccessoryInfo::nameAttachedAccessories()); });
  guarded(d, key("accessoriesAttachedSerial"),
          [] { return CheckEmpty(SSAccessoryInfo::serialAttachedAccessories()); });
  // The watch has to be taken before connstate_ is called, since afterwards life_ may no longer
  // exist to be asked.
  const auto here = life_.watch();
  const std::string connectedKey = key("accessoriesAttachedConnected");
  // guarded() is static and stores the answer through the local dictionary and the local key, so
  // recording it touches no member of a plug-in that was let go during the call.
  guarded(d, connectedKey, [&] {
    // Only state 2 counts as connected; any other state reads "No". Without a block of its own the
    // plug-in asks the shared device facade.
    if (!connstate_) return yesNo(OKTKXDevices::sharedDevice().connstate() == 2);
    const auto state = connstate_.call({"VexaMobileDevice", "connection state", &vexa_door::log});
    if (state.threw()) throw std::runtime_error("the connection state failed");
    return yesNo(*state.value() == 2);
  });
  // Let go inside the caller's function: the details so far are the answer.
  if (!here) return d;
  // Shared by two keys below. The conversion to int drops any fraction, so 87.9 would read "87".
  const auto level = [] { return std::to_string(int(SSBatteryInfo::batteryLevel())); };
  guarded(d, key("batteryLevel"), level);
  guarded(d, key("charging"), [] { return yesNo(SSBatteryInfo::charging()); });
  guarded(d, key("fullyCharged"), [] { return yesNo(SSBatteryInfo::fullyCharged()); });
  // This key and "firmware" carry no "mobileDevice_" prefix, and fields() has no record for them.
  // Passing them through key() would change the names a reader sees.
  guarded(d, "battery", level);
  guarded(d, "firmware", [] { return CheckEmpty(SSHardwareInfo::systemVersion()); });
  // Reads the member locator_, so it must stay behind the check that the plug-in is still alive.
  VexaLocator& locator = locator_ ? *locator_ : VexaLocator::sharedLocator();
  try {
    // All three are read before one is stored, so a throw in any of them turns the whole position
    // into "N/A" rather than mixing real and missing coordinates. %f writes six decimals: 48.8566
    // becomes "48.856600".
    const std::string lat = formatted("%f", locator.lastLatitude()), lng = formatted("%f", locator.lastLongitude()),
                      alt = formatted("%f", locator.lastAltitude());
    d[key("locationLat")] = lat;
    d[key("locationLong")] = lng;
    d[key("locationAltitude")] = alt;
  } catch (const std::exception&) {
    d[key("locationLat")] = d[key("locationLong")] = d[key("locationAltitude")] = "N/A";
  }
  guarded(d, key("locationTimeStamp"), [&] {
    const auto when = locator.timeStamp();
    // A locator without a time stamp gives the same "N/A" as one that throws.
    return when ? VexaHelper::systemDateString(*when) : std::string("N/A");
  });
  guarded(d, key("locationMethod"), [&] { return locator.locationMethod(); });
  return d;
}

// Describes the prefixed keys of details() except the phone number, which is sent without a
// record.
nlohmann::json VexaMobileDevice::fields() {
  struct Row {
    const char* field;
    const char* name;
    const char* displayType;
  };
  static const Row kRows[] = {
      {"screenWidth", "Screen Width", "string"},
      {"screenHeight", "Screen Height", "string"},
      {"debuggerAttached", "Debugger Attached", "bool"},
      {"pluggedIn", "Plugged In", "bool"},
      {"accessoriesAttached", "Accessories Attached", "bool"},
      {"accessoriesAttachedCount", "Accessories Attached Count", "int"},
      {"accessoriesAttachedName", "Accessories Attached Name", "string"},
      {"accessoriesAttachedSerial", "Accessories Attached Serial", "string"},
      {"accessoriesAttachedConnected", "Accessories Attached Connected", "string"},
      {"batteryLevel", "Battery Level", "battery"},
      {"charging", "Charging", "bool"},
      {"fullyCharged", "Fully Charged", "bool"},
      {"locationLat", "Location Latitute", "string"},
      {"locationLong", "Location Longitude", "string"},
      {"locationMethod", "Location Method", "string"},
      {"locationAltitude", "Location Altitude", "string"},
      {"locationTimeStamp", "Location Time Stamp", "string"},
  };
  nlohmann::json f = nlohmann::json::array();
  int64_t order = 0;
  for (const auto& row : kRows) f.push_back(createField(row.field, row.name, row.displayType, order++));
  return f;
}

// ---- mobileNetwork --------------------------------------------------------------------------

VexaMobileNetwork::VexaMobileNetwork() : VexaPhonePluginBase("mobileNetwork", "Mobile Network", "1.0.0") {}

nlohmann::json VexaMobileNetwork::details() {
  nlohmann::json d = nlohmann::json::object();
  // Both branches produce the same eight keys, so the shape of the dictionary does not depend on
  // the declaration. Returning here also keeps the carrier and network sources below from being
  // asked at all. A key added below needs its placeholder in this branch too.
  if (!VexaAppSettings::bundleInfo().hasLocationUsageDescription) {
    for (const char* field : {"carrierName", "carrierCountry", "cellNetworkConnected", "cellIPAddress",
                              "wifiNetworkConnected", "wifiSSID", "wifiIPAddress"}) {
      d[key(field)] = "N/A";
    }
    // The public address is the one placeholder that is empty text instead of "N/A".
    d[key("publicIPAddress")] = "";
    return d;
  }
  guarded(d, key("carrierName"), [] { return CheckEmpty(SSCarrierInfo::carrierName()); });
  guarded(d, key("carrierCountry"), [] { return CheckEmpty(SSCarrierInfo::carrierCountry()); });
  guarded(d, key("cellNetworkConnected"), [] { return yesNo(SSNetworkInfo::connectedToCellNetwork()); });
  guarded(d, key("cellIPAddress"), [] { return CheckEmpty(SSNetworkInfo::cellIPAddress()); });
  guarded(d, key("wifiNetworkConnected"), [] { return yesNo(SSNetworkInfo::connectedToWiFi()); });
  // A constant in this branch: no source is asked for the network's name.
  d[key("wifiSSID")] = "Not Found";
  guarded(d, key("wifiIPAddress"), [] { return CheckEmpty(SSNetworkInfo::wiFiIPAddress()); });
  guarded(d, key("publicIPAddress"), [] { return CheckEmpty(SSNetworkInfo::externalIPAddress()); });
  return d;
}

// Same scheme as the other tables: the position gives the order, from "0" for the carrier name to
// "7" for the public address.
nlohmann::json VexaMobileNetwork::fields() {
  static const std::tuple<const char*, const char*, const char*> kRows[] = {
      {"carrierName", "Carrier Name", "string"},
      {"carrierCountry", "Carrier Country", "string"},
      {"cellNetworkConnected", "Cell Network Connected", "bool"},
      {"cellIPAddress", "Cell IP Address", "string"},
      {"wifiNetworkConnected", "Wifi Network Connected", "bool"},
      {"wifiSSID", "Wifi SSID", "string"},
      {"wifiIPAddress", "Wifi IP Address", "string"},
      {"publicIPAddress", "Public IP Address", "string"},
  };
  nlohmann::json f = nlohmann::json::array();
  int64_t order = 0;
  for (const auto& [field, name, type] : kRows) f.push_back(createField(field, name, type, order++));
  return f;
}

}  // namespace kestra
