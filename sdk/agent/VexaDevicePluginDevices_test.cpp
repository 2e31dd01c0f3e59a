// The device plug-ins read through the facade and the device API from the simulated devices:
// the sleeve, the charging case, the pinpad and the printer, each set up with known values
// that the plug-in must report in its own formats.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <nlohmann/json.hpp>

#include "platform/accessory/AccessoryManager.h"
#include "platform/system/Location.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaLocator.h"
#include "testing/sdk/device/KXDevicesPinpadFixture.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/OKTCD.h"
#include "sdk/device/OKTEADSessionController.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "testing/sdk/sleeve/PellanModulesFixture.h"
#include "testing/devices/chargingcase/SimulatedChargingCase.h"
#include "testing/devices/printer/SimulatedPrinter.h"
#include "testing/devices/sleeve/SleeveSecurity.h"

namespace kestra {
namespace {

using Expected = std::map<std::string, std::string>;

// Each test puts a simulated device behind a real facade, waits until that facade reports state 2,
// and then reads one member through it. What is compared is therefore the whole path from the
// device's raw values to the member's texts, not the formatting alone.
class PluginsOnDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    agenttest::testHome();
    agenttest::wipeStores();
    locator_ = std::make_unique<VexaLocator>(std::make_shared<system_info::SimulatedLocationProvider>());
  }
  // The member's details read over `facade`: nothing but the start values while the facade
  // is not connected (checked by the caller), then the device's values.
  template <class Member>
  nlohmann::json details(OKTKXDevices& facade) {
    // A new member for every reading, so no details kept from an earlier reading can hide a value
    // that was not read. The member holds the locator by plain pointer; the fixture owns it and
    // outlives the member.
    auto m = std::make_shared<Member>(locator_.get());
    // `overFacade` takes the facade by reference, so the facade must live as long as the member is
    // used. Here the member is gone when the function returns.
    m->setKxDevice(VexaPluginDevice::overFacade(facade));
    return m->getKXDeviceDetails();
  }
  // `expected` may be a part of the details: TheSleeve lists 21 entries of 30. The key count
  // covers the rest, so a key added to a member or dropped from it fails here even when no test
  // names it. A missing key compares as "<absent>" and so cannot pass for an empty start text.
  static void expectValues(const nlohmann::json& details, const Expected& expected, size_t keys) {
    for (const auto& [key, value] : expected) EXPECT_EQ(details.value(key, std::string("<absent>")), value) << key;
    EXPECT_EQ(details.size(), keys) << details.dump(1);
  }
  std::unique_ptr<VexaLocator> locator_;
};

// Fixed answers for the phone's own battery, so the charging case test does not depend on the
// machine it runs on.
class UnpluggedPhone final : public KXPhoneBattery {
 public:
  int batteryState() override { return kUnplugged; }
  float batteryLevel() override { return 0.5f; }
};

TEST_F(PluginsOnDevices, TheSleeve) {
  auto options = testing::sleeveWith(devices::SimulatedEngine::Family::Newland, "NBCM", "2.63");
  options.config.serialNumber = "PN7731";
  devices::SleeveTestBench bench(options);
  // The values are set before the sleeve is attached, so they are in place by the time the facade
  // connects and the member reads.
  bench.sleeve->withProtocol([](devices::SleeveProtocol& p) {
    // Two-byte numbers stand high byte first: 0x0FD2 is 4050, shown as "4.05v", and 0x0A8C is
    // 2700, shown as "2700mAH". The single bytes between them are the level and the health in
    // percent.
    p.batteryInfo = foundation::Bytes{0x0F, 0xD2, 81, 96, 0x0A, 0x8C};  // 4.05 V, 81 %, 96 %, 2700 mAh
    p.chargingState = 1;
    p.syncButtonMode = 0;
    p.scanMode = 3;
    // High byte first again: 0x03E8 is 1000 and, in the four-byte setting below, 0x1C20 is 7200.
    p.settings[0x02] = {0x03, 0xE8};              // USB charge current 1000 mA
    p.settings[0x04] = {0x00, 0x00, 0x1C, 0x20};  // off when idle after 7200 s
  });
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto facade = OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  // Read before the sleeve is attached: the facade is not in state 2, so the serial number keeps
  // its start text although the simulated sleeve already has one.
  EXPECT_EQ(details<VexaPellanProDevice>(*facade)["pellanPro_serial"], "");
  ASSERT_TRUE(bench.sleeve->attach());
  facade->connect();
  ASSERT_TRUE(bench.runUntil([&] { return facade->connstate() == 2; }));

  // The SDK text is compared with the facade's own answer, so a new SDK version does not break the
  // test. The firmware "2.63" given above is reported with a third part, as "2.63.0".
  expectValues(details<VexaPellanProDevice>(*facade),
               {{"pellanPro_serial", "PN7731"},
                {"pellanPro_name", "Pellan Pro"},
                {"pellanPro_model", "NBCM"},
                {"pellanPro_firmware", "2.63.0"},
                {"pellanPro_sdk", facade->sdkVersionString()},
                {"pellanPro_batteryLevel", "81%"},
                {"pellanPro_batteryVoltage", "4.05v"},
                {"pellanPro_batteryHealth", "96%"},
                {"pellanPro_batteryMaxCapacity", "2700mAH"},
                {"pellanPro_passThruSync", "False"},
                {"pellanPro_backupCharge", "True"},
                {"pellanPro_scanMode", "Single Scan Release"},
                {"pellanPro_usbCurrent", "1000mA"},
                {"pellanPro_autoTimeOff", "7200"},
                {"pellanPro_barcodeSupported", "True"},
                {"pellanPro_msrSupported", "True"},
                {"pellanPro_uhfSupported", "False"},
                {"pellanPro_barcodeSetting", ""},
                // The simulated Newland engine answers every query with "310".
                {"pellanPro_barcodeInfo", "NEWLAND - Engine: 310\nVersion: 310\n"},
                {"battery", "81%"},
                {"firmware", "2.63.0"}},
               30u);
}

TEST_F(PluginsOnDevices, TheSleevesEncryptedHead) {
  devices::SimulatedSleeve::Options options;
  options.config.model = "XBCMEV";
  devices::SleeveTestBench bench(options);
  devices::SleeveSecurity security(*bench.sleeve);
  // The 214 comes out as "2.14": the last two digits become the part after the point. The second
  // number is not checked here.
  security.head.setVersions(214, 105);
  security.head.setTampered(true);
  // Each entry starts with the key's number and its version: key 2 with version 7 gives "-AES256
  // KEK ver: 7", key 16 with version 3 gives "-TMK ver: 3". The report joins them without a
  // separator, as each part brings its own leading dash.
  security.head.setKeys({{2, 7, {}}, {16, 3, foundation::Bytes(10, 0x11)}});
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto facade = OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  // The facade is made before the bench connects, and the wait is on the facade's own state, since
  // that is what the member looks at before it reads.
  ASSERT_TRUE(bench.connect());
  ASSERT_TRUE(bench.runUntil([&] { return facade->connstate() == 2; }));
  // The head's firmware 214, its tamper flag and the versions of its keys 2 and 16.
  expectValues(details<VexaPellanProDevice>(*facade),
               {{"pellanPro_tampered", "True"},
                {"tampered", "True"},
                {"pellanPro_emsrFirmware", "2.14"},
                {"pellanPro_keyVersion", "-AES256 KEK ver: 7-TMK ver: 3"}},
               30u);
}

TEST_F(PluginsOnDevices, TheChargingCase) {
  // `mkdtemp` writes the unique name over the X's in place, so it needs a writable string, and the
  // path below may be built only after the call.
  std::string pattern = (agenttest::testHome() / "accessories-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  // The registry and the simulated case are given the same folder; that is how the one finds the
  // other.
  auto registry = std::make_unique<accessory::AccessoryManager>(folder);
  auto chargingCase = OKTCD::create(OKTEADSessionController::create(*registry), std::make_shared<UnpluggedPhone>());
  testing::ApiFixture api;  // no other device
  auto facade = OKTKXDevices::create(api.api, chargingCase, std::make_shared<KXDeviceAgentStandIn>());
  EXPECT_EQ(details<VexaToravelDevice>(*facade)["toravel_serial"], "");

  devices::SimulatedChargingCase sim(devices::SimulatedChargingCase::defaultIdentity(), folder);
  devices::SimulatedChargingCase::Battery battery;
  battery.capacity = 64;
  // In millivolts: 4100 is reported as "4.10v", with two decimals even when the last is zero.
  battery.voltage = 4100;
  battery.health = 97;
  battery.cycles = 31;
  battery.maxCapacity = 2400;
  sim.setBattery(battery);
  ASSERT_TRUE(sim.attach());
  // State 2 alone does not show that the battery record has arrived. Without the second condition
  // the reading could come too early and miss the battery values.
  ASSERT_TRUE(agenttest::runMainUntil([&] {
    return facade->connstate() == 2 && chargingCase->batteryInfo().contains("Voltage");
  }));
  const auto identity = devices::SimulatedChargingCase::defaultIdentity();

  // Seventeen of the twenty keys are compared; the SDK text, "lat" and "lng" are covered by the
  // count only.
  expectValues(details<VexaToravelDevice>(*facade),
               {{"toravel_name", identity.name},
                {"toravel_model", identity.modelNumber},
                {"toravel_serial", "TRV000000012345"},  // the case's part of the accessory serial
                {"toravel_batterySerial", "BAT000000067890"},
                {"toravel_batteryFirmware", "7"},
                {"toravel_batteryExternalCharging", "Not Charging"},
                {"toravel_usbCurrent", "500mA"},
                {"toravel_firmware", "1.2.3"},  // as the case's control session tells it
                {"toravel_revision", identity.hardwareRevision},
                {"toravel_batteryLevel", "64%"},
                {"toravel_batteryVoltage", "4.10v"},
                {"toravel_batteryHealth", "97%"},
                {"toravel_batteryMaxCapacity", "2400mAH"},
                {"toravel_batteryCycle", "31"},
                {"toravel_backupCharge", "False"},
                {"battery", "64%"},
                {"firmware", "1.2.3"}},
               20u);

  // Taken down from the outside in: the case is detached and the registry given time to notice,
  // then the facade goes, then the charging case it was built on, then the registry beneath that.
  // The folder is removed last, when none of them uses it.
  sim.detach();
  agenttest::runMainUntil([&] { return registry->connectedAccessories().empty(); });
  facade.reset();
  chargingCase.reset();
  registry.reset();
  // With an error code, a failed removal does not throw out of the test.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

TEST_F(PluginsOnDevices, ThePinpad) {
  testing::PinpadFixture f;
  EXPECT_EQ(details<VexaSkyrigDevice>(*f.facade)["skyrig_name"], "");
  ASSERT_TRUE(f.connect());
  // The pinpad is chosen by 2, as the printer is by 1 in ThePrinter; the member's queries go to
  // the device chosen here.
  ASSERT_TRUE(f.facade->setActiveDeviceType(2));

  // The simulated pinpad's persona: its name, serial number, firmware and features.
  expectValues(details<VexaSkyrigDevice>(*f.facade),
               {{"skyrig_name", "SKYRIK5000G"},
                {"skyrig_serial", "5000123"},
                {"skyrig_model", "XBRFCMEVSCBL"},
                {"skyrig_appFirmware", "2.04.39.64"},
                {"skyrig_hardwareFirmware", "2.04.39.64"},
                {"firmware", "2.04.39.64"},
                {"skyrig_scanMode", "Single Scan"},
                {"skyrig_barcodeSupported", "True"},
                {"skyrig_msrSupported", "True"},
                {"skyrig_rfSupported", "True"},
                {"skyrig_uhfSupported", "False"},
                {"skyrig_bluetoothFirmware", "BT301 1.02"}},  // the pinpad's module, through the facade
               26u);
}

TEST_F(PluginsOnDevices, ThePrinter) {
  // Only the bench's folder, manager and run loop are used; its sleeve is not attached in this
  // test.
  devices::SleeveTestBench bench;
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto facade = OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  auto persona = devices::PrinterPersona::receipt();
  persona.serial = "PRN-004711";
  devices::SimulatedPrinter printer(devices::SimulatedPrinter::identityFor(persona), bench.folder, persona);
  // The driver waits for the printer's answers on the clock (its identification at connection
  // for 0.7 s): the clock moves on only while no bytes are on their way and no other thread
  // has work in hand, so a slow machine never makes an answer come too late.
  foundation::ScopedManualClock clock;
  // Declared after the printer and the clock, the pump is destroyed before them, so its condition
  // cannot ask a printer that is already gone.
  testing::ClockPump pump(*clock, [&] { return printer.busy() || testing::anotherThreadRunnable(); });
  ASSERT_TRUE(printer.attach());
  api->connect();
  ASSERT_TRUE(bench.runUntil([&] { return facade->connstate() == 2; }));
  ASSERT_TRUE(facade->setActiveDeviceType(1));

  // "tampered" is "N/A" because that is the printer member's start text for it, not an answer from
  // the device.
  expectValues(details<VexaVKPPrinterDevice>(*facade),
               {{"vkpPrinter_name", "RPX-350"},
                {"vkpPrinter_serial", "PRN-004711"},
                {"vkpPrinter_firmware", "1.50.0"},  // the persona's "150"
                {"firmware", "1.50.0"},
                {"tampered", "N/A"}},
               13u);
}

}  // namespace
}  // namespace kestra
