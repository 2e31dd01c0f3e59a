#include "app/core/LoginClass.h"

#include <memory>
#include <mutex>

#include "app/core/OrderBackup.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/ThreadName.h"
#include "platform/foundation/ThreadStart.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/system/NetworkInfo.h"

namespace orvo {

using foundation::UserDefaults;
using nlohmann::json;

const char* const LoginClass::kProfileTextKeys[7] = {
    defaults::serverIP,      defaults::serverPort, defaults::divisionCode, defaults::companyName,
    defaults::warehouseCode, defaults::priceLevel, defaults::printerName};
const char* const LoginClass::kProfileBoolKeys[12] = {
    defaults::warehouseState,     defaults::MultiSo,           defaults::RealtimeSoStatus,
    defaults::MultiColorSoStatus, defaults::SoStatus,          defaults::DupItemStatus,
    defaults::overBooking,        defaults::previousOrderFunc, defaults::negativeStocksFunc,
    defaults::otsWarningFunc,     defaults::PrintUsingServer,  defaults::Print2Copies};

namespace {

// The Wi-Fi facts as `getWifiInfo` gives them, asked now.
std::optional<json> findWifiInfo() {
  auto info = system_info::NetworkInfo::shared();
  if (!info->hasWifiInterface()) return std::nullopt;
  auto wifi = info->currentWifi();
  if (!wifi) return std::nullopt;
  return json{{"SSID", wifi->ssid.value_or("(null)")}, {"BSSID", wifi->bssid.value_or("(null)")}};
}

// An answer `prepareWifiInfo` asked for ahead, until a `getWifiInfo` takes it. Never
// destroyed: the thread that finds it may still be at work while the process exits.
struct PreparedWifi {
  std::mutex mutex;
  std::shared_future<std::optional<json>> answer;
  foundation::MonoTime askedAt{};
};

PreparedWifi& preparedWifi() {
  static auto* prepared = new PreparedWifi();
  return *prepared;
}

// How old a prepared answer may be and still be taken (NetworkInfo reuses its own answers
// as long).
constexpr foundation::Duration kPreparedWifiLifetime = std::chrono::seconds(2);

}  // namespace

std::shared_future<std::optional<json>> LoginClass::prepareWifiInfo() {
  auto& prepared = preparedWifi();
  std::lock_guard lock(prepared.mutex);
  if (prepared.answer.valid()) return prepared.answer;
  auto find = std::make_shared<std::packaged_task<std::optional<json>()>>(findWifiInfo);
  prepared.answer = find->get_future().share();
  prepared.askedAt = foundation::Clock::current().now();
  foundation::startThreadBeside([find] {
    foundation::setCurrentThreadName("Wi-Fi facts");
    (*find)();
  }).detach();
  return prepared.answer;
}

std::optional<json> LoginClass::getWifiInfo() {
  std::shared_future<std::optional<json>> answer;
  {
    auto& prepared = preparedWifi();
    std::lock_guard lock(prepared.mutex);
    if (prepared.answer.valid() && foundation::Clock::current().now() - prepared.askedAt <= kPreparedWifiLifetime)
      answer = prepared.answer;
    prepared.answer = {};
  }
  // A prepared answer still being found is waited for as the question asked here would be.
  if (answer.valid()) return answer.get();
  return findWifiInfo();
}

std::string LoginClass::getIPAddress() {
  auto info = system_info::NetworkInfo::shared();
  const std::string wifiInterface = info->primaryInterface();
  std::string address;
  for (auto& a : info->ipv4Addresses()) {
    if (a.interface == wifiInterface) address = a.address;  // a later entry wins
  }
  auto server = UserDefaults::standard().stringForKey(defaults::serverIP);
  // Compared by characters, not by network mask; a short text on either side never matches.
  constexpr size_t kPrefix = 6;
  if (address.size() >= kPrefix && server && server->size() >= kPrefix &&
      address.compare(0, kPrefix, *server, 0, kPrefix) == 0)
    return address;
  return "";
}

std::optional<std::string> LoginClass::getPrevBSSIDandUpdateBSSID(const std::optional<std::string>& bssid) {
  auto& d = UserDefaults::standard();
  auto previous = d.stringForKey(defaults::BSSID);
  if (bssid)
    d.setString(defaults::BSSID, *bssid);
  else
    d.removeObjectForKey(defaults::BSSID);
  d.synchronize();
  return previous;
}

void LoginClass::clearCrashBackup(bool alsoDateTime) {
  // The backup with its save guard first, in one record: a process that dies at any moment
  // leaves either the whole unfinished order with its guard and number, or nothing to take up
  // again.
  nlohmann::json backup = {{defaults::backupOrderListArray, nullptr}, {defaults::backupEditedPriceArray, nullptr},
                           {defaults::backupCustomerId, nullptr},     {defaults::backupStoreId, nullptr},
                           {defaults::backupPriceLevel, nullptr},     {defaults::backupOrderNumber, nullptr},
                           {defaults::OrderProcessingFlag, nullptr},  {defaults::OrderProcessingInsert, nullptr}};
  // Then what remains in the user defaults (the memo, the duplicate number, and keys an
  // earlier version kept there), in one write.
  nlohmann::json kept = {{defaults::backupOrderListArray, nullptr}, {defaults::backupEditedPriceArray, nullptr},
                         {defaults::backupCustomerId, nullptr},     {defaults::backupStoreId, nullptr},
                         {defaults::backupPriceLevel, nullptr},     {defaults::backupOrderNumber, ""},
                         {defaults::OrderProcessingFlag, nullptr},  {defaults::OrderProcessingInsert, nullptr},
                         {defaults::backupSOmemo, nullptr},         {defaults::pDupNum, ""}};
  if (alsoDateTime) {
    backup[defaults::backupDateTime] = nullptr;
    kept[defaults::backupDateTime] = nullptr;
  }
  OrderBackup::standard().update(backup);
  UserDefaults::standard().setObjects(kept);
}

namespace {

// The profile of the settings `d` holds with `settings` set over them.
json profileOf(const UserDefaults& d, const json& settings) {
  json profile = json::object();
  for (const char* key : LoginClass::kProfileTextKeys) {
    auto v = settings.find(key);
    profile[key] = v == settings.end() ? d.stringForKey(key).value_or("")
                   : v->is_null()       ? std::string()
                                        : foundation::textValue(*v);
  }
  for (const char* key : LoginClass::kProfileBoolKeys) {
    auto v = settings.find(key);
    profile[key] = v == settings.end() ? d.boolForKey(key) : foundation::boolValue(*v);
  }
  return profile;
}

// `settings`, and with a network `wifi` its BSSID and the settings as its profile, in one
// write. The unfinished order's backup is cleared only once the file holds that write: a
// save the file cannot hold (the user defaults take it back) leaves the order to be taken up.
bool saveWithProfile(const json& settings, const std::optional<json>& wifi) {
  auto& d = UserDefaults::standard();
  json values = settings.is_object() ? settings : json::object();
  if (wifi) {
    const std::string bssid = (*wifi)["BSSID"].get<std::string>();
    json all = d.dictionaryForKey(defaults::SettingsByBSSID).value_or(json::object());
    all[bssid] = profileOf(d, values);
    values[defaults::BSSID] = bssid;
    values[defaults::SettingsByBSSID] = std::move(all);
  }
  if (!d.setObjects(values) || !d.synchronize()) return false;
  if (wifi) LoginClass::clearCrashBackup();
  return true;
}

}  // namespace

int LoginClass::updateSettingsWithBSSID() {
  auto wifi = getWifiInfo();
  if (!wifi) return kSettingsNoWifi;
  const std::string bssid = (*wifi)["BSSID"].get<std::string>();
  auto previous = getPrevBSSIDandUpdateBSSID(bssid);

  auto& d = UserDefaults::standard();
  auto profiles = d.dictionaryForKey(defaults::SettingsByBSSID);
  auto server = d.stringForKey(defaults::serverIP);
  if (!server) return kSettingsNoServer;
  if (!profiles) {
    saveWithProfile(json::object(), wifi);
    return kSettingsFirstProfile;
  }
  auto it = profiles->find(bssid);
  if (it == profiles->end() || !it->is_object()) {
    saveWithProfile(json::object(), wifi);
    return kSettingsNewNetwork;
  }
  if (previous && *previous == bssid) return kSettingsSameNetwork;

  // The network's profile with the network, in one write; the unfinished order's backup is
  // cleared only once the file holds it.
  const json& profile = *it;
  json values = json::object();
  for (const char* key : kProfileTextKeys) {
    auto v = profile.find(key);
    values[key] = v == profile.end() || v->is_null() ? json() : json(foundation::textValue(*v));
  }
  for (const char* key : kProfileBoolKeys) {
    auto v = profile.find(key);
    values[key] = v != profile.end() && foundation::boolValue(*v);
  }
  if (d.setObjects(values) && d.synchronize()) clearCrashBackup();
  return kSettingsLoaded;
}

bool LoginClass::saveSettingsWithBSSID() {
  auto wifi = getWifiInfo();
  if (!wifi) return false;
  return saveWithProfile(json::object(), wifi);
}

bool LoginClass::saveSettings(const json& settings) { return saveWithProfile(settings, getWifiInfo()); }

}  // namespace orvo
