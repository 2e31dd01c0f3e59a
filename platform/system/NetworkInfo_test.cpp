/*
 * Runs the Linux source against the machine's real interfaces and a `wifi.json` in a fresh
 * temporary folder, with a bus address that leads nowhere so that only the setting can supply a
 * network.
 */
#include "platform/system/NetworkInfo.h"

#include <filesystem>
#include <string>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using system_info::LinuxNetworkInfo;
using system_info::WifiNetwork;

TEST(NetworkInfo, LinuxSourceListsLoopbackAndReadsTheConfiguredNetwork) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "netinfoXXXXXX").string();
  // mkdtemp replaces the X's in place and makes the folder with mode 0700, so `dir` is taken from
  // `tmpl` only afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path dir = tmpl;
  std::ofstream(dir / "wifi.json") << R"({"SSID":"Showroom","BSSID":"0a:1b:2c:3d:4e:5f"})";
  ::unsetenv("KESTRA_WIFI_SSID");
  ::unsetenv("KESTRA_WIFI_BSSID");
  LinuxNetworkInfo info(dir, "unix:path=/nonexistent/bus");  // no NetworkManager
  bool sawLoopback = false;
  for (auto& a : info.ipv4Addresses()) sawLoopback |= (a.interface == "lo" && a.address == "127.0.0.1");
  EXPECT_TRUE(sawLoopback);
  // Without NetworkManager the setting decides.
  auto w = info.currentWifi();
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->ssid, "Showroom");
  EXPECT_TRUE(info.hasWifiInterface());
  // The same file in a folder others may change is not taken.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  // The file itself is unchanged since the successful read above, so the folder's mode alone turns
  // the answer into nothing.
  EXPECT_FALSE(info.currentWifi().has_value());
  std::filesystem::remove_all(dir);
}
