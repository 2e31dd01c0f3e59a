// The Wi-Fi identifiers from NetworkManager, against python3-dbusmock's NetworkManager
// template on a private bus started by the test.
#include "platform/system/NetworkManagerWifi.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <fstream>
#include <thread>

#include "platform/system/NetworkInfo.h"
#include "testing/dbus/PrivateBus.h"

namespace system_info {
namespace {

using namespace std::chrono_literals;

using testing_dbus::Child;
using testing_dbus::kPython;
using testing_dbus::PrivateBus;

// Gives each test its own bus, with the mock NetworkManager started only by tests that want one.
// `nm` is declared after `bus` and so is destroyed first, while the bus it talks to still exists.
class NetworkManagerWifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without the mock reports
    // a skip and not a failure.
    if (::access(kPython, X_OK) != 0 || ::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-dbusmock is not installed (scripts/install-deps installs it)";
    ASSERT_FALSE(bus.address().empty());
  }
  void startNetworkManager() {
    // The mock serves NetworkManager on the system bus; the variable makes the private bus play
    // that part, so the machine's own service is left alone.
    nm = std::make_unique<Child>(std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "networkmanager", "--logfile",
                                                          std::string(std::getenv("HOME")) + "/networkmanager-mock.log"},
                                 std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(nm->started());
    // A started process has not necessarily claimed its name yet, and a query sent too early would
    // fail as if there were no NetworkManager.
    ASSERT_TRUE(bus.waitForName("org.freedesktop.NetworkManager"));
  }
  // Calls a method of the NetworkManager mock.
  bool mock(const std::string& method, const std::string& args) const {
    return bus.call("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                    "org.freedesktop.DBus.Mock." + method, args);
  }
  // A Wi-Fi device joined to "Showroom" through an active connection.
  void joinShowroom() {
    // The order matters: the access point and the connection refer to the device by this path, and
    // the active connection refers to all three.
    const std::string dev = "/org/freedesktop/NetworkManager/Devices/wlan0";
    ASSERT_TRUE(mock("AddWiFiDevice", "string:wlan0 string:wlan0 int32:100"));
    ASSERT_TRUE(mock("AddAccessPoint", "string:" + dev +
                                               " string:ap1 string:Showroom string:0A:1B:2C:3D:4E:5F uint32:2"
                                               " uint32:2437 uint32:54000 byte:80 uint32:0"));
    ASSERT_TRUE(mock("AddWiFiConnection", "string:" + dev + " string:c1 string:Showroom string:wpa-psk"));
    // Names `ap1` as the connection's specific object, which the query falls back on when the
    // device itself reports no active access point.
    ASSERT_TRUE(mock("AddActiveConnection", "array:string:" + dev +
                                                    " string:/org/freedesktop/NetworkManager/Settings/c1"
                                                    " string:/org/freedesktop/NetworkManager/AccessPoint/ap1"
                                                    " string:ac1 uint32:2"));
  }

  PrivateBus bus;
  std::unique_ptr<Child> nm;
};

TEST_F(NetworkManagerWifiTest, TheJoinedNetworkIsReadOverTheBus) {
  startNetworkManager();
  foundation::Error error;
  // NetworkManager with no Wi-Fi device: an answer, and no network.
  EXPECT_EQ(queryNetworkManagerWifi(bus.address(), 5s, &error), std::nullopt);
  // The empty result alone would not tell "no network" from a failed query; the unset error does.
  EXPECT_FALSE(error.isError()) << error.text;

  joinShowroom();
  auto wifi = queryNetworkManagerWifi(bus.address(), 5s, &error);
  ASSERT_TRUE(wifi);
  EXPECT_EQ(wifi->ssid, "Showroom");
  EXPECT_EQ(wifi->bssid, "0A:1B:2C:3D:4E:5F");

  std::string tmpl = (std::filesystem::temp_directory_path() / "netinfo-nm-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // The folder holds no `wifi.json`, and what NetworkManager reports wins over a setting, so the
  // source must give the same network as the direct query.
  LinuxNetworkInfo info(tmpl, bus.address());
  EXPECT_EQ(info.currentWifi(), wifi);
  EXPECT_TRUE(info.hasWifiInterface());
  std::filesystem::remove_all(tmpl);
}

// Covers two ways to fail: a working bus on which nobody owns the service name, where the first
// property call is refused, and an address with no bus behind it, where the session never gets a
// connection.
TEST_F(NetworkManagerWifiTest, NoNetworkManagerIsAnErrorAndTheSettingStillCounts) {
  foundation::Error error;
  EXPECT_EQ(queryNetworkManagerWifi(bus.address(), 5s, &error), std::nullopt);
  EXPECT_TRUE(error.isError());
  EXPECT_EQ(error.domain, kNetworkManagerErrorDomain);
  EXPECT_EQ(queryNetworkManagerWifi("unix:path=/nonexistent/bus", 5s, &error), std::nullopt);
  EXPECT_TRUE(error.isError());

  std::string tmpl = (std::filesystem::temp_directory_path() / "netinfo-nm-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  // Only the SSID is given, so this also shows that a setting without a BSSID is accepted.
  std::ofstream(std::filesystem::path(tmpl) / "wifi.json") << R"({"SSID":"Back room"})";
  ::unsetenv("KESTRA_WIFI_SSID");
  ::unsetenv("KESTRA_WIFI_BSSID");
  LinuxNetworkInfo info(tmpl, bus.address());
  auto wifi = info.currentWifi();
  ASSERT_TRUE(wifi);
  EXPECT_EQ(wifi->ssid, "Back room");
  std::filesystem::remove_all(tmpl);
}

// A silent owner differs from a missing one: the bus delivers the calls and no error comes back,
// so only the deadline can end the wait.
TEST_F(NetworkManagerWifiTest, AHungNetworkManagerCostsOneTimeOutThenAnswersAtOnce) {
  // Owns NetworkManager's name and never answers.
  Child hung({kPython, "-c",
              "import dbus, os, time\n"
              "b = dbus.bus.BusConnection(os.environ['BUS'])\n"
              "b.request_name('org.freedesktop.NetworkManager')\n"
              "time.sleep(600)\n"},
             {"BUS=" + bus.address()});
  // Without this wait the query could find the name unowned and fail at once with code -1 and not
  // -1001.
  ASSERT_TRUE(bus.waitForName("org.freedesktop.NetworkManager"));
  foundation::Error error;
  // The whole 200 ms goes on the first call, for the device list; the failure then sticks and no
  // device is asked.
  EXPECT_EQ(queryNetworkManagerWifi(bus.address(), 200ms, &error), std::nullopt);
  EXPECT_EQ(error.code, -1001);

  std::string tmpl = (std::filesystem::temp_directory_path() / "netinfo-nm-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  ::unsetenv("KESTRA_WIFI_SSID");
  ::unsetenv("KESTRA_WIFI_BSSID");
  // With the variables cleared and the folder empty, no setting can stand in for the missing
  // answer, so both calls below must give nothing.
  LinuxNetworkInfo info(tmpl, bus.address());
  // Shortens the source's default of one second to keep the test quick.
  info.setWifiQueryTimeout(200ms);
  EXPECT_EQ(info.currentWifi(), std::nullopt);  // waited for the time-out once
  EXPECT_EQ(info.currentWifi(), std::nullopt);  // answered from what is known
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace system_info
