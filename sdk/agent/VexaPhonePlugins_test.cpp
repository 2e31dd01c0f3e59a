// The phone's plug-ins over a root folder with known contents, a fresh installation, and a
// simulated accessory list.
#include "sdk/agent/VexaPhonePlugins.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/system/Location.h"
#include "platform/system/PhoneFacts.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "platform/system/NetworkInfo.h"
#include "sdk/agent/SSInfo.h"
#include "sdk/agent/SSNetworkInfo.h"
#include "sdk/agent/VexaHelper.h"
#include "testing/mdm/MdmServer.h"
#include "sdk/agent/VexaIdentifier.h"
#include "sdk/agent/VexaLocator.h"

namespace kestra {
namespace {
namespace fs = std::filesystem;

// Each test starts from wiped stores, a rebuilt root folder, fixed phone facts and a simulated
// accessory list. These are set through process-wide hooks rather than passed to the plug-ins, so
// what SetUp installs TearDown has to take back.
class PhonePlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    agenttest::testHome();
    agenttest::wipeStores();
    root_ = agenttest::testHome() / "root";
    // Every test uses the same path, so files that an earlier one changed or removed must not
    // carry over.
    fs::remove_all(root_);
    // 180420 s less two days (172800) leaves 7620 s; less two hours (7200) leaves 420 s, which is
    // 7 minutes.
    write("proc/uptime", "180420.00 1.00\n");  // 2 days, 2 hours, 7 minutes
    write("proc/self/status", "TracerPid:\t0\n");
    write("sys/class/power_supply/BAT0/type", "Battery\n");
    write("sys/class/power_supply/BAT0/capacity", "57\n");
    write("sys/class/power_supply/BAT0/status", "Discharging\n");
    write("etc/timezone", "Europe/Vienna\n");
    SSInfoRoot::set(root_);
    system_info::setPhoneFactsOverride(system_info::PhoneFacts{"Till 3", "Linux", "Debian", "", "x86_64"});
    // The source reads the member at each call, so a test changes the attached accessories just by
    // assigning `accessories_`. It holds `this`, so it must be unset before the fixture is
    // destroyed.
    SSAccessoryInfo::setSource([this] { return accessories_; });
    ::setenv("LANG", "de_AT.UTF-8", 1);
    ::setenv("LANGUAGE", "de_AT:en", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("TZ");
    // No position is fed to the simulated provider, so the device plug-in is tested without a fix.
    locator_ = std::make_unique<VexaLocator>(std::make_shared<system_info::SimulatedLocationProvider>());
  }
  // The hooks outlive the fixture object; left in place, the accessory source would point at a
  // destroyed fixture when the next test asks for it.
  void TearDown() override {
    SSInfoRoot::set({});
    system_info::setPhoneFactsOverride(std::nullopt);
    SSAccessoryInfo::setSource(nullptr);
  }
  // Creates the missing parent folders and replaces any earlier content. The unnamed stream closes
  // at the end of its statement, so the text is on disk before a plug-in reads it.
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  fs::path root_;
  std::vector<SSAccessory> accessories_;
  std::unique_ptr<VexaLocator> locator_;
};

TEST_F(PhonePlugins, SystemDetailsFromTheMachine) {
  VexaMobileSystem system;
  const auto d = system.details();
  // The whole object is compared, so a missing or an extra key fails too. The empty version in the
  // phone facts comes out as "Unknown", and the locale loses its ".UTF-8" ending.
  EXPECT_EQ(d, nlohmann::json({{"mobileSystem_systemUpTime", "2d 2hr 7m"},
                               {"mobileSystem_deviceModel", "Linux"},
                               {"mobileSystem_deviceName", "Till 3"},
                               {"mobileSystem_systemName", "Debian"},
                               {"mobileSystem_systemVersion", "Unknown"},
                               {"mobileSystem_country", "de_AT"},
                               {"mobileSystem_language", "de-AT"},
                               {"mobileSystem_timeZone", "Europe/Vienna"}}));
  // The same object is asked again after its sources are gone: the values must be read afresh at
  // each call, and a missing file gives "Unknown" while the key stays.
  fs::remove(root_ / "etc/timezone");
  fs::remove(root_ / "proc/uptime");
  const auto missing = system.details();
  EXPECT_EQ(missing["mobileSystem_timeZone"], "Unknown");
  EXPECT_EQ(missing["mobileSystem_systemUpTime"], "Unknown");
  const auto header = *system.pluginData();
  EXPECT_EQ(header["payload"]["fields"].size(), 8u);
  EXPECT_EQ(header["payload"]["fields"][7]["field"], "mobileSystem_timeZone");
}

// `uptime()` is the pinned wall time minus the boot time in proc/stat. For the first case
// 1700000000 - 1699819580 = 180420 s; the second is 10 s after boot, which is still zero minutes.
TEST_F(PhonePlugins, UptimeSinceTheKernelBooted) {
  auto clock = std::make_shared<foundation::ManualClock>();
  foundation::Clock::setCurrent(clock);
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  clock->setWallTime(now);
  VexaMobileSystem system;
  struct Case {
    const char* stat;
    const char* uptime;
  } const kCases[] = {
      {"cpu  1 2 3\nbtime 1699819580\nprocesses 9\n", "2d 2hr 7m"},  // 50 hours and 7 minutes
      {"cpu  1 2 3\nbtime 1699999990\n", "0d 0hr 0m"},
      {"cpu  1 2 3\nprocesses 9\n", "0d 0hr 0m"},  // no boot time
      {"cpu  1 2 3\nbtime 0\n", "0d 0hr 0m"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stat);
    write("proc/stat", c.stat);
    EXPECT_EQ(system.uptime(), c.uptime);
  }
  // A missing file counts as no boot time and gives zeros, unlike the up time in `details()`,
  // which becomes "Unknown" when proc/uptime is missing.
  fs::remove(root_ / "proc/stat");
  EXPECT_EQ(system.uptime(), "0d 0hr 0m");
  // The clock is process-wide, so the pinned one is taken out again before other tests run.
  foundation::Clock::setCurrent(nullptr);
}

// The phone entry lists its plug-ins (and merges their details) in the server's order:
// system, network, device, app, then the managed configuration.
TEST_F(PhonePlugins, ThePhonePlugInsComeInTheServersOrder) {
  std::vector<std::string> order;
  for (const auto& p : OKTVexa::standardPhonePlugins(nullptr)) order.push_back(p->plugin());
  EXPECT_EQ(order, (std::vector<std::string>{"mobileSystem", "mobileNetwork", "mobileDevice", "mobileApp", "mobileMDM"}));
}

TEST_F(PhonePlugins, AppDetailsOnAFreshInstall) {
  VexaMobileApp app;
  auto d = app.details();
  EXPECT_EQ(d["mobileApp_checkInEnabled"], "Yes");
  EXPECT_EQ(d["mobileApp_locationEnabled"], "Yes");
  EXPECT_EQ(d["mobileApp_loggingEnabled"], "No");
  EXPECT_EQ(d["mobileApp_checkInInterval"], "28800");
  EXPECT_EQ(d["mobileApp_locationUploadInterval"], "3600");
  // Presence is checked before the value because `operator[]` on a non-const object inserts a null
  // for a missing key, so the null check alone would also pass for an absent one. The company code
  // is sent as null, while the server and push ID are left out.
  EXPECT_TRUE(d.contains("mobileApp_companyCode"));
  EXPECT_TRUE(d["mobileApp_companyCode"].is_null());
  EXPECT_FALSE(d.contains("mobileApp_checkInServer"));
  EXPECT_FALSE(d.contains("mobileApp_pushID"));
  EXPECT_EQ(d["mobileApp_applicationState"], "Unknown");
  EXPECT_EQ(d["mobileApp_VexaVersion"], "1.0.19");

  // A switch once written is never seeded again.
  app.setCheckInEnabled(false);
  // A new plug-in object reads the switch from the stored settings, so seeding the defaults must
  // not turn the written "No" back into "Yes".
  EXPECT_EQ(VexaMobileApp().details()["mobileApp_checkInEnabled"], "No");

  struct Case {
    const char* stored;
    const char* reported;
  } const kIntervals[] = {{"0", "28800"}, {"often", "28800"}, {"900", "900"}, {"", "28800"}};
  // Zero, text that is no number and an empty text all fall back to 28800 seconds (8 hours); a
  // usable number such as 900 is reported as stored.
  for (const auto& c : kIntervals) {
    SCOPED_TRACE(c.stored);
    EXPECT_TRUE(foundation::UserDefaults::standard().setString("checkInInterval", c.stored).inForce());
    EXPECT_EQ(app.details()["mobileApp_checkInInterval"], c.reported);
  }
  // The push ID appears in the details only once a token is stored.
  EXPECT_TRUE(foundation::UserDefaults::standard().setString("PushDeviceToken", "abc").inForce());
  EXPECT_EQ(app.details()["mobileApp_pushID"], "abc");

  const auto fields = (*app.pluginData())["payload"]["fields"];
  ASSERT_EQ(fields.size(), 12u);
  // A field's order is its index in the list, sent as text like the other attributes, so inserting
  // a field shifts the order of those after it.
  EXPECT_EQ(fields[6], nlohmann::json({{"field", "mobileApp_checkInInterval"},
                                       {"name", "Check In Interval (seconds)"},
                                       {"displayType", "int"},
                                       {"order", "6"},
                                       {"configurable", "true"},
                                       {"type", "int"}}));
}

TEST_F(PhonePlugins, DeviceDetailsWithAccessoriesBatteryAndNoFix) {
  // Captured by reference, so the later change to 2 reaches the same device object without
  // building a new one.
  int state = 1;
  VexaMobileDevice device([&] { return state; }, locator_.get());
  auto d = device.details();
  EXPECT_FALSE(d.contains("mobileDevice_phoneNumber"));
  EXPECT_EQ(d["mobileDevice_accessoriesAttached"], "No");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedCount"], "0");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedName"], "Unknown");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedSerial"], "Unknown");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedConnected"], "No");
  // The level is sent under two keys, and both must agree, also when it can't be read.
  EXPECT_EQ(d["mobileDevice_batteryLevel"], "57");
  EXPECT_EQ(d["battery"], "57");
  EXPECT_EQ(d["mobileDevice_charging"], "No");
  EXPECT_EQ(d["mobileDevice_debuggerAttached"], "No");
  EXPECT_EQ(d["firmware"], "Unknown");
  // Without a fix the location keys are still sent: zero with six decimals for the latitude, and
  // placeholder texts for the time and method.
  EXPECT_EQ(d["mobileDevice_locationLat"], "0.000000");
  EXPECT_EQ(d["mobileDevice_locationTimeStamp"], "N/A");
  EXPECT_EQ(d["mobileDevice_locationMethod"], "Unknown");
  EXPECT_EQ(device.deviceType(), "Linux (x86_64)");  // the machine's own model and type

  // The second accessory is blank throughout. It still counts, and takes "Unknown" in the name
  // list and "N/A" in the serial list. Names are joined with a comma and a blank, serials with a
  // comma alone.
  accessories_ = {{"PellanPro 7", "Kestra", "PP123"}, {"", "", ""}};
  state = 2;
  VexaIdentifier::setPhoneNumber("+43 1 234");
  // With the capacity file gone the level becomes "-1" rather than "Unknown" or the earlier 57.
  fs::remove(root_ / "sys/class/power_supply/BAT0/capacity");
  d = device.details();
  EXPECT_EQ(d["mobileDevice_phoneNumber"], "+43 1 234");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedCount"], "2");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedName"], "PellanPro 7, Unknown");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedSerial"], "PP123,N/A");
  EXPECT_EQ(d["mobileDevice_accessoriesAttachedConnected"], "Yes");
  EXPECT_EQ(d["mobileDevice_batteryLevel"], "-1");
  EXPECT_EQ(d["battery"], "-1");

  const auto fields = (*device.pluginData())["payload"]["fields"];
  ASSERT_EQ(fields.size(), 17u);
  EXPECT_EQ(fields[12]["name"], "Location Latitute");
  EXPECT_EQ(fields[16]["order"], "16");
}

// Adds a simulated network and a local server that plays the public address lookup, so a test
// decides the answer and can count the requests made.
class NetworkPlugin : public PhonePlugins {
 protected:
  void SetUp() override {
    PhonePlugins::SetUp();
    network_ = std::make_shared<system_info::FixedNetworkInfo>();
    network_->setPrimaryInterface("wlan0");
    system_info::NetworkInfo::setShared(network_);
    // The server object exists before the first assertion that can end SetUp early; TearDown still
    // runs then and calls `stop()` on it.
    server_ = std::make_unique<mdm::MdmServer>(agenttest::testHome() / "certificates");
    ASSERT_TRUE(server_->ready());
    ASSERT_TRUE(server_->start());
    // The lookup gets the local server's own CA certificate along with its address.
    SSNetworkInfo::setPublicAddressLookup(server_->origin(), server_->certificates().caCert.string());
  }
  // Undone in reverse: the lookup is unset before its server stops, and the base fixture goes
  // last. The usage flag is restored here rather than in the one test that clears it, so a failed
  // assertion there can't leave it off.
  void TearDown() override {
    SSNetworkInfo::setPublicAddressLookup({});
    server_->stop();
    system_info::NetworkInfo::setShared(nullptr);
    auto bundle = VexaAppSettings::bundleInfo();
    bundle.hasLocationUsageDescription = true;
    VexaAppSettings::setBundleInfo(bundle);
    PhonePlugins::TearDown();
  }
  std::shared_ptr<system_info::FixedNetworkInfo> network_;
  std::unique_ptr<mdm::MdmServer> server_;
};

// No interface has an address here. The zero request count is the real check, since a failed
// lookup would also report "Unknown".
TEST_F(NetworkPlugin, OfflineMakesNoLookup) {
  const auto d = VexaMobileNetwork().details();
  EXPECT_EQ(d["mobileNetwork_wifiNetworkConnected"], "No");
  EXPECT_EQ(d["mobileNetwork_wifiIPAddress"], "Unknown");
  EXPECT_EQ(d["mobileNetwork_cellNetworkConnected"], "No");
  EXPECT_EQ(d["mobileNetwork_carrierName"], "Unknown");
  EXPECT_EQ(d["mobileNetwork_carrierCountry"], "AT");
  EXPECT_EQ(d["mobileNetwork_publicIPAddress"], "Unknown");
  EXPECT_EQ(d["mobileNetwork_wifiSSID"], "Not Found");
  EXPECT_EQ(server_->count(), 0u);
}

TEST_F(NetworkPlugin, PublicAddressFromTheLookupService) {
  // wlan0 is listed twice with the loopback address between, so the test shows both that the later
  // entry wins and that other interfaces are passed over.
  network_->setAddresses({{"wlan0", "10.1.2.3"}, {"lo", "127.0.0.1"}, {"wlan0", "10.1.2.4"}});
  server_->script("/", {200, R"({"ip":"203.0.113.7"})"});
  auto d = VexaMobileNetwork().details();
  EXPECT_EQ(d["mobileNetwork_wifiNetworkConnected"], "Yes");
  EXPECT_EQ(d["mobileNetwork_wifiIPAddress"], "10.1.2.4");  // the later address
  EXPECT_EQ(d["mobileNetwork_publicIPAddress"], "203.0.113.7");
  ASSERT_EQ(server_->count("/"), 1u);

  // Well-formed JSON with a good address beside 100000 nested arrays. The whole answer must be
  // refused, without the nesting exhausting the reader's stack.
  const std::string deep = R"({"ip":"203.0.113.7","via":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    const char* name;
    mdm::Answer answer;
  } const kCases[] = {{"IPv6", {200, R"({"ip":"2001:db8::1"})"}},
                      {"not JSON", {200, "203.0.113.7"}},
                      // Leading zeros: read as octal by some readers, so not one address.
                      {"leading zero", {200, R"({"ip":"010.0.0.1"})"}},
                      {"padded part", {200, R"({"ip":"203.0.113.0007"})"}},
                      {"no ip", {200, R"({"address":"203.0.113.7"})"}},
                      {"nested too deep", {200, deep}},
                      {"server error", {500, R"({"ip":"203.0.113.7"})"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    server_->script("/", c.answer);
    // The good address was found just before these cases, so "Unknown" also shows that an earlier
    // result is not reused when a lookup fails.
    EXPECT_EQ(VexaMobileNetwork().details()["mobileNetwork_publicIPAddress"], "Unknown");
  }
}

TEST_F(NetworkPlugin, ClosedGateSendsPlaceholders) {
  // An address is present, so the missing usage description alone must be what holds the details
  // back.
  network_->setAddresses({{"wlan0", "10.1.2.3"}});
  auto bundle = VexaAppSettings::bundleInfo();
  bundle.hasLocationUsageDescription = false;
  VexaAppSettings::setBundleInfo(bundle);
  const auto d = VexaMobileNetwork().details();
  EXPECT_EQ(d.size(), 8u);
  for (const auto& [key, value] : d.items()) {
    // All eight keys are still sent: the public address as an empty text, the others as "N/A".
    EXPECT_EQ(value, key == "mobileNetwork_publicIPAddress" ? "" : "N/A") << key;
  }
  EXPECT_EQ(server_->count(), 0u);
}

// This test runs without the fixture, so it unsets its own source at the end. With no accessories
// the name list is `nullopt`, which the device plug-in reports as "Unknown".
TEST(SSAccessoryInfo, ManufacturerStandsInForAnEmptyName) {
  SSAccessoryInfo::setSource([] { return std::vector<SSAccessory>{{"", "Kestra", ""}}; });
  EXPECT_EQ(SSAccessoryInfo::nameAttachedAccessories(), "Kestra");
  EXPECT_EQ(SSAccessoryInfo::serialAttachedAccessories(), "N/A");
  SSAccessoryInfo::setSource([] { return std::vector<SSAccessory>{}; });
  EXPECT_EQ(SSAccessoryInfo::nameAttachedAccessories(), std::nullopt);
  EXPECT_FALSE(SSAccessoryInfo::accessoriesAttached());
  SSAccessoryInfo::setSource(nullptr);
}

}  // namespace
}  // namespace kestra
