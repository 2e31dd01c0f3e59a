// The facade's door: a configuration file that cannot be read, and a fault below that throws,
// are each NO with an error, never an exception out of the SDK.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "sdk/device/OKTKXDevices.h"
#include "testing/preload/ReadErrorChild.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "testing/services/TempFolder.h"

namespace kestra::testing {
namespace {

namespace fs = std::filesystem;

struct Facade : ApiFixture {
  std::shared_ptr<OKTKXDevices> facade =
      OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(), std::make_shared<KXDeviceAgentStandIn>());
};

TEST(FacadeDoor, AHidConfigurationThatCannotBeReadIsNoWithAnErrorNamingIt) {
  services::TempFolder tmp("hid-config");
  const fs::path dir = tmp.path();
  const fs::path unreadable = dir / "unreadable.cfg";
  if (readerrors::inReadErrorChild()) {
    Facade f;
    Error e;
    EXPECT_FALSE(f.facade->hidLoadConfig(std::getenv("HID_CONFIG_FILE"), &e));
    EXPECT_EQ(e.code, kErrorInvalidParameter);
    EXPECT_NE(e.text.find("a read error of the device's storage"), std::string::npos) << e.text;
    return;
  }
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "big.cfg", std::ios::binary) << std::string(OKTKXDevices::kMaxHidConfigBytes + 1, 'x');
  struct Case {
    const char* name;
    fs::path path;
    const char* why;
  };
  const Case cases[] = {
      {"a folder", dir / "folder", "a folder, not a file"},
      {"a FIFO, never waited on", dir / "fifo", "not a regular file"},
      {"/dev/zero, never read", "/dev/zero", "not a regular file"},
      {"over the bound", dir / "big.cfg", "larger than"},
      {"absent", dir / "none.cfg", "not there"},
  };
  Facade f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e;
    EXPECT_FALSE(f.facade->hidLoadConfig(c.path.string(), &e));
    EXPECT_EQ(e.code, kErrorInvalidParameter);
    EXPECT_NE(e.text.find(c.path.string()), std::string::npos) << e.text;
    EXPECT_NE(e.text.find(c.why), std::string::npos) << e.text;
    EXPECT_FALSE(f.facade->hidLoadConfig(c.path.string()));  // no error place: still NO
  }
  // A readable file reaches the device API, which answers for the device (none here).
  std::ofstream(dir / "good.cfg", std::ios::binary) << "\x01\x02\x03";
  Error e;
  EXPECT_FALSE(f.facade->hidLoadConfig((dir / "good.cfg").string(), &e));
  EXPECT_NE(e.code, kErrorInvalidParameter) << e.text;

  std::ofstream(unreadable, std::ios::binary) << "\x01\x02\x03";
  ::setenv("HID_CONFIG_FILE", unreadable.c_str(), 1);
  const auto child = readerrors::runThisTestWithReadErrors({unreadable});
  ::unsetenv("HID_CONFIG_FILE");
  EXPECT_EQ(child.status, 0) << child.output;
}

TEST(FacadeDoor, AFaultThatThrowsBelowIsNoWithTheGeneralError) {
  Facade f;
  f.sleeveState(2);
  f.drivers.sleeve->throws = true;
  Error e;
  bool answer = true;
  EXPECT_NO_THROW(answer = f.facade->barcodeStartScan(&e));
  EXPECT_FALSE(answer);
  EXPECT_EQ(e.code, kErrorGeneral);
  EXPECT_EQ(e.text, kTextGeneral);
  EXPECT_NO_THROW(answer = f.facade->msEnable());  // without an error place
  EXPECT_FALSE(answer);
  f.drivers.sleeve->throws = false;
  EXPECT_TRUE(f.facade->barcodeStartScan(&e));
}

}  // namespace
}  // namespace kestra::testing
