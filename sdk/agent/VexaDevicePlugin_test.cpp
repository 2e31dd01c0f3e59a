// The device plug-ins: key sets and start values with nothing connected, formatted values of
// a connected device, a reading that fails part-way, and the field records.
#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaDeviceQueries.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "platform/system/Location.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/VexaLocator.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/OKTKXDevices.h"

namespace kestra {
namespace {

// A facade stand-in with answers the test sets; `throwAt` names the query that throws.
struct ScriptedDevice final : VexaPluginDevice {
  // Connected by default, so a test that wants start values must set another state; the tests here
  // use 1 and 0.
  int state = 2;
  // These are optional so that a test can `reset()` one and see the member's fallback text instead
  // of a value.
  std::optional<std::string> sdk = "1.50", serial = "PP123", name = "PellanPro 7", model = "PP7",
                             firmware = "2.16", revision = "3";
  // Left null, the device has no battery record, and the four battery values are not read.
  std::shared_ptr<KXBatteryInfo> battery;
  int current = 1000, scanMode = 3;
  bool charging = true, passThru = false, tampered = false;
  double idle = 7200.0;
  // Feature number to its value. The tests show 0 as the card reader, 1 as the barcode engine and
  // 5 as RF. For feature 1 the value also names the engine: 3 is Newland, 4 is Intermec.
  std::map<int, int> features;
  // Empty means no encrypted head: the members then leave the tamper state, the head's firmware
  // and the key report at their start texts.
  std::optional<EMSRDeviceInfo> emsr;
  std::optional<EMSRKeysInfo> keys;
  // Newland needs two answers, the version and the engine, while Intermec gives its identification
  // in one.
  std::optional<foundation::Bytes> intermec, newlandVersion, newlandEngine;
  bool kiosk = false, speakerAuto = false, speakerButton = false, speaker = false;
  std::optional<std::string> bluetooth;
  std::optional<foundation::Error> bluetoothError;
  std::map<int, KXKeyInfo> keySlots;
  std::map<int, foundation::Bytes> ksns;
  std::string throwAt;
  // The queries in the order made. Tests use it to prove that something was not asked, which the
  // details alone cannot show.
  std::vector<std::string> asked;

  // The query is noted before it may throw, so the one that failed is the last entry of `asked`.
  void ask(const std::string& what) {
    asked.push_back(what);
    if (what == throwAt) throw std::runtime_error("device went away");
  }
  // Does not go through `ask`, so checking the state leaves no trace, and a reading that stops at
  // the state check leaves `asked` empty.
  int connstate() override { return state; }
  // The comma runs `ask` first: when it throws, no answer is returned. The getters with an
  // out-value below follow the same pattern, so a failing query leaves the caller's variable
  // untouched.
  std::optional<std::string> sdkVersionString() override { return ask("sdk"), sdk; }
  std::optional<std::string> serialNumber() override { return ask("serial"), serial; }
  std::optional<std::string> deviceName() override { return ask("name"), name; }
  std::optional<std::string> deviceModel() override { return ask("model"), model; }
  std::optional<std::string> firmwareRevision() override { return ask("firmware"), firmware; }
  std::optional<std::string> hardwareRevision() override { return ask("revision"), revision; }
  std::shared_ptr<KXBatteryInfo> getBatteryInfo() override { return ask("battery"), battery; }
  bool getUSBChargeCurrent(int* c) override { return ask("current"), *c = current, true; }
  bool getCharging(bool* c) override { return ask("charging"), *c = charging, true; }
  bool getPassThroughSync(bool* e) override { return ask("passThru"), *e = passThru, true; }
  bool barcodeGetScanMode(int* m) override { return ask("scanMode"), *m = scanMode, true; }
  int getSupportedFeature(int f) override {
    ask("feature" + std::to_string(f));
    // A feature not scripted answers 0, which the members show as "False". The count comes first
    // because `[]` would add the missing number to the map.
    return features.count(f) ? features[f] : 0;
  }
  std::optional<EMSRDeviceInfo> emsrGetDeviceInfo() override { return ask("emsr"), emsr; }
  bool emsrIsTampered(bool* t) override { return ask("tampered"), *t = tampered, true; }
  std::optional<EMSRKeysInfo> emsrGetKeysInfo() override { return ask("keys"), keys; }
  bool getAutoOffWhenIdle(double* s) override { return ask("idle"), *s = idle, true; }
  bool getKioskMode(bool* e) override { return ask("kiosk"), *e = kiosk, true; }
  bool uiIsSpeakerAutoControlEnabled(bool* e) override { return ask("speakerAuto"), *e = speakerAuto, true; }
  bool uiIsSpeakerButtonEnabled(bool* e) override { return ask("speakerButton"), *e = speakerButton, true; }
  bool uiIsSpeakerEnabled(bool* e) override { return ask("speaker"), *e = speaker, true; }
  // The error is written only when the test set one, so an answer without an error leaves the
  // caller's error as it was.
  std::optional<std::string> btGetFirmwareVersion(foundation::Error* e) override {
    ask("bluetooth");
    if (bluetoothError) *e = *bluetoothError;
    return bluetooth;
  }
  std::optional<KXKeyInfo> ppadGetKeyInfo(int position, foundation::Error* e) override {
    ask("key" + std::to_string(position));
    // An empty position both answers nothing and writes an error, whose message names the
    // position; the pinpad's report prints that message.
    if (keySlots.count(position)) return keySlots[position];
    *e = foundation::Error("KestraSDK", -11, "Key " + std::to_string(position) + " is empty");
    return std::nullopt;
  }
  std::optional<foundation::Bytes> ppadGetDUKPTKeyKSN(int slot, foundation::Error*) override {
    ask("ksn" + std::to_string(slot));
    // Unlike a key position, a slot without a serial number answers nothing and reports no error.
    if (ksns.count(slot)) return ksns[slot];
    return std::nullopt;
  }
  // The Intermec and Newland queries skip `ask`: they do not appear in `asked` and cannot be
  // chosen with `throwAt`.
  std::optional<foundation::Bytes> barcodeIntermecQuery(const foundation::Bytes&) override { return intermec; }
  std::optional<foundation::Bytes> barcodeNewlandQuery(const foundation::Bytes& command) override {
    // The two Newland queries are told apart by length alone: a two-byte command gets the version,
    // any other the engine answer. A change to the length of the commands would mix up the answers
    // here.
    return command.size() == 2 ? newlandVersion : newlandEngine;
  }
};

class DevicePlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    agenttest::testHome();
    agenttest::wipeStores();
    locator_ = std::make_unique<VexaLocator>(std::make_shared<system_info::SimulatedLocationProvider>());
  }
  // Unlike the helper for simulated devices, this returns the member, so a test can read it
  // several times and look at `deviceInfo` in between. It must not outlive the fixture, which owns
  // the locator.
  template <class Member>
  std::shared_ptr<Member> member(std::shared_ptr<VexaPluginDevice> device) {
    auto m = std::make_shared<Member>(locator_.get());
    m->setKxDevice(std::move(device));
    return m;
  }
  std::unique_ptr<VexaLocator> locator_;
};

// Voltage in volts, capacity and health in percent, maximum in mAh. Note that `capacity` is the
// level shown as "85%", while the maximum is the one shown as "2400mAH".
std::shared_ptr<KXBatteryInfo> battery(float voltage, int capacity, int health, int maximum) {
  auto info = std::make_shared<KXBatteryInfo>();
  info->voltage = voltage;
  info->capacity = capacity;
  info->health = health;
  info->maximumCapacity = maximum;
  return info;
}

// A set, so the comparison covers which keys exist and not their order or values.
std::set<std::string> keysOf(const nlohmann::json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

TEST_F(DevicePlugins, DisconnectedDetailsHoldEveryKeyWithItsStartValue) {
  auto device = std::make_shared<ScriptedDevice>();
  device->state = 1;
  auto pellan = member<VexaPellanProDevice>(device);
  // Before the first reading and the first header there is an object without entries, not a
  // missing value.
  EXPECT_EQ(pellan->deviceInfo(), nlohmann::json::object());
  const auto details = pellan->getKXDeviceDetails();
  // No query at all may reach a device that is not connected, not even for the identity texts.
  EXPECT_TRUE(device->asked.empty());
  EXPECT_EQ(details.size(), 30u);
  for (const auto& [key, value] : details.items()) {
    SCOPED_TRACE(key);
    // Matches the five feature values, which start at "False" where the other device values start
    // empty.
    if (key.ends_with("Supported")) {
      EXPECT_EQ(value, "False");
    } else if (key == "lat" || key == "lng") {
      EXPECT_EQ(value, "0.000000");
    } else {
      EXPECT_EQ(value, "");
    }
  }
  EXPECT_EQ(details["pellanPro_serial"], "");
  // Only "details" appears: the field records join `deviceInfo` once the plug-in header has been
  // built.
  EXPECT_EQ(pellan->deviceInfo(), nlohmann::json({{"details", details}}));

  const auto toravel = member<VexaToravelDevice>(device)->getKXDeviceDetails();
  // The full set, because the charging case differs from the sleeves in what it lacks: no tamper
  // state, no scan mode and no feature values.
  EXPECT_EQ(keysOf(toravel),
            (std::set<std::string>{"toravel_firmware", "toravel_model", "toravel_name", "toravel_revision",
                                   "toravel_sdk", "toravel_serial", "toravel_batteryLevel", "toravel_batteryVoltage",
                                   "toravel_batteryHealth", "toravel_batteryMaxCapacity", "toravel_batteryCycle",
                                   "toravel_batteryExternalCharging", "toravel_batteryFirmware",
                                   "toravel_batterySerial", "toravel_usbCurrent", "toravel_backupCharge", "battery",
                                   "firmware", "lat", "lng"}));
  for (const auto& [key, value] : toravel.items()) {
    if (key != "lat" && key != "lng") {
      EXPECT_EQ(value, "") << key;
    }
  }
}

TEST_F(DevicePlugins, ConnectedSleeveValuesAreFormatted) {
  auto device = std::make_shared<ScriptedDevice>();
  // 4.049 shows that the voltage is rounded to two decimals and not cut: the text is "4.05v", not
  // "4.04v".
  device->battery = battery(4.049f, 85, 97, 2400);
  // Feature 1 with value 4 makes the barcode engine an Intermec, so `intermec` below is the answer
  // that counts. Features 0 and 5 turn on the card reader and RF; the ones left out read "False".
  device->features = {{1, 4}, {0, 1}, {5, 1}};
  device->emsr = EMSRDeviceInfo{};
  device->emsr->firmwareVersionString = "2.14";
  device->keys = EMSRKeysInfo{};
  // Key B has version 0 and is left out of the report, which becomes "-A ver: 2-C ver: 5".
  device->keys->keys = {{1, 2, std::nullopt, "A"}, {2, 0, std::nullopt, "B"}, {3, 5, std::nullopt, "C"}};
  // The fifth byte is the length of the text after it: 5, then the five letters "EX25X".
  device->intermec = foundation::Bytes{0, 0, 0, 0, 5, 'E', 'X', '2', '5', 'X'};
  device->name.reset();  // answers nothing
  const auto d = member<VexaPellanProDevice>(device)->getKXDeviceDetails();
  // The values without the member's prefix are copies: "battery" repeats the level, and "firmware"
  // and "tampered" their prefixed values.
  const std::map<std::string, std::string> expected = {
      {"pellanPro_batteryLevel", "85%"},       {"pellanPro_batteryVoltage", "4.05v"},
      {"pellanPro_batteryHealth", "97%"},      {"pellanPro_batteryMaxCapacity", "2400mAH"},
      {"pellanPro_usbCurrent", "1000mA"},      {"pellanPro_autoTimeOff", "7200"},
      {"pellanPro_scanMode", "Single Scan Release"}, {"pellanPro_backupCharge", "True"},
      {"pellanPro_passThruSync", "False"},     {"pellanPro_tampered", "False"},
      {"pellanPro_keyVersion", "-A ver: 2-C ver: 5"}, {"pellanPro_emsrFirmware", "2.14"},
      {"pellanPro_name", "n/a"},               {"pellanPro_serial", "PP123"},
      {"pellanPro_barcodeInfo", "INTERMEC - EX25X"}, {"pellanPro_barcodeSetting", ""},
      {"pellanPro_barcodeSupported", "True"},  {"pellanPro_msrSupported", "True"},
      {"pellanPro_rfSupported", "True"},       {"pellanPro_uhfSupported", "False"},
      {"pellanPro_hidSupported", "False"},     {"battery", "85%"},
      {"firmware", "2.16"},                    {"tampered", "False"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(d[key], value) << key;
}

TEST_F(DevicePlugins, BarcodeEngineIdentification) {
  const auto bytes = [](std::string_view s) { return foundation::Bytes(s.begin(), s.end()); };
  // The rows fix the rules for odd replies. When a Newland answer holds both "EB" and "ES", "EB"
  // decides; an unknown answer is shown as it came; without an engine answer the whole text is
  // empty, even if the version is known. An Intermec reply that is too short, or states 9 letters
  // and holds 1, gives an empty text, but a stated length of 0 is valid and leaves "INTERMEC - ".
  struct Case {
    const char* name;
    // The value of feature 1, which selects the engine to be asked.
    int engine;
    std::optional<foundation::Bytes> intermec, version, answer;
    std::string info;
  } const kCases[] = {
      {"newland ES", 3, {}, bytes("V"), bytes("xxESyy"), "NEWLAND - Engine: EM3096\nVersion: V\n"},
      {"newland EB before ES", 3, {}, bytes("V2"), bytes("ESEB"), "NEWLAND - Engine: EM3070\nVersion: V2\n"},
      {"newland unknown engine", 3, {}, bytes("1"), bytes("ZZ"), "NEWLAND - Engine: ZZ\nVersion: 1\n"},
      {"newland without engine answer", 3, {}, bytes("1"), {}, ""},
      {"intermec short reply", 4, foundation::Bytes{0, 0, 0, 0}, {}, {}, ""},
      {"intermec states more than it holds", 4, foundation::Bytes{0, 0, 0, 0, 9, 'A'}, {}, {}, ""},
      {"intermec empty identification", 4, foundation::Bytes{0, 0, 0, 0, 0}, {}, {}, "INTERMEC - "},
      {"no engine", 0, {}, {}, {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<ScriptedDevice>();
    device->features = {{1, c.engine}};
    device->intermec = c.intermec;
    device->newlandVersion = c.version;
    device->newlandEngine = c.answer;
    // The function is static and takes the queries directly, so no member, connection check or
    // stored details are involved.
    VexaDeviceQueries queries(device);
    EXPECT_EQ(VexaPellanProDevice::barcodeEngineInfo(queries), c.info);
  }
}

TEST_F(DevicePlugins, ReadingThatFailsPartWayKeepsWhatWasRead) {
  auto device = std::make_shared<ScriptedDevice>();
  device->battery = battery(3.7f, 50, 90, 2000);
  device->features = {{0, 1}};
  // Pass-through sync comes after the identity and the battery but before the USB current and the
  // features, so the failure leaves values on both sides to check.
  device->throwAt = "passThru";
  const auto d = member<VexaPellanProDevice>(device)->getKXDeviceDetails();
  EXPECT_EQ(d["pellanPro_serial"], "PP123");
  EXPECT_EQ(d["pellanPro_batteryLevel"], "50%");
  // The copies without prefix are still made after a failed reading, from whatever had been read
  // by then.
  EXPECT_EQ(d["battery"], "50%");
  EXPECT_EQ(d["pellanPro_passThruSync"], "");  // where it failed
  EXPECT_EQ(d["pellanPro_usbCurrent"], "");
  // The card reader is present in the script, yet its value stays at the start text because the
  // features come after the query that failed.
  EXPECT_EQ(d["pellanPro_msrSupported"], "False");
  EXPECT_EQ(d.size(), 30u);
  // Nothing may be asked after the failure: the reading ends there and does not go on to the next
  // value.
  EXPECT_EQ(device->asked.back(), "passThru");
}

TEST_F(DevicePlugins, ChargingCaseThroughTheFacade) {
  testing::ApiFixture api;
  auto chargingCase = std::make_shared<testing::FakeCase>();
  auto facade = OKTKXDevices::create(api.api, chargingCase, std::make_shared<KXDeviceAgentStandIn>());
  // The device made here refers to the facade, which is declared earlier and so outlives the
  // member.
  auto toravel = member<VexaToravelDevice>(VexaPluginDevice::overFacade(*facade));
  EXPECT_EQ(toravel->getKXDeviceDetails()["toravel_serial"], "");
  // The same member reads again after the case moves to state 2, which shows that neither the
  // state nor the earlier start texts are kept for the next reading.
  chargingCase->move(2);
  const auto d = toravel->getKXDeviceDetails();
  // The cycle count is expected as the literal text "(null)", not as an empty text or "n/a".
  const std::map<std::string, std::string> expected = {
      {"toravel_name", "Case One"},       {"toravel_serial", "C123"},        {"toravel_firmware", "1.0.14"},
      {"toravel_batteryLevel", "64%"},    {"toravel_batteryVoltage", "4.10v"}, {"toravel_batteryHealth", "98%"},
      {"toravel_batteryMaxCapacity", "2500mAH"}, {"toravel_usbCurrent", "1000mA"}, {"toravel_backupCharge", "True"},
      {"toravel_batterySerial", "C123"},  {"toravel_batteryCycle", "(null)"}, {"battery", "64%"},
      {"firmware", "1.0.14"}};
  for (const auto& [key, value] : expected) EXPECT_EQ(d[key], value) << key;
  EXPECT_EQ(d.size(), 20u);
}

TEST_F(DevicePlugins, FieldRecordsAndHeader) {
  auto pellan = member<VexaPellanProDevice>(std::make_shared<ScriptedDevice>());
  EXPECT_EQ(pellan->keyForCheckIn("serial"), "pellanPro_serial");
  // The short form has four entries and none about configuration. The order is stored as text,
  // "17", not as a number.
  EXPECT_EQ(pellan->createField("scanMode", "Scan Mode", "list", 17),
            nlohmann::json({{"field", "pellanPro_scanMode"}, {"name", "Scan Mode"}, {"displayType", "list"},
                            {"order", "17"}}));
  // In the long form an absent option leaves its entry out altogether, while `configurable` is
  // written even when false.
  EXPECT_EQ(keysOf(pellan->createField("x", "X", "list", 0, false, std::nullopt, std::nullopt, "1,2", std::nullopt,
                                       std::nullopt)),
            (std::set<std::string>{"field", "name", "displayType", "order", "configurable", "values"}));
  const auto header = pellan->getKXDevicePluginData();
  EXPECT_EQ(header["serviceType"], "device_plugin");
  EXPECT_EQ(header["payload"]["type"], "device_plugin");
  EXPECT_EQ(header["payload"]["version"], "1.0.6");
  const auto& fields = header["payload"]["fields"];
  ASSERT_EQ(fields.size(), 25u);
  // Position and order are not the same thing in this list: record 17 has order 17, but record 24
  // has order 25. Do not derive one from the other.
  EXPECT_EQ(fields[24]["order"], "25");
  EXPECT_EQ(fields[17], nlohmann::json({{"field", "pellanPro_autoTimeOff"}, {"name", "Auto Time Off"},
                                        {"displayType", "int"}, {"order", "17"}, {"configurable", "true"},
                                        {"type", "int"}, {"min", "0"}, {"max", "-1"}}));
  // The header was built but no details were read, so `deviceInfo` holds the fields alone, the
  // reverse of the disconnected test.
  EXPECT_EQ(pellan->deviceInfo(), nlohmann::json({{"fields", fields}}));

  auto toravel = member<VexaToravelDevice>(std::make_shared<ScriptedDevice>());
  const auto caseFields = toravel->getKXDevicePluginData()["payload"]["fields"];
  ASSERT_EQ(caseFields.size(), 16u);
  for (size_t i = 0; i < caseFields.size(); ++i) {
    EXPECT_EQ(caseFields[i]["order"], std::to_string(i));
    // Having "configurable" marks the long records; the short ones do not carry it as "false" but
    // lack it.
    EXPECT_EQ(caseFields[i].contains("configurable"), i == 8 || i == 14 || i == 15) << i;
  }
  // Numbers outside the known modes, such as 5 and -1, get the same text as mode 2, so the text
  // alone does not tell which number the device gave.
  for (int mode : {2, 5, -1}) EXPECT_EQ(VexaDeviceMember::barcodeScanMode(mode), "Motion Detect");
  EXPECT_EQ(VexaDeviceMember::barcodeScanMode(4), "Multi Scan No Duplicates");
}

// Every member's key set with nothing connected, and its field list.
TEST_F(DevicePlugins, EachMemberHasItsKeysStartValuesAndFields) {
  struct Case {
    std::shared_ptr<VexaDeviceMember> member;
    size_t keys, fields;
    std::set<int> configurable;  // orders of the long records
    std::map<std::string, std::string> startValues;
  };
  // A new device for each member, with state 0, so the details hold start texts while the header
  // with its fields is still complete: it does not need a connection.
  const auto scripted = [] {
    auto d = std::make_shared<ScriptedDevice>();
    d->state = 0;
    return d;
  };
  // The printer is the one with a start text other than empty or "False" among these: its
  // "tampered" begins as "N/A".
  const std::vector<Case> cases = {
      {member<VexaKestraTabDevice>(scripted()), 29, 24, {4, 11, 14, 15, 16, 17},
       {{"kestraTab_kioskMode", ""}, {"kestraTab_hidSupported", "False"}, {"battery", ""}}},
      {member<VexaZizoriDDevice>(scripted()), 32, 27, {4, 13, 14, 15, 16, 17, 18, 19, 20},
       {{"zizoriD_speaker", ""}, {"zizoriD_serial", ""}, {"zizoriD_barcodeSupported", "False"}}},
      {member<VexaSkyrigDevice>(scripted()), 26, 21, {14},
       {{"skyrig_keyVersion", ""}, {"skyrig_rfSupported", "False"}, {"battery", ""}, {"firmware", ""}}},
      {member<VexaVKPPrinterDevice>(scripted()), 13, 8, {2},
       {{"vkpPrinter_serial", ""}, {"battery", ""}, {"firmware", ""}, {"tampered", "N/A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member->plugin());
    const auto details = c.member->getKXDeviceDetails();
    EXPECT_EQ(details.size(), c.keys);
    EXPECT_EQ(details["lat"], "0.000000");
    for (const auto& [key, value] : c.startValues) EXPECT_EQ(details[key], value) << key;
    const auto fields = c.member->getKXDevicePluginData()["payload"]["fields"];
    ASSERT_EQ(fields.size(), c.fields);
    for (size_t i = 0; i < fields.size(); ++i) {
      // In these four lists order and position do agree, which is why `configurable` can be looked
      // up by position below.
      EXPECT_EQ(fields[i]["order"], std::to_string(i));
      EXPECT_EQ(fields[i].contains("configurable"), c.configurable.count(int(i)) == 1) << i;
      // `rfind` with position 0 looks only at the beginning, so this checks that every field key
      // carries its own member's prefix.
      EXPECT_EQ(fields[i]["field"].get<std::string>().rfind(c.member->plugin() + "_", 0), 0u);
    }
  }
  const auto tab = member<VexaKestraTabDevice>(scripted())->getKXDeviceFields();
  EXPECT_EQ(tab[15]["values"], "1000, 2100, 2400");
  EXPECT_EQ(tab[0]["displayType"], "battery");
}

TEST_F(DevicePlugins, ConnectedSleeveFamiliesReadTheirOwnSettings) {
  auto device = std::make_shared<ScriptedDevice>();
  device->kiosk = true;
  device->speaker = true;
  device->speakerAuto = true;
  // The fallback text differs by family: without a serial number the tablet sleeve shows "N/A" and
  // the speaker sleeve "n/a".
  device->serial.reset();
  device->battery = battery(4.0f, 70, 95, 1200);
  const auto tab = member<VexaKestraTabDevice>(device)->getKXDeviceDetails();
  EXPECT_EQ(tab["kestraTab_kioskMode"], "True");
  EXPECT_EQ(tab["kestraTab_serial"], "N/A");
  EXPECT_EQ(tab["kestraTab_batteryLevel"], "70%");
  EXPECT_FALSE(tab.contains("kestraTab_backupCharge"));
  EXPECT_FALSE(tab.contains("kestraTab_barcodeSetting"));
  // The tablet sleeves have no backup charge value, and the device must not be asked for one
  // either.
  EXPECT_EQ(std::count(device->asked.begin(), device->asked.end(), "charging"), 0);

  // Both members share this device, so the log is cleared to keep the first member's queries out
  // of the count below.
  device->asked.clear();
  const auto x = member<VexaZizoriDDevice>(device)->getKXDeviceDetails();
  EXPECT_EQ(x["zizoriD_speaker"], "True");
  EXPECT_EQ(x["zizoriD_speakerButton"], "False");
  EXPECT_EQ(x["zizoriD_autoSpeakerControl"], "True");
  EXPECT_EQ(x["zizoriD_serial"], "n/a");
  // With no encrypted head the start text stays and the fallback is not used: the fallback is for
  // a query that was made and answered nothing.
  EXPECT_EQ(x["zizoriD_emsrFirmware"], "");  // no encrypted head
  EXPECT_EQ(x["tampered"], "");
  EXPECT_EQ(std::count(device->asked.begin(), device->asked.end(), "keys"), 0);
  EXPECT_EQ(x.size(), 32u);
}

TEST_F(DevicePlugins, PinpadReportsItsKeysAndFirmwares) {
  auto device = std::make_shared<ScriptedDevice>();
  device->battery = battery(3.9f, 85, 97, 900);
  // The pinpad's key report is asked for only when the head answers, so the script needs one even
  // though the keys come from other queries.
  device->emsr = EMSRDeviceInfo{};
  device->emsr->firmwareVersionString = "1.1";
  device->bluetooth = "";
  device->bluetoothError = foundation::Error("KestraSDK", -3, "Bluetooth module is off");
  for (int p = 0; p < 10; ++p) {
    // Position 3 stays empty to show that one failed key does not end the report.
    if (p == 3) continue;
    KXKeyInfo key;
    key.position = p;
    // One more than the position, so the two numbers cannot be confused in the report: position 0
    // has version 1, position 9 version 10.
    key.version = p + 1;
    key.usage = "PIN";
    key.checkValue = {0xAB, 0x12};
    device->keySlots[p] = key;
  }
  device->ksns[1] = {0xFF, 0xFF, 0x98, 0x76};
  const auto d = member<VexaSkyrigDevice>(device)->getKXDeviceDetails();
  // The pinpad puts a space before the percent sign of the level but not of the health, and
  // "battery" copies the level with its space.
  EXPECT_EQ(d["skyrig_batteryLevel"], "85 %");
  EXPECT_EQ(d["skyrig_batteryHealth"], "97%");
  EXPECT_EQ(d["battery"], "85 %");
  // The firmware revision is the application's firmware here and the hardware revision the
  // hardware's. The plain "firmware" follows the hardware's, so it is "3" and not "2.16".
  EXPECT_EQ(d["skyrig_appFirmware"], "2.16");
  EXPECT_EQ(d["skyrig_hardwareFirmware"], "3");
  EXPECT_EQ(d["firmware"], "3");
  // The query reported an error, so its message takes the place of the version.
  EXPECT_EQ(d["skyrig_bluetoothFirmware"], "Bluetooth module is off");
  EXPECT_EQ(d["skyrig_scanMode"], "Single Scan Release");
  const std::string report = d["skyrig_keyVersion"];
  EXPECT_EQ(report.rfind(" 0. Ver: 1, Usage: PIN, KCV: AB12 |  1. Ver: 2,", 0), 0u) << report;
  // The failed position keeps its place in the row, with the error's message in place of the
  // version, usage and check value.
  EXPECT_NE(report.find(" | Failed: Key 3 is empty |  4. Ver: 5,"), std::string::npos) << report;
  // The serial numbers follow the ten keys after their own heading, and the bytes are written as
  // upper-case hex.
  EXPECT_NE(report.find(" 9. Ver: 10, Usage: PIN, KCV: AB12 | DUKPT Keys:  1. KSN: FFFF9876 | "), std::string::npos)
      << report;
  EXPECT_EQ(d.size(), 26u);

  // Without an encrypted head no key is asked for.
  device->emsr.reset();
  device->asked.clear();
  const auto bare = member<VexaSkyrigDevice>(device)->getKXDeviceDetails();
  EXPECT_EQ(bare["skyrig_keyVersion"], "");
  // "key" as a beginning covers both the single positions and the head's own "keys" query, so
  // neither kind may have been made.
  EXPECT_EQ(std::count_if(device->asked.begin(), device->asked.end(),
                          [](const std::string& a) { return a.starts_with("key") || a.starts_with("ksn"); }),
            0);
}

TEST_F(DevicePlugins, PinpadThroughTheFacade) {
  testing::ApiFixture api;
  auto facade = OKTKXDevices::create(api.api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  auto skyrig = member<VexaSkyrigDevice>(VexaPluginDevice::overFacade(*facade));
  EXPECT_EQ(skyrig->getKXDeviceDetails()["skyrig_name"], "");
  // The driver's feature 1, the barcode engine, is 0 and feature 0, the card reader, is 1, so the
  // two values must come out differently.
  api.drivers.pinpad->features = {{1, 0}, {0, 1}};
  api.pinpadState(2);
  // Chosen after the pinpad has moved to state 2; the reading below then takes its values from the
  // pinpad.
  ASSERT_TRUE(facade->setActiveDeviceType(2));
  const auto d = skyrig->getKXDeviceDetails();
  EXPECT_EQ(d["skyrig_name"], "pinpad");
  EXPECT_EQ(d["skyrig_model"], "pinpad model");
  EXPECT_EQ(d["skyrig_appFirmware"], "1.25");
  EXPECT_EQ(d["skyrig_msrSupported"], "True");
  EXPECT_EQ(d["skyrig_barcodeSupported"], "False");
  EXPECT_EQ(d.size(), 26u);
}

TEST_F(DevicePlugins, PrinterReportsBatteryAndNoTamperState) {
  auto device = std::make_shared<ScriptedDevice>();
  // The script would answer a tamper query with false, yet "tampered" must stay "N/A" below: the
  // printer member reports no tamper state.
  device->battery = battery(7.4f, 60, 0, 0);
  const auto d = member<VexaVKPPrinterDevice>(device)->getKXDeviceDetails();
  EXPECT_EQ(d["vkpPrinter_batteryLevel"], "60%");
  EXPECT_EQ(d["vkpPrinter_batteryVoltage"], "7.40v");
  EXPECT_EQ(d["battery"], "60%");
  EXPECT_EQ(d["tampered"], "N/A");
  EXPECT_EQ(d.size(), 13u);
}

}  // namespace
}  // namespace kestra
