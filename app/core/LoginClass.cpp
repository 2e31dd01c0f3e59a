#include "app/core/LoginClass.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/core/OrderBackup.h"
#include "app/core/OrderBackupFiles.h"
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
  const foundation::DefaultsWrite kept = bssid ? d.setString(defaults::BSSID, *bssid) : d.removeObjectForKey(defaults::BSSID);
  // Not kept, the user defaults still hold the network seen before, and the next check takes
  // this network for a change again: every write that depends on the network (a profile
  // saved or loaded) sets "BSSID" again with itself and answers for both.
  if (kept.failed()) std::fprintf(stderr, "LoginClass: the network seen last was not kept. %s\n",
                                  d.saveProblem().c_str());
  return previous;
}

void LoginClass::clearCrashBackup(bool alsoDateTime, OrderEnd end) {
  clearCrashBackup(alsoDateTime, end, nlohmann::json::object());
}

nlohmann::json LoginClass::backupClearing(OrderEnd end) {
  // Every value the store keeps of the order (its time apart), its save guard and its back
  // office: none outlives it into the next order stored in its place, which may not carry it
  // (an earlier version's order kept no discount rate, and would take another order's).
  nlohmann::json backup = {{OrderBackup::kBackOffice, nullptr}};
  for (const char* key : backup_files::kBackupKeys)
    if (std::string_view(key) != defaults::backupDateTime) backup[key] = nullptr;
  for (const char* key : backup_files::kGuardKeys) backup[key] = nullptr;
  // The lines kept for the user to enter again go only when the order ends.
  if (end == OrderEnd::Ended) backup[OrderBackup::kLinesToEnterAgain] = nullptr;
  return backup;
}

void LoginClass::clearCrashBackup(bool alsoDateTime, OrderEnd end, const nlohmann::json& alsoSet,
                                  std::uint64_t leaving) {
  // The backup with its save guard, memo and duplicated order's number first, in one record:
  // a process that dies at any moment leaves either the whole unfinished order with its guard
  // and number, or nothing to take up again; a settings file that cannot be written changes
  // nothing of that.
  OrderBackup& store = OrderBackup::standard();
  nlohmann::json backup = backupClearing(end);
  // An incomplete order is never offered, so no clearing is needed against its being restored:
  // its lines stay, as their alert says, until their order is saved, another saved order is
  // opened or a line is entered in a new order (`OrderEnd`), whoever clears now and whatever
  // the reason (the settings saved, a network's profile saved or loaded, an order left). Only
  // the screen whose own order it is (its lines still being read by it) takes it when it leaves.
  if (end == OrderEnd::Left && store.holdsIncompleteOrder() && !store.attached(leaving))
    backup = nlohmann::json::object();
  // Then what an earlier version kept in the user defaults, in one write.
  nlohmann::json kept = {{defaults::backupOrderListArray, nullptr}, {defaults::backupEditedPriceArray, nullptr},
                         {defaults::backupCustomerId, nullptr},     {defaults::backupStoreId, nullptr},
                         {defaults::backupPriceLevel, nullptr},     {defaults::backupOrderNumber, ""},
                         {defaults::OrderProcessingFlag, nullptr},  {defaults::OrderProcessingInsert, nullptr},
                         {defaults::backupSOmemo, nullptr},         {defaults::pDupNum, ""}};
  if (alsoDateTime) {
    if (!backup.empty()) backup[defaults::backupDateTime] = nullptr;
    kept[defaults::backupDateTime] = nullptr;
  }
  if (alsoSet.is_object()) backup.update(alsoSet);
  if (!backup.empty()) store.update(backup);
  // No reader of this version takes these keys from the user defaults (the memo and the
  // duplicate number end above, with the order): a file that cannot hold their removal keeps
  // old values nobody reads. It is said where it happens, for whoever looks into the file.
  auto& d = UserDefaults::standard();
  if (d.setObjects(kept).failed())
    std::fprintf(stderr, "LoginClass: the earlier version's order keys stay in the settings file. %s\n",
                 d.saveProblem().c_str());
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
// save the file cannot hold (the user defaults take it back) leaves the order to be taken up,
// and a write put off until the first frame clears it once it has been made. `then`, when
// given, hears whether the file holds the write, once that is known.
foundation::DefaultsWrite saveWithProfile(const json& settings, const std::optional<json>& wifi,
                                          std::function<void(bool held)> then = nullptr) {
  auto& d = UserDefaults::standard();
  json values = settings.is_object() ? settings : json::object();
  if (wifi) {
    const std::string bssid = (*wifi)["BSSID"].get<std::string>();
    json all = d.dictionaryForKey(defaults::SettingsByBSSID).value_or(json::object());
    all[bssid] = profileOf(d, values);
    values[defaults::BSSID] = bssid;
    values[defaults::SettingsByBSSID] = std::move(all);
  }
  const foundation::DefaultsWrite write = d.setObjects(values);
  if (write.failed()) {
    if (then) then(false);
    return write;
  }
  const bool network = wifi.has_value();
  d.whenWritten([network, then = std::move(then)](bool held) {
    if (held && network) LoginClass::clearCrashBackup();
    if (then) then(held);
  });
  return write;
}

}  // namespace

void LoginClass::updateSettingsWithBSSID(std::function<void(int code)> done) {
  auto wifi = getWifiInfo();
  if (!wifi) return done(kSettingsNoWifi);
  const std::string bssid = (*wifi)["BSSID"].get<std::string>();
  auto previous = getPrevBSSIDandUpdateBSSID(bssid);

  auto& d = UserDefaults::standard();
  auto profiles = d.dictionaryForKey(defaults::SettingsByBSSID);
  auto server = d.stringForKey(defaults::serverIP);
  if (!server) return done(kSettingsNoServer);
  // A profile that could not be saved changes nothing the user is told about (the settings in
  // force stay), and the unfinished order stays with them: the save's answer is heard by its
  // completion (which also waits for a write put off until the first frame), not here.
  if (!profiles) {
    (void)saveWithProfile(json::object(), wifi, [done](bool) { done(kSettingsFirstProfile); });
    return;
  }
  auto it = profiles->find(bssid);
  if (it == profiles->end() || !it->is_object()) {
    (void)saveWithProfile(json::object(), wifi, [done](bool) { done(kSettingsNewNetwork); });
    return;
  }
  if (previous && *previous == bssid) return done(kSettingsSameNetwork);

  // The network's profile with the network, in one write; the unfinished order's backup is
  // cleared, and the profile said to be loaded, only once the file holds it.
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
  values[defaults::BSSID] = bssid;
  if (d.setObjects(values).failed()) return done(kSettingsNotLoaded);
  d.whenWritten([done](bool held) {
    if (held) clearCrashBackup();
    done(held ? kSettingsLoaded : kSettingsNotLoaded);
  });
}

foundation::DefaultsWrite LoginClass::saveSettingsWithBSSID() {
  auto wifi = getWifiInfo();
  if (!wifi) return foundation::DefaultsWrite::State::NotKept;
  return saveWithProfile(json::object(), wifi);
}

foundation::DefaultsWrite LoginClass::saveSettings(const json& settings) {
  return saveWithProfile(settings, getWifiInfo());
}

}  // namespace orvo
