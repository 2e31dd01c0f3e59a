// The hub and its HID readers through the device API: a barcode typed on port 2 and a card
// swiped on port 3 reach the application's delegates in the forms they take from a sleeve.
#include <gtest/gtest.h>

#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/USBManager.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/hub/SimulatedHub.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace kestra::testing {
namespace {

// Goes by the device type alone, so two devices of one type look like one. A null entry is passed
// over and never matches.
bool listed(KXDevices& api, int type) {
  for (const auto& info : api.getConnectedDevicesInfo())
    if (info && info->deviceType == type) return true;
  return false;
}

TEST(KXDevicesHub, ReadersOnHubPortsReachTheDelegates) {
  devices::SleeveTestBench bench;
  // The API gets the bench's own sleeve driver and accessory manager, so what attaches to the
  // bench is what the API sees.
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto events = std::make_shared<CallLog>();
  auto app = std::make_shared<RecordingDelegate>(
      events, "app", std::vector<std::string_view>{kxsel::barcodeData_type, kxsel::magneticCardData});
  api->addDelegate(app);

  devices::SimulatedHub hub(devices::SimulatedHub::identity(), bench.folder, 4);
  ASSERT_TRUE(hub.attach());
  // The hub has to be among the connected accessories before connect() is called, or the API could
  // start with nothing attached.
  ASSERT_TRUE(bench.runUntil([&] { return bench.registry->connectedAccessories().size() == 1; }));
  api->connect();
  ASSERT_TRUE(bench.runUntil([&] { return listed(*api, DEVICE_TYPE_HUB); }));

  hub.plugIn(2, "Barcode Scanner|USB|hid.barcode");
  hub.plugIn(3, "USB Swipe Reader|USB|com.magtek.msr");
  // Both readers must be listed before any input is sent, so that nothing is typed or swiped on a
  // port not yet claimed.
  ASSERT_TRUE(bench.runUntil([&] {
    return listed(*api, DEVICE_TYPE_HID_BARCODE) && listed(*api, DEVICE_TYPE_USB_MSR);
  }));

  hub.typeText(2, "0123456789", true);
  ASSERT_TRUE(events->waitFor([](const auto& l) {
    return std::any_of(l.begin(), l.end(), [](const std::string& s) { return s.rfind("app:barcodeData:", 0) == 0; });
  }));
  // The typed code arrives whole; a keyboard scanner names no symbology.
  const auto lines = events->lines();
  const auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& s) { return s.rfind("app:barcodeData:", 0) == 0; });
  // The colon after the last digit closes the code: "01234567890" would fail here, while whatever
  // follows the colon is left open.
  EXPECT_EQ(it->rfind("app:barcodeData:0123456789:", 0), 0u) << *it;

  const std::string track1 = "%B4111111111111111^TEST/CARD^2512101?";
  const std::string track2 = ";4111111111111111=2512101?";
  hub.swipeCard(3, track1, track2, "");
  // The whole line must match. The empty third track is expected as "nil", not as empty text.
  EXPECT_TRUE(events->waitForLine("app:magneticCardData:" + track1 + "|" + track2 + "|nil"));

  hub.unplug(3);
  EXPECT_TRUE(bench.runUntil([&] { return !listed(*api, DEVICE_TYPE_USB_MSR); }));
  hub.detach();
  EXPECT_TRUE(bench.runUntil([&] { return !listed(*api, DEVICE_TYPE_HUB); }));
  // Background work must have ended before the bench and the hub go out of scope.
  EXPECT_TRUE(bench.runUntil([] { return GlobalQueue::running() == 0; }));
}

TEST(KXDevicesHub, AdapterAndHubAreAskedLastInThatOrder) {
  devices::SleeveTestBench bench;
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  const auto drivers = bench.manager->delegates();
  // Guards the index below: with fewer than two drivers, size() - 2 would wrap around to a huge
  // number.
  ASSERT_GE(drivers.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<CarvikStream>(drivers[drivers.size() - 2]));
  EXPECT_TRUE(std::dynamic_pointer_cast<USBManager>(drivers.back()));
  EXPECT_EQ(drivers.front(), bench.pellan);
}

}  // namespace
}  // namespace kestra::testing
