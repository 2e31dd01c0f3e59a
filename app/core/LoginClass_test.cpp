#include "app/core/LoginClass.h"

#include <gtest/gtest.h>

#include <string_view>

#include "app/core/OrderBackup.h"
#include "app/core/OrderBackupFiles.h"
#include "app/core/UserDefaultsKeys.h"
#include "platform/foundation/Clock.h"
#include "testing/app/LoginTestSupport.h"

using namespace std::chrono_literals;

using namespace orvo;
using system_info::WifiNetwork;

namespace {

const WifiNetwork kShopA{"Shop A", "aa:aa:aa:aa:aa:01"};
const WifiNetwork kShopB{"Shop B", "bb:bb:bb:bb:bb:02"};

// The login screen's check, answered at once (nothing holds the writes back here).
int check() {
  int code = -1;
  LoginClass::updateSettingsWithBSSID([&](int c) { code = c; });
  return code;
}

struct LoginClassTest : ::testing::Test {
  test_support::FreshDefaults fresh;
  foundation::UserDefaults& d = fresh.defaults();

  void storeSettings(const std::string& ip, const std::string& division, bool multiSo) {
    EXPECT_TRUE(d.setString("serverIP", ip).inForce());
    EXPECT_TRUE(d.setString("serverPort", "8080").inForce());
    EXPECT_TRUE(d.setString("divisionCode", division).inForce());
    EXPECT_TRUE(d.setBool("MultiSo", multiSo).inForce());
  }
  void storeBackup() {
    EXPECT_TRUE(d.setObject("backupOrderListArray", nlohmann::json::array({{{"Code", "A"}}})).inForce());
    EXPECT_TRUE(d.setString("backupCustomerId", "C1").inForce());
    EXPECT_TRUE(d.setString("backupOrderNumber", "SO1").inForce());
    EXPECT_TRUE(d.setBool("OrderProcessingFlag", true).inForce());
    EXPECT_TRUE(d.setString("pDupNum", "9").inForce());
    EXPECT_TRUE(d.setString("backupDateTime", "2024/01/01").inForce());
  }
  bool backupCleared() {
    return d.objectForKey("backupOrderListArray").is_null() && d.objectForKey("backupCustomerId").is_null() &&
           d.stringForKey("backupOrderNumber") == "" && !d.boolForKey("OrderProcessingFlag") &&
           d.stringForKey("pDupNum") == "";
  }
};

}  // namespace

TEST_F(LoginClassTest, WifiInfoNamesMissingIdentifiersAndIsAbsentWithoutANetwork) {
  EXPECT_FALSE(LoginClass::getWifiInfo());  // no network joined
  fresh.network->setWifi(WifiNetwork{"Hall", std::nullopt});
  EXPECT_EQ(*LoginClass::getWifiInfo(), (nlohmann::json{{"SSID", "Hall"}, {"BSSID", "(null)"}}));
  fresh.network->setHasWifiInterface(false);
  EXPECT_FALSE(LoginClass::getWifiInfo());
}

// The start-up asks for the Wi-Fi facts ahead (`prepareWifiInfo`): the next question takes
// that answer while it is at most 2 s old, once; an older one is asked again.
TEST_F(LoginClassTest, APreparedWifiAnswerIsTakenOnceWhileFresh) {
  const nlohmann::json shopA{{"SSID", "Shop A"}, {"BSSID", "aa:aa:aa:aa:aa:01"}};
  const nlohmann::json shopB{{"SSID", "Shop B"}, {"BSSID", "bb:bb:bb:bb:bb:02"}};
  const struct {
    std::chrono::seconds age;
    nlohmann::json first;
  } cases[] = {{0s, shopA}, {2s, shopA}, {3s, shopB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.age.count());
    foundation::ScopedManualClock clock;
    fresh.network->setWifi(kShopA);
    auto prepared = LoginClass::prepareWifiInfo();
    EXPECT_EQ(LoginClass::prepareWifiInfo().get(), prepared.get()) << "one question under way at a time";
    ASSERT_EQ(prepared.get(), shopA);
    fresh.network->setWifi(kShopB);  // the device moved meanwhile
    clock->advance(c.age);
    EXPECT_EQ(LoginClass::getWifiInfo(), c.first);
    EXPECT_EQ(LoginClass::getWifiInfo(), shopB);
  }
  // Through the login screen's check: a prepared answer of no network is the check's answer.
  storeSettings("10.0.0.5", "D1", true);
  fresh.network->setHasWifiInterface(false);
  LoginClass::prepareWifiInfo().wait();
  fresh.network->setHasWifiInterface(true);
  EXPECT_EQ(check(), LoginClass::kSettingsNoWifi);
  EXPECT_EQ(check(), LoginClass::kSettingsFirstProfile);
}

TEST_F(LoginClassTest, ProfilesFollowTheNetworkWithTheirCodes) {
  // No Wi-Fi: nothing happens.
  storeSettings("10.0.0.5", "D1", true);
  EXPECT_EQ(check(), 999);
  EXPECT_TRUE(d.objectForKey("BSSID").is_null());

  // First network ever: its profile is saved (555), the backup cleared.
  fresh.network->setWifi(kShopA);
  storeBackup();
  EXPECT_EQ(check(), 555);
  EXPECT_TRUE(backupCleared());
  EXPECT_EQ(d.stringForKey("backupDateTime"), "2024/01/01");
  auto profiles = *d.dictionaryForKey("SettingsByBSSID");
  ASSERT_TRUE(profiles.contains(*kShopA.bssid));
  EXPECT_EQ(profiles[*kShopA.bssid].size(), 19u);
  EXPECT_EQ(profiles[*kShopA.bssid]["warehouseCode"], "");  // absent text saved empty
  EXPECT_EQ(profiles[*kShopA.bssid]["Print2Copies"], false);

  // Same network again: 888, nothing changes.
  EXPECT_EQ(check(), 888);

  // A new network: its profile is made from the settings in force (666).
  fresh.network->setWifi(kShopB);
  storeSettings("10.9.9.9", "D2", false);
  EXPECT_EQ(check(), 666);
  EXPECT_EQ(d.stringForKey("BSSID"), *kShopB.bssid);

  // Back and forth: each change loads the other network's profile (777) and clears the backup.
  fresh.network->setWifi(kShopA);
  storeBackup();
  EXPECT_EQ(check(), 777);
  EXPECT_EQ(d.stringForKey("serverIP"), "10.0.0.5");
  EXPECT_EQ(d.stringForKey("divisionCode"), "D1");
  EXPECT_TRUE(d.boolForKey("MultiSo"));
  EXPECT_EQ(d.stringForKey("warehouseCode"), "");
  EXPECT_TRUE(backupCleared());
  fresh.network->setWifi(kShopB);
  EXPECT_EQ(check(), 777);
  EXPECT_EQ(d.stringForKey("serverIP"), "10.9.9.9");
  EXPECT_FALSE(d.boolForKey("MultiSo"));
  EXPECT_EQ(check(), 888);
}

TEST_F(LoginClassTest, NoServerStoredOnlyRecordsTheNetwork) {
  fresh.network->setWifi(kShopA);
  EXPECT_EQ(check(), 1);
  EXPECT_EQ(d.stringForKey("BSSID"), *kShopA.bssid);
  EXPECT_TRUE(d.objectForKey("SettingsByBSSID").is_null());
}

TEST_F(LoginClassTest, LoadingAProfileRemovesMissingTextsAndClearsMissingSwitches) {
  fresh.network->setWifi(kShopA);
  EXPECT_TRUE(d.setString("serverIP", "10.0.0.5").inForce());
  EXPECT_TRUE(d.setString("companyName", "Acme").inForce());
  EXPECT_TRUE(d.setBool("overBooking", true).inForce());
  EXPECT_TRUE(d.setObject("SettingsByBSSID", {{*kShopA.bssid, {{"serverIP", "10.1.1.1"}}}}).inForce());
  EXPECT_TRUE(d.setString("BSSID", "somewhere else").inForce());
  EXPECT_EQ(check(), 777);
  EXPECT_EQ(d.stringForKey("serverIP"), "10.1.1.1");
  EXPECT_TRUE(d.objectForKey("companyName").is_null());
  EXPECT_FALSE(d.boolForKey("overBooking"));
}

TEST_F(LoginClassTest, SavingNeedsANetworkAndReplacesOnlyThatNetworksProfile) {
  storeSettings("10.0.0.5", "D1", true);
  EXPECT_TRUE(LoginClass::saveSettingsWithBSSID().failed());
  EXPECT_TRUE(d.objectForKey("SettingsByBSSID").is_null());
  fresh.network->setWifi(kShopA);
  ASSERT_TRUE(LoginClass::saveSettingsWithBSSID().written());
  fresh.network->setWifi(WifiNetwork{"Hidden", std::nullopt});
  EXPECT_TRUE(d.setString("divisionCode", "D9").inForce());
  ASSERT_TRUE(LoginClass::saveSettingsWithBSSID().written());
  auto profiles = *d.dictionaryForKey("SettingsByBSSID");
  EXPECT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[*kShopA.bssid]["divisionCode"], "D1");
  EXPECT_EQ(profiles["(null)"]["divisionCode"], "D9");
}

TEST_F(LoginClassTest, ClientAddressSharesTheServersFirstSixCharacters) {
  fresh.network->setPrimaryInterface("wlan0");
  struct Case {
    const char* name;
    std::vector<system_info::InterfaceAddress> addresses;
    std::optional<std::string> server;
    std::string expected;
  };
  const Case cases[] = {
      {"same prefix, differs later", {{"wlan0", "192.168.7.20"}}, "192.16x.1.1", "192.168.7.20"},
      {"differs within six", {{"wlan0", "192.168.7.20"}}, "192.18.1.1", ""},
      {"last address of the interface wins", {{"wlan0", "10.0.0.1"}, {"eth0", "192.168.1.2"}, {"wlan0", "192.168.1.3"}},
       "192.168.1.10", "192.168.1.3"},
      {"other interfaces do not count", {{"eth0", "192.168.1.2"}}, "192.168.1.10", ""},
      {"no server address", {{"wlan0", "192.168.1.2"}}, std::nullopt, ""},
      // A server address shorter than six characters must not make login impossible.
      {"short server address", {{"wlan0", "192.168.1.2"}}, "srv", ""},
      {"empty server address", {{"wlan0", "192.168.1.2"}}, "", ""},
      {"no address", {}, "192.168.1.10", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh.network->setAddresses(c.addresses);
    if (c.server)
      EXPECT_TRUE(d.setString("serverIP", *c.server).inForce());
    else
      EXPECT_TRUE(d.removeObjectForKey("serverIP").inForce());
    EXPECT_EQ(LoginClass::getIPAddress(), c.expected);
  }
}

// A cleared order leaves none of its values in the store: every value the store keeps of an
// order (its time apart), its save guard and its back office go with it, so an order stored
// in its place later that carries no such value (an earlier version's kept no discount rate)
// never takes the cleared order's. The keys are the store's own list of the order's values,
// so a value added to it later is held to this too.
TEST_F(LoginClassTest, AClearedOrderLeavesNoneOfItsValuesInTheStore) {
  OrderBackup::resetStandard();
  OrderBackup& store = OrderBackup::standard();
  const nlohmann::json samples = {
      {defaults::backupEditedPriceArray, {{{"Style", "TS100"}, {"Color", "BLK"}, {"EditedPrice", "15.00"}}}},
      {defaults::backupOrderDiscountRate, 5.0},
      {defaults::OrderProcessingFlag, true},
      {defaults::OrderProcessingInsert, {{"totalQty", "1"}}}};
  nlohmann::json head = {{OrderBackup::kBackOffice, "127.0.0.1:1"}};
  for (const char* key : backup_files::kBackupKeys)
    if (std::string_view(key) != defaults::backupOrderListArray) head[key] = samples.value(key, nlohmann::json("kept"));
  for (const char* key : backup_files::kGuardKeys) head[key] = samples.value(key, nlohmann::json("kept"));
  (void)store.attach(nlohmann::json::array({{{"Barcode", "400000000002"}, {"Qty", "1"}}}), head);
  store.settle();
  LoginClass::clearCrashBackup(/*alsoDateTime=*/true);
  store.settle();
  OrderBackup::Read read = store.read();
  ASSERT_TRUE(read.ok()) << read.problem();
  EXPECT_EQ(std::move(read).values(), nlohmann::json::object());
  OrderBackup::resetStandard();
}
