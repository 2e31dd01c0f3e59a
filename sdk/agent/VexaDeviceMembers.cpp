// The device plug-ins of the tablet sleeves, the speaker sleeves, the pinpads and the
// receipt printers (the sleeve and the charging case are in VexaDevicePlugin.cpp).
#include <nlohmann/json.hpp>

#include "platform/foundation/Bytes.h"
#include "sdk/agent/VexaDevicePlugin.h"
#include "sdk/agent/VexaDeviceQueries.h"

namespace kestra {

// ---- The tablet sleeves ------------------------------------------------------------------------

VexaKestraTabDevice::VexaKestraTabDevice(VexaLocator* locator)
    : VexaDeviceMember("kestraTab", "Kestra Tab", "1.0.5",
                       joined({sleeveKeys("N/A", false), {{"kioskMode", "", "N/A"}}}), sleevePlainKeys(), locator) {}

// Each step stores its values as it goes, so if a later query throws, getKXDeviceDetails still
// reports what the earlier steps have read.
void VexaKestraTabDevice::readValues(VexaDeviceQueries& device, Values& values) {
  readIdentity(device, values);
  bool kiosk = false;
  device.getKioskMode(&kiosk);
  values["kioskMode"] = yesNo(kiosk);
  readEmsr(device, values, emsrKeyVersions);
  readBattery(device, values);
  // The false has to match the one given to sleeveKeys in the constructor and to
  // sleeveSettingFields below. Only keys listed in the constructor reach the details, so a value
  // read for an unlisted key would be dropped without notice.
  readSleeveSettings(device, values, false);
  readBarcodeAndSupports(device, values);
}

nlohmann::json VexaKestraTabDevice::getKXDeviceFields() {
  // Each helper numbers its rows from the given start, so the starts depend on the lengths before
  // them: battery 0 to 3, identity with the key version 4 to 10, kiosk mode 11, EMSR 12 and 13,
  // settings without backup charge 14 to 17, supports from 18. A row added in the middle moves
  // every later start.
  return fieldsFrom(joined({batteryFields(0, "battery"), identityFields(4, true),
                            {{"kioskMode", "Kiosk Mode", "bool", 11, "bool"}}, emsrFields(12),
                            sleeveSettingFields(14, "1000, 2100, 2400", false), supportFields(18)}));
}

// ---- The speaker sleeves -----------------------------------------------------------------------

VexaZizoriDDevice::VexaZizoriDDevice(VexaLocator* locator)
    : VexaDeviceMember("zizoriD", "Kestra X", "1.0.5",
                       joined({sleeveKeys("n/a", true),
                               {{"autoSpeakerControl", "", "N/A"}, {"speakerButton", "", "N/A"}, {"speaker", "", "N/A"}}}),
                       sleevePlainKeys(), locator) {}

void VexaZizoriDDevice::readValues(VexaDeviceQueries& device, Values& values) {
  readIdentity(device, values);
  readEmsr(device, values, emsrKeyVersions);
  readBattery(device, values);
  readSleeveSettings(device, values, true);
  // The results of the three queries are ignored, so the flags start as false to have a defined
  // value if a query leaves them untouched.
  bool autoControl = false, button = false, speaker = false;
  device.uiIsSpeakerAutoControlEnabled(&autoControl);
  values["autoSpeakerControl"] = yesNo(autoControl);
  device.uiIsSpeakerButtonEnabled(&button);
  values["speakerButton"] = yesNo(button);
  device.uiIsSpeakerEnabled(&speaker);
  values["speaker"] = yesNo(speaker);
  readBarcodeAndSupports(device, values);
}

nlohmann::json VexaZizoriDDevice::getKXDeviceFields() {
  // Backup charge makes the settings five rows long, 13 to 17, which is why the speaker rows begin
  // at 18 and the supports at 21.
  return fieldsFrom(joined({batteryFields(0, "string"), identityFields(4, true), emsrFields(11),
                            sleeveSettingFields(13, "500,1000", true),
                            {{"autoSpeakerControl", "Auto Speaker Control", "bool", 18, "bool"},
                             {"speakerButton", "Speaker Button", "bool", 19, "bool"},
                             {"speaker", "Speaker", "bool", 20, "bool"}},
                            supportFields(21)}));
}

// ---- The pinpads -------------------------------------------------------------------------------

VexaSkyrigDevice::VexaSkyrigDevice(VexaLocator* locator)
    : VexaDeviceMember("skyrig", "Skyrig", "1.0.6",
                       joined({emsrKeys("N/A"), batteryKeys(), supportKeys(),
                               {{"scanMode", "", "N/A"},
                                {"bluetoothFirmware", "", "N/A"},
                                {"appFirmware", "", "N/A"},
                                {"model", "", "N/A"},
                                {"name", "", "N/A"},
                                {"hardwareFirmware", "", "N/A"},
                                {"sdk", "", "N/A"},
                                {"serial", "", "N/A"}}}),
                       {{"battery", "batteryLevel", "-1"}, {"firmware", "hardwareFirmware", "N/A"},
                        {"tampered", "tampered", "N/A"}},
                       locator) {}

// Does not use readIdentity, because this member lists other keys: the firmware revision goes to
// "appFirmware" and the hardware revision to "hardwareFirmware". The plain "firmware" key of the
// constructor takes its value from the latter.
void VexaSkyrigDevice::readValues(VexaDeviceQueries& device, Values& values) {
  values["sdk"] = device.sdkVersionString();
  values["serial"] = device.serialNumber();
  values["name"] = device.deviceName();
  values["model"] = device.deviceModel();
  values["appFirmware"] = device.firmwareRevision();
  values["hardwareFirmware"] = device.hardwareRevision();
  foundation::Error btError;
  const auto bluetooth = device.btGetFirmwareVersion(&btError);
  // An absent or empty version is replaced by the error's text, or by "(null)" if no error was
  // reported, so the entry shows why the version is missing.
  values["bluetoothFirmware"] =
      bluetooth && !bluetooth->empty() ? *bluetooth : (btError.isError() ? btError.text : std::string("(null)"));
  readEmsr(device, values, keyReport);
  // Overwrites the level that readBattery has just stored, adding a space before the sign: 80
  // gives "80 %" here and "80%" in the other members. The plain "battery" key copies this entry,
  // so it changes too. The order of the two writes matters.
  if (const auto battery = readBattery(device, values)) values["batteryLevel"] = format("%i %%", battery->capacity);
  int scanMode = 0;
  device.barcodeGetScanMode(&scanMode);
  values["scanMode"] = barcodeScanMode(scanMode);
  readBarcodeAndSupports(device, values);
}

// Builds the "keyVersion" text for readEmsr, which calls it only if the device returned EMSR
// information. The text lists key positions 0 to 9, each ended by " | ", then the heading "DUKPT
// Keys: " and the slots from 0 to 7 that have a KSN.
std::string VexaSkyrigDevice::keyReport(VexaDeviceQueries& device) {
  // One error for all the queries: a "Failed" entry names the latest error reported so far.
  foundation::Error error;
  std::string report;
  for (int position = 0; position < 10; ++position) {
    const auto key = device.ppadGetKeyInfo(position, &error);
    // A key with version 0 counts as not loaded and is reported like a failed query. Position 3
    // with version 2 starts its entry with " 3. Ver: 2".
    if (key && key->version != 0) {
      report += format("%2d. Ver: %d, Usage: %s, KCV: %s | ", position, key->version, key->usage.c_str(),
                       foundation::toHex(key->checkValue).c_str());
    } else {
      report += "Failed: " + (error.isError() ? error.text : std::string("(null)")) + " | ";
    }
  }
  report += "DUKPT Keys: ";
  for (int slot = 0; slot < 8; ++slot) {
    // Unlike a key position, a slot without a KSN leaves no entry at all. An error set here is not
    // printed, because the "Failed" entries were all written by the first loop.
    if (const auto ksn = device.ppadGetDUKPTKeyKSN(slot, &error))
      report += format("%2d. KSN: %s | ", slot, foundation::toHex(*ksn).c_str());
  }
  return report;
}

nlohmann::json VexaSkyrigDevice::getKXDeviceFields() {
  // "keyVersion" has its own row at 7 because identityFields, which supplies it for the sleeves,
  // is not used here. The EMSR rows take 12 and 13, so the scan mode is 14 and the supports follow
  // from 15.
  return fieldsFrom(joined({batteryFields(0, "battery"),
                            {{"appFirmware", "Application Firmware", "string", 4},
                             {"hardwareFirmware", "Hardware Firmware", "string", 5},
                             {"bluetoothFirmware", "Bluetooth Firmware", "string", 6},
                             {"keyVersion", "Key Version", "string", 7},
                             {"model", "Model", "string", 8},
                             {"name", "Name", "string", 9},
                             {"sdk", "SDK Version", "string", 10},
                             {"serial", "Serial", "string", 11}},
                            emsrFields(12),
                            {{"scanMode", "Scan Mode", "list", 14, "list", "0,1,2,3,4"}},
                            supportFields(15)}));
}

// ---- The receipt printers ----------------------------------------------------------------------

VexaVKPPrinterDevice::VexaVKPPrinterDevice(VexaLocator* locator)
    : VexaDeviceMember("vkpPrinter", "VKP Printer", "1.0.1",
                       joined<Key>({identityKeys("N/A"), {{"batteryLevel", "", "N/A"}, {"batteryVoltage", "", "N/A"}}}),
                       // The printer has no tamper state: "tampered" has no source.
                       {{"battery", "batteryLevel", "N/A"}, {"firmware", "firmware", "N/A"}, {"tampered", "", "N/A"}},
                       locator) {}

void VexaVKPPrinterDevice::readValues(VexaDeviceQueries& device, Values& values) {
  readIdentity(device, values);
  // Only level and voltage are listed as keys of this member, so it formats them itself instead of
  // calling readBattery: 80 and 7.4 give "80%" and "7.40v". Without a battery record both keep
  // their start values.
  if (const auto battery = device.getBatteryInfo()) {
    values["batteryLevel"] = format("%i%%", battery->capacity);
    values["batteryVoltage"] = format("%0.2fv", double(battery->voltage));
  }
}

nlohmann::json VexaVKPPrinterDevice::getKXDeviceFields() {
  // With two battery rows in front, the identity rows start at 2. False leaves out the key
  // version, which this member neither lists nor reads, so they end at 7.
  return fieldsFrom(joined<FieldRow>({{{"batteryLevel", "Battery Level", "battery", 0},
                                       {"batteryVoltage", "Battery Voltage", "string", 1}},
                                      identityFields(2, false)}));
}

}  // namespace kestra
