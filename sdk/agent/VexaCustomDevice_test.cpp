// A device the host describes itself: its keys, values pulled at every reading, and its header.
#include "sdk/agent/VexaCustomDevice.h"

#include <gtest/gtest.h>

#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/foundation/KXBase64.h"

namespace kestra::agenttest {
namespace {

using nlohmann::json;

class CustomDevices : public AgentTest {};

TEST_F(CustomDevices, ValuesArePulledAtEveryReadingUnderTheirCheckInKeys) {
  // Both counters are captured by reference and read again at every reading, so they are declared
  // before the device and outlive it.
  std::atomic<int> battery{80};
  int weighed = 0;
  auto scale = VexaCustomDevice::create("Scale X1", "SX-1", "scale", "Weighing Co", "ab-12", [&] { return battery.load(); },
                                        [] { return std::string("4.2.0"); }, locator_.get());
  ASSERT_TRUE(scale);
  // The plug-in name is the device name in lower case and later prefixes the check-in keys, while
  // the serial is turned to upper case.
  EXPECT_EQ(scale->pluginName(), "scale x1");
  EXPECT_EQ(scale->deviceSerial(), "AB-12");
  // Registering the block must not run it, since the first reading below still expects "1 kg". In
  // the key the underscore becomes a hyphen and the space is dropped: "Tare_Weight 2" gives
  // "Tare-Weight2".
  scale->setDeviceValueWithBlock([&] { return json(std::to_string(++weighed) + " kg"); }, "Tare_Weight 2", "Tare");

  json details = scale->getCustomDeviceDetails();
  EXPECT_EQ(details, json({{"scale x1_batteryLevel", "80"},
                           {"scale x1_firmware", "4.2.0"},
                           {"scale x1_Tare-Weight2", "1 kg"},
                           {"firmware", "4.2.0"},
                           {"battery", "80"},
                           {"lat", "0.000000"},
                           {"lng", "0.000000"}}));
  // No setter is called here: the next reading has to pull the new level by itself, and it runs
  // the weighing block exactly once more, hence "2 kg".
  battery = 15;
  details = scale->getCustomDeviceDetails();
  EXPECT_EQ(details["scale x1_batteryLevel"], "15");
  EXPECT_EQ(details["scale x1_Tare-Weight2"], "2 kg");

  const auto header = scale->getCustomDevicePluginData();
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)["payload"]["version"], "1.0.0");
  EXPECT_EQ((*header)["payload"]["plugin"], "scale x1");
  EXPECT_EQ((*header)["payload"]["name"], "Scale X1");
  EXPECT_EQ((*header)["payload"]["image"], "");
  EXPECT_EQ((*header)["payload"]["thumbnail"], "");
  const json& fields = (*header)["payload"]["fields"];
  ASSERT_EQ(fields.size(), 3u);
  for (size_t i = 0; i < fields.size(); ++i) {
    // The order travels as text and counts up from zero without gaps, so three fields give "0",
    // "1" and "2".
    EXPECT_EQ(fields[i]["order"], std::to_string(i));
    EXPECT_EQ(fields[i]["displayType"], "string");
  }
  EXPECT_EQ(fields[2], json({{"field", "scale x1_firmware"}, {"name", "Device Firmware"}, {"displayType", "string"},
                             {"order", "2"}}));
}

TEST_F(CustomDevices, ImagesTravelAsBase64AndFunctionsAreRequired) {
  // A null battery function makes create return null, so a caller has to test the result before
  // using it.
  EXPECT_EQ(VexaCustomDevice::create("A", "B", "C", "D", "E", nullptr, [] { return std::string(); }), nullptr);
  auto device = VexaCustomDevice::create("Pad", "P", "pad", "M", "s", [] { return 1; }, [] { return std::string("1"); },
                                         locator_.get());
  const foundation::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46};
  device->setDeviceImage(jpeg, std::nullopt);
  device->setPluginVersionMajor(1, 2, 3);
  const auto header = *device->getCustomDevicePluginData();
  EXPECT_EQ(header["payload"]["version"], "1.2.3");
  EXPECT_EQ(header["payload"]["thumbnail"], "");
  // Eight bytes are two groups of three and a rest of two, so the text has twelve characters and
  // ends in one "=".
  EXPECT_EQ(header["payload"]["image"], "/9j/4AAQSkY=");
  EXPECT_EQ(KXBase64::decodeBase64WithString(header["payload"]["image"].get<std::string>()), jpeg);
}

}  // namespace
}  // namespace kestra::agenttest
