/*
 * Turns the state of a device into two JSON documents: the details, holding current values, and
 * the plug-in header, whose fields describe those values. getKXDeviceDetails fills a table with
 * start values, lets the member's readValues overwrite them, and copies the table out under
 * check-in keys and plain keys. Queries go to the device given to setKxDevice or else to the
 * shared facade. The latest details and fields are kept under mutex_ for deviceInfo. A member's
 * key list, readValues and field rows are tied together only by key names, so they have to change
 * together.
 */
#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaDeviceQueries.h"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.h"
#include "sdk/agent/VexaLocator.h"
#include "sdk/device/OKTKXDevices.h"

namespace kestra {

namespace {

using Member = VexaDeviceMember;

std::string format(const char* pattern, auto... args) { return Member::format(pattern, args...); }

// The facade as the plug-ins ask it; the facade's own errors are not looked at.
class FacadePluginDevice final : public VexaPluginDevice {
 public:
  explicit FacadePluginDevice(OKTKXDevices& facade) : f_(facade) {}
  int connstate() override { return f_.connstate(); }
  std::optional<std::string> sdkVersionString() override { return f_.sdkVersionString(); }
  std::optional<std::string> serialNumber() override { return f_.serialNumber(); }
  std::optional<std::string> deviceName() override { return f_.deviceName(); }
  std::optional<std::string> deviceModel() override { return f_.deviceModel(); }
  std::optional<std::string> firmwareRevision() override { return f_.firmwareRevision(); }
  std::optional<std::string> hardwareRevision() override { return f_.hardwareRevision(); }
  std::shared_ptr<KXBatteryInfo> getBatteryInfo() override { return f_.getBatteryInfo(); }
  bool getUSBChargeCurrent(int* current) override { return f_.getUSBChargeCurrent(current); }
  bool getCharging(bool* charging) override { return f_.getCharging(charging); }
  bool getPassThroughSync(bool* enabled) override { return f_.getPassThroughSync(enabled); }
  bool barcodeGetScanMode(int* mode) override { return f_.barcodeGetScanMode(mode); }
  int getSupportedFeature(int feature) override { return f_.getSupportedFeature(feature); }
  bool getAutoOffWhenIdle(double* idleSeconds) override {
    // The facade reports two times and needs a place for both. Only the idle time is passed on;
    // the other is dropped.
    double disconnected = 0;
    return f_.getAutoOffWhenIdle(idleSeconds, &disconnected);
  }
  bool getKioskMode(bool* enabled) override { return f_.getKioskMode(enabled); }
  bool uiIsSpeakerAutoControlEnabled(bool* enabled) override { return f_.uiIsSpeakerAutoControlEnabled(enabled); }
  bool uiIsSpeakerButtonEnabled(bool* enabled) override { return f_.uiIsSpeakerButtonEnabled(enabled); }
  bool uiIsSpeakerEnabled(bool* enabled) override { return f_.uiIsSpeakerEnabled(enabled); }
  std::optional<KXKeyInfo> ppadGetKeyInfo(int position, foundation::Error* error) override {
    return f_.ppadGetKeyInfo(position, error);
  }
  std::optional<foundation::Bytes> ppadGetDUKPTKeyKSN(int slot, foundation::Error* error) override {
    return f_.ppadGetDUKPTKeyKSN(slot, error);
  }
  std::optional<EMSRDeviceInfo> emsrGetDeviceInfo() override { return f_.emsrGetDeviceInfo(); }
  bool emsrIsTampered(bool* tampered) override { return f_.emsrIsTampered(tampered); }
  std::optional<EMSRKeysInfo> emsrGetKeysInfo() override { return f_.emsrGetKeysInfo(); }
  std::optional<std::string> barcodeZebraGetVersion() override { return f_.barcodeZebraGetVersion(); }
  std::optional<foundation::Bytes> barcodeIntermecQuery(const foundation::Bytes& command) override {
    return f_.barcodeIntermecQuery(command);
  }
  std::optional<foundation::Bytes> barcodeNewlandQuery(const foundation::Bytes& command) override {
    return f_.barcodeNewlandQuery(command);
  }
  std::optional<std::string> barcodeOpticonGetIdent() override { return f_.barcodeOpticonGetIdent(); }
  // The Code engine's information record in its text form: "{", one "    key = value;" line
  // per field in key order, "}".
  std::optional<std::string> barcodeCodeGetInformation() override {
    const auto record = f_.barcodeCodeGetInformation();
    if (!record) return std::nullopt;
    std::string text = "{\n";
    for (const auto& [key, value] : *record) text += "    " + key + " = " + value + ";\n";
    return text + "}";
  }
  std::optional<std::string> btGetFirmwareVersion(foundation::Error* error) override {
    return f_.btGetFirmwareVersion(error);
  }

 private:
  // Held by reference and not owned, so the facade has to outlive every adapter made by
  // overFacade.
  OKTKXDevices& f_;
};

}  // namespace

std::shared_ptr<VexaPluginDevice> VexaPluginDevice::overFacade(OKTKXDevices& facade) {
  return std::make_shared<FacadePluginDevice>(facade);
}

VexaDeviceMember::VexaDeviceMember(std::string plugin, std::string name, std::string version, std::vector<Key> keys,
                                   std::vector<PlainKey> plainKeys, VexaLocator* locator)
    : plugin_(std::move(plugin)),
      name_(std::move(name)),
      version_(std::move(version)),
      keys_(std::move(keys)),
      plainKeys_(std::move(plainKeys)),
      locator_(locator) {}

// Null removes the device, after which queries() falls back to the shared facade. The wrapper is
// built before the lock is taken, so mutex_ covers only the exchange. A reading already under way
// holds its own shared pointer and finishes on the old device.
void VexaDeviceMember::setKxDevice(std::shared_ptr<VexaPluginDevice> device) {
  auto queries = device ? std::make_shared<VexaDeviceQueries>(std::move(device)) : nullptr;
  std::lock_guard lock(mutex_);
  queries_ = std::move(queries);
}

std::shared_ptr<VexaDeviceQueries> VexaDeviceMember::queries() {
  {
    std::lock_guard lock(mutex_);
    if (queries_) return queries_;
  }
  // The fallback wrapper is made anew for each call and not stored in queries_, so a device set
  // later is picked up by the next reading.
  return std::make_shared<VexaDeviceQueries>(VexaPluginDevice::overFacade(OKTKXDevices::sharedDevice()));
}

// Always returns a full set of keys, whatever the device does. Unless connstate() is 2 no value is
// read and the start values are reported; if a query throws, the values stored before it are kept
// and the rest stay at their start. mutex_ is taken only for the final store, as queries() locks
// it too and device calls should not run under it.
nlohmann::json VexaDeviceMember::getKXDeviceDetails() {
  Values values;
  // Start and fallback are different things: the start value stands for a key that no step has
  // written, the fallback for one whose query was stored as an empty answer.
  for (const auto& k : keys_) values[k.key] = k.start;
  const auto device = queries();
  try {
    if (device->connstate() == 2) readValues(*device, values);
  } catch (const VexaDeviceQueries::Stopped&) {
    // A query threw (named in the day log): the reading stops here; what was read stays.
  } catch (const std::exception&) {
    // The reading stops here; what was read stays.
  }
  nlohmann::json details = nlohmann::json::object();
  for (const auto& k : keys_) {
    const auto& value = values[k.key];
    // If the device is not read, "msrSupported" shows its start value "False"; if the model query
    // gives an empty optional, "model" shows its fallback. Iterating over keys_ also means that
    // entries written under other names are left out.
    details[keyForCheckIn(k.key)] = value ? *value : k.fallback;
  }
  for (const auto& p : plainKeys_) {
    // A source that names no listed key creates an empty entry here, so the plain key gets its
    // fallback. Plain keys do not go through keyForCheckIn.
    const auto& value = values[p.source];
    details[p.key] = value ? *value : p.fallback;
  }
  VexaLocator& locator = locator_ ? *locator_ : VexaLocator::sharedLocator();
  // The position is added even when no device was read. It is text with six decimals: 51.5 becomes
  // "51.500000".
  details["lat"] = format("%f", locator.lastLatitude());
  details["lng"] = format("%f", locator.lastLongitude());
  std::lock_guard lock(mutex_);
  // Stores a fresh immutable copy and replaces the pointer, so the caller may change the returned
  // object without touching what deviceInfo reports.
  details_ = std::make_shared<const nlohmann::json>(details);
  return details;
}

// Asks the device nothing, so the header can be built while nothing is connected.
nlohmann::json VexaDeviceMember::getKXDevicePluginData() {
  nlohmann::json payload = {{"type", "device_plugin"},
                            {"version", version()},
                            {"plugin", plugin()},
                            {"name", name()},
                            {"fields", getKXDeviceFields()}};
  {
    // The fields have to be copied before the return below moves the payload away.
    std::lock_guard lock(mutex_);
    fields_ = std::make_shared<const nlohmann::json>(payload["fields"]);
  }
  return {{"serviceType", "device_plugin"}, {"payload", std::move(payload)}};
}

// Reports only what has been produced so far: "details" is absent until getKXDeviceDetails has run
// once, and "fields" until getKXDevicePluginData has. It never starts a reading itself.
std::optional<nlohmann::json> VexaDeviceMember::deviceInfo() {
  std::lock_guard lock(mutex_);
  nlohmann::json info = nlohmann::json::object();
  if (details_) info["details"] = *details_;
  if (fields_) info["fields"] = *fields_;
  return info;
}

nlohmann::json VexaDeviceMember::createField(const std::string& field, const std::string& name,
                                             const std::string& displayType, int64_t order) const {
  // The key passes through keyForCheckIn exactly as in getKXDeviceDetails; otherwise a field would
  // not match its value. The order is sent as text, 4 as "4".
  return {{"field", keyForCheckIn(field)},
          {"name", name},
          {"displayType", displayType},
          {"order", std::to_string(order)}};
}

nlohmann::json VexaDeviceMember::createField(const std::string& field, const std::string& name,
                                             const std::string& displayType, int64_t order, bool configurable,
                                             const std::optional<std::string>& type,
                                             const std::optional<std::string>& regEx,
                                             const std::optional<std::string>& values,
                                             const std::optional<std::string>& min,
                                             const std::optional<std::string>& max) const {
  nlohmann::json record = createField(field, name, displayType, order);
  // The flag is sent as the text "true" or "false", not as a JSON boolean. The optional attributes
  // below are left out when unset instead of being sent as null.
  record["configurable"] = configurable ? "true" : "false";
  if (type) record["type"] = *type;
  if (regEx) record["regEx"] = *regEx;
  if (values) record["values"] = *values;
  if (min) record["min"] = *min;
  if (max) record["max"] = *max;
  return record;
}

std::string VexaDeviceMember::barcodeScanMode(int mode) {
  switch (mode) {
    case 0: return "Single Scan";
    case 1: return "Multi Scan";
    case 3: return "Single Scan Release";
    case 4: return "Multi Scan No Duplicates";
    // Catches mode 2 and also any number not listed above, so an unknown mode is reported as
    // motion detection.
    default: return "Motion Detect";
  }
}

// The answers are stored as they come. An empty one replaces the start value, which makes
// getKXDeviceDetails use the key's fallback.
void VexaDeviceMember::readIdentity(VexaDeviceQueries& device, Values& values) {
  values["sdk"] = device.sdkVersionString();
  values["serial"] = device.serialNumber();
  values["name"] = device.deviceName();
  values["model"] = device.deviceModel();
  values["firmware"] = device.firmwareRevision();
  values["revision"] = device.hardwareRevision();
}

// Returns the record so that a caller can use more of it without a second query, as the Skyrig and
// Toravel members do. Null means that no battery information came back and none of the four
// entries was touched. A capacity of 80 and a voltage of 3.98 give "80%" and "3.98v".
std::shared_ptr<KXBatteryInfo> VexaDeviceMember::readBattery(VexaDeviceQueries& device, Values& values) {
  auto battery = device.getBatteryInfo();
  if (!battery) return nullptr;
  values["batteryLevel"] = format("%i%%", battery->capacity);
  values["batteryVoltage"] = format("%0.2fv", double(battery->voltage));
  values["batteryHealth"] = format("%i%%", battery->health);
  values["batteryMaxCapacity"] = format("%imAH", battery->maximumCapacity);
  return battery;
}

void VexaDeviceMember::readSleeveSettings(VexaDeviceQueries& device, Values& values, bool backupCharge) {
  // The queries' results are not checked, so these initial values are what gets reported if a
  // query leaves its output alone: "0mA", "Single Scan" and "0".
  bool passThru = false, charging = false;
  int current = 0, scanMode = 0;
  double idle = 0;
  device.getPassThroughSync(&passThru);
  values["passThruSync"] = yesNo(passThru);
  device.getUSBChargeCurrent(&current);
  values["usbCurrent"] = format("%imA", current);
  if (backupCharge) {
    device.getCharging(&charging);
    values["backupCharge"] = yesNo(charging);
  }
  device.barcodeGetScanMode(&scanMode);
  values["scanMode"] = barcodeScanMode(scanMode);
  device.getAutoOffWhenIdle(&idle);
  // Printed without decimals, so an idle time of 300 seconds gives "300".
  values["autoTimeOff"] = format("%0.0f", idle);
}

std::vector<VexaDeviceMember::Key> VexaDeviceMember::identityKeys(const std::string& fallback) {
  return {{"firmware", "", fallback}, {"model", "", fallback}, {"name", "", fallback},
          {"revision", "", fallback}, {"sdk", "", fallback},   {"serial", "", fallback}};
}

std::vector<VexaDeviceMember::Key> VexaDeviceMember::emsrKeys(const std::string& fallback) {
  return {{"emsrFirmware", "", fallback}, {"keyVersion", "", fallback}, {"tampered", "", fallback}};
}

std::vector<VexaDeviceMember::Key> VexaDeviceMember::batteryKeys() {
  return {{"batteryLevel", "", "N/A"},
          {"batteryVoltage", "", "N/A"},
          {"batteryHealth", "", "n/a"},
          {"batteryMaxCapacity", "", "n/a"}};
}

// The flags start as "False", so a device that is not connected reports its features as
// unsupported instead of leaving them open.
std::vector<VexaDeviceMember::Key> VexaDeviceMember::supportKeys() {
  return {{"barcodeInfo", "", "N/A"},          {"barcodeSupported", "False", "N/A"},
          {"msrSupported", "False", "N/A"},    {"rfSupported", "False", "N/A"},
          {"uhfSupported", "False", "N/A"},    {"hidSupported", "False", "N/A"}};
}

// The flag has to agree with the one the member passes to readSleeveSettings and
// sleeveSettingFields. Without the key here, a backup charge that was read would never reach the
// details.
std::vector<VexaDeviceMember::Key> VexaDeviceMember::sleeveKeys(const std::string& fallback, bool backupCharge) {
  std::vector<Key> settings = {{"passThruSync", "", "N/A"}, {"usbCurrent", "", "N/A"}, {"scanMode", "", "N/A"},
                               {"autoTimeOff", "", "N/A"}};
  if (backupCharge) settings.push_back({"backupCharge", "", "N/A"});
  return joined({identityKeys(fallback), emsrKeys(fallback), batteryKeys(), settings, supportKeys()});
}

// These short names repeat values already reported under check-in keys; "battery", for example,
// copies whatever "batteryLevel" holds at the end of the reading.
std::vector<VexaDeviceMember::PlainKey> VexaDeviceMember::sleevePlainKeys() {
  return {{"battery", "batteryLevel", "N/A"}, {"firmware", "firmware", "N/A"}, {"tampered", "tampered", "N/A"}};
}

// Takes four order numbers, so the caller's next block starts at first + 4. The display type of
// the level is a parameter because some members show it as "battery" and others as "string".
std::vector<VexaDeviceMember::FieldRow> VexaDeviceMember::batteryFields(int64_t first, const char* levelDisplayType) {
  return {{"batteryLevel", "Battery Level", levelDisplayType, first},
          {"batteryVoltage", "Battery Voltage", "string", first + 1},
          {"batteryHealth", "Battery Health", "string", first + 2},
          {"batteryMaxCapacity", "Battery Max Capacity", "string", first + 3}};
}

// Takes seven order numbers with the key version and six without. Starting at 4 with it, the rows
// run from 4 to 10 and the next block begins at 11; starting at 8 without it, they end at 13.
std::vector<VexaDeviceMember::FieldRow> VexaDeviceMember::identityFields(int64_t first, bool keyVersion) {
  std::vector<FieldRow> rows = {{"firmware", "Device Firmware", "firmware", first++, "firmware"}};
  if (keyVersion) rows.push_back({"keyVersion", "Key Version", "string", first++});
  rows.push_back({"model", "Model", "string", first++});
  rows.push_back({"name", "Name", "string", first++});
  rows.push_back({"revision", "Device Revision", "string", first++});
  rows.push_back({"sdk", "SDK Version", "string", first++});
  rows.push_back({"serial", "Serial", "string", first});
  return rows;
}

// The third value that readEmsr stores, the key version, has no row here. It is placed by
// identityFields or by the member itself.
std::vector<VexaDeviceMember::FieldRow> VexaDeviceMember::emsrFields(int64_t first) {
  return {{"tampered", "Tampered", "bool", first}, {"emsrFirmware", "EMSR Firmware", "string", first + 1}};
}

// Takes five order numbers with backup charge and four without: 13 to 17 in the first case, 14 to
// 17 when starting at 14 in the second. The current choices differ by member and are passed as
// comma-separated text.
std::vector<VexaDeviceMember::FieldRow> VexaDeviceMember::sleeveSettingFields(int64_t first, const char* usbCurrents,
                                                                              bool backupCharge) {
  std::vector<FieldRow> rows = {{"passThruSync", "Pass Through Sync", "bool", first, "bool"},
                                {"usbCurrent", "USB Current", "list", first + 1, "list", usbCurrents}};
  first += 2;
  if (backupCharge) rows.push_back({"backupCharge", "Backup Charge", "bool", first++, "bool"});
  rows.push_back({"scanMode", "Scan Mode", "list", first++, "list", "0,1,2,3,4"});
  // This row has limits but no list of choices, so nullptr fills the place of the list.
  rows.push_back({"autoTimeOff", "Auto Time Off", "int", first, "int", nullptr, "0", "-1"});
  return rows;
}

std::vector<VexaDeviceMember::FieldRow> VexaDeviceMember::supportFields(int64_t first) {
  return {{"barcodeInfo", "Barcode Information", "string", first},
          {"barcodeSupported", "Barcode Supported", "string", first + 1},
          {"msrSupported", "MSR Supported", "string", first + 2},
          {"rfSupported", "RF Reader Supported", "string", first + 3},
          {"uhfSupported", "UHF Supported", "string", first + 4},
          {"hidSupported", "HID Supported", "string", first + 5}};
}

// ---- The sleeve ------------------------------------------------------------------------------

namespace {
constexpr const char* kSupportKeys[] = {"barcodeSupported", "msrSupported", "rfSupported", "uhfSupported",
                                        "hidSupported"};
// Matched to kSupportKeys by position: "barcodeSupported" asks for feature 1, "msrSupported" for 0
// and "hidSupported" for 14. Both arrays need the same length and order, since the loop in
// readBarcodeAndSupports takes its bound from the keys alone.
constexpr int kSupportFeatures[] = {1, 0, 5, 6, 14};
}  // namespace

VexaPellanProDevice::VexaPellanProDevice(VexaLocator* locator)
    : VexaDeviceMember("pellanPro", "Pellan Pro", "1.0.6",
                       joined({sleeveKeys("n/a", true), {{"barcodeSetting", "", "N/A"}}}), sleevePlainKeys(),
                       locator) {}

// The barcode engine is asked last, so if one of its queries throws, identity, battery and
// settings are already stored.
void VexaPellanProDevice::readValues(VexaDeviceQueries& device, Values& values) {
  readIdentity(device, values);
  readEmsr(device, values, emsrKeyVersions);
  readBattery(device, values);
  readSleeveSettings(device, values, true);
  readBarcodeAndSupports(device, values);
}

// Without EMSR information the three entries keep their start values and nothing more is asked.
// The key text comes from a function because the Skyrig member builds a longer report than
// emsrKeyVersions. It runs last, so a throw inside it does not lose the tamper state or the
// firmware.
void VexaDeviceMember::readEmsr(VexaDeviceQueries& device, Values& values,
                                const std::function<std::string(VexaDeviceQueries&)>& keyReport) {
  const auto emsr = device.emsrGetDeviceInfo();
  if (!emsr) return;
  bool tampered = false;
  device.emsrIsTampered(&tampered);
  values["tampered"] = yesNo(tampered);
  values["emsrFirmware"] = emsr->firmwareVersionString;
  values["keyVersion"] = keyReport(device);
}

std::string VexaDeviceMember::emsrKeyVersions(VexaDeviceQueries& device) {
  std::string keyVersion;
  if (const auto keys = device.emsrGetKeysInfo()) {
    for (const auto& key : keys->keys) {
      // Keys with version 0 are skipped. With key A at version 2 and key B at version 0 the text
      // is "-A ver: 2".
      if (key.keyVersion != 0) keyVersion += "-" + key.keyName + " ver: " + std::to_string(key.keyVersion);
    }
  }
  return keyVersion;
}

void VexaDeviceMember::readBarcodeAndSupports(VexaDeviceQueries& device, Values& values) {
  values["barcodeInfo"] = VexaPellanProDevice::barcodeEngineInfo(device);
  for (size_t i = 0; i < std::size(kSupportKeys); ++i) {
    // Any non-zero answer counts as supported. For feature 1 the number also tells the engine, so
    // both 1 and 5 mean that there is a barcode reader.
    values[kSupportKeys[i]] = yesNo(device.getSupportedFeature(kSupportFeatures[i]) != 0);
  }
}

// A row's type decides its form: with one, the field is marked configurable and carries its
// choices and limits; without one, it has just the four basic attributes.
nlohmann::json VexaDeviceMember::fieldsFrom(const std::vector<FieldRow>& rows) const {
  // Building a string from a null pointer is undefined, so unset row texts are turned into empty
  // optionals first.
  const auto text = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
  nlohmann::json fields = nlohmann::json::array();
  for (const auto& r : rows) {
    fields.push_back(r.type ? createField(r.key, r.name, r.displayType, r.order, true, r.type, std::nullopt,
                                          text(r.values), text(r.min), text(r.max))
                            : createField(r.key, r.name, r.displayType, r.order));
  }
  return fields;
}

// Picks the query by the engine number that feature 1 returns: 5, 4, 3, 1 or 2. Zebra, Opticon and
// Code always give a labelled text, with "(null)" for a missing answer, whereas Intermec and
// Newland give up without a label when a reply is missing or too short.
std::string VexaPellanProDevice::barcodeEngineInfo(VexaDeviceQueries& device) {
  const auto orNull = [](const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); };
  if (device.getSupportedFeature(1) == 5) return "ZEBRA - " + orNull(device.barcodeZebraGetVersion());
  if (device.getSupportedFeature(1) == 4) {
    const auto answer = device.barcodeIntermecQuery({0x43, 0x30, 0xC0});
    // A reply shorter than the length it states is no reply.
    if (!answer || answer->size() < 5) return "";
    // The length is two bytes, high byte first: 0x01 and 0x02 give 258. The size test above has to
    // come first, as it makes bytes 3 and 4 readable.
    const size_t length = size_t((*answer)[3]) << 8 | (*answer)[4];
    if (answer->size() < 5 + length) return "";
    // Takes exactly the stated number of bytes after the five-byte head; anything behind them is
    // ignored.
    return "INTERMEC - " + std::string(answer->begin() + 5, answer->begin() + 5 + std::ptrdiff_t(length));
  }
  if (device.getSupportedFeature(1) == 3) {
    const auto version = device.barcodeNewlandQuery({'3', 'G'});
    if (!version) return "";
    const auto engine = device.barcodeNewlandQuery({'3', 'H', '0', '3', '0'});
    if (!engine) return "";
    std::string text(engine->begin(), engine->end());
    // Searched in this order, and the first mark found anywhere in the reply wins. A reply
    // containing "ES" is shown as EM3096, while one with none of the marks is shown as received.
    static const std::pair<const char*, const char*> kModels[] = {
        {"EB", "EM3070"}, {"ES", "EM3096"}, {"E3", "EM3000"}, {"0300", "EM3000"}, {"EW", "EM3090"}};
    for (const auto& [mark, model] : kModels) {
      if (text.find(mark) != std::string::npos) {
        text = model;
        break;
      }
    }
    return "NEWLAND - Engine: " + text + "\nVersion: " + std::string(version->begin(), version->end()) + "\n";
  }
  if (device.getSupportedFeature(1) == 1) return "OPTICON - " + orNull(device.barcodeOpticonGetIdent());
  if (device.getSupportedFeature(1) == 2) return "CODE - " + orNull(device.barcodeCodeGetInformation());
  return "";
}

nlohmann::json VexaPellanProDevice::getKXDeviceFields() {
  // The blocks follow without gaps up to the supports, which start at 18 and end at 23. The
  // barcode setting comes after them with 25.
  return fieldsFrom(joined({batteryFields(0, "string"), identityFields(4, true), emsrFields(11),
                            sleeveSettingFields(13, "500,1000", true), supportFields(18),
                            {{"barcodeSetting", "Barcode Setting", "hidden", 25, "string"}}}));
}

// ---- The charging case ----------------------------------------------------------------------

VexaToravelDevice::VexaToravelDevice(VexaLocator* locator)
    : VexaDeviceMember("toravel", "Toravel", "1.0.3",
                       joined<Key>({identityKeys("n/a"),
                                    {{"batteryLevel", "", "n/a"},
                                     {"batteryVoltage", "", "n/a"},
                                     {"batteryHealth", "", "n/a"},
                                     {"batteryMaxCapacity", "", "n/a"},
                                     {"batteryCycle", "", "n/a"},
                                     {"batteryExternalCharging", "", "n/a"},
                                     {"batteryFirmware", "", "n/a"},
                                     {"batterySerial", "", "n/a"},
                                     {"usbCurrent", "", "n/a"},
                                     {"backupCharge", "", "n/a"}}}),
                       {{"battery", "batteryLevel", "n/a"}, {"firmware", "firmware", "n/a"}}, locator) {}

void VexaToravelDevice::readValues(VexaDeviceQueries& device, Values& values) {
  readIdentity(device, values);
  // The record is kept because its extended information is needed below.
  const auto battery = readBattery(device, values);
  int current = 0;
  bool charging = false;
  device.getUSBChargeCurrent(&current);
  values["usbCurrent"] = format("%imA", current);
  device.getCharging(&charging);
  values["backupCharge"] = yesNo(charging);
  // Without a battery record, or if the extended information is not a JSON object, the four
  // entries below keep their start values. This also protects the lookup by key.
  if (battery && battery->extendedInfo.is_object()) {
    // A missing or null entry becomes "(null)", which tells it apart from a battery that gave no
    // extended information at all. A string is taken as it is, without JSON quotes; other types go
    // through compactJson.
    const auto entry = [&](const char* key) -> std::string {
      const auto it = battery->extendedInfo.find(key);
      if (it == battery->extendedInfo.end() || it->is_null()) return "(null)";
      return it->is_string() ? it->get<std::string>() : foundation::compactJson(*it);
    };
    values["batteryCycle"] = entry("Cycle");
    values["batteryExternalCharging"] = entry("Source");
    values["batteryFirmware"] = entry("Firmware Version");
    values["batterySerial"] = entry("Serial");
  }
}

nlohmann::json VexaToravelDevice::getKXDeviceFields() {
  // The extra battery rows take 4 to 7 and the six identity rows 8 to 13, which leaves 14 and 15
  // for the charging settings. Those two are written out here because sleeveSettingFields would
  // add settings this member does not list.
  return fieldsFrom(joined<FieldRow>({batteryFields(0, "string"),
                                      {{"batteryCycle", "Battery Cycle", "string", 4},
                                       {"batteryExternalCharging", "Battery External Charging", "string", 5},
                                       {"batteryFirmware", "Battery Firmware", "string", 6},
                                       {"batterySerial", "Battery Serial", "string", 7}},
                                      identityFields(8, false),
                                      {{"usbCurrent", "USB Current", "list", 14, "list", "500,1000,1500"},
                                       {"backupCharge", "Backup Charge", "bool", 15, "bool"}}}));
}

}  // namespace kestra
