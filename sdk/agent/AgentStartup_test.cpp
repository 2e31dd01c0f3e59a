// The agent's set-up on the way to the application's first frame: the location lookup waits
// for the window's first frame when a host holds start-up work, and starts at once when none
// does (SDK programs); the set-up's switches reach the user defaults without a second write;
// the application's state reaches the user defaults (which the check-in reads) at once and
// the keychain after the first frame, the latest state last.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/foundation/FirstFrame.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/Location.h"
#include "testing/sdk/agent/AgentTestSupport.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaLocator.h"
#include "testing/dbus/SilentBus.h"

namespace kestra {
namespace {

using namespace agenttest;

struct AgentStartup : ::testing::Test {
  void SetUp() override {
    wipeStores();
    EXPECT_TRUE(foundation::UserDefaults::standard().setBool("locationEnabled", true).inForce());
  }
  void TearDown() override {
    foundation::FirstFrame::painted();  // no hold outlives the test
    drainMain();
  }
  std::shared_ptr<system_info::SimulatedLocationProvider> provider =
      std::make_shared<system_info::SimulatedLocationProvider>();
  VexaLocator locator{provider};
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
};

TEST_F(AgentStartup, LocationLookupWaitsForTheFirstFrameWhileAHostHoldsStartUpWork) {
  foundation::FirstFrame::hold();
  auto agent = OKTVexa::create(devices, &locator);
  drainMain();
  EXPECT_EQ(provider->requestCount(), 0u) << "the lookup started before the first frame";

  foundation::FirstFrame::painted();
  ASSERT_TRUE(runMainUntil([&] { return provider->requestCount() == 1; }));
  EXPECT_TRUE(locator.isRequestingLocation());
}

TEST_F(AgentStartup, WithoutAWindowTheLocationLookupStartsDuringSetUp) {
  auto agent = OKTVexa::create(devices, &locator);
  // On the main thread the request is made inside the set-up itself, as before.
  EXPECT_EQ(provider->requestCount(), 1u);
}

// The start asks GeoClue whether it answers on a worker (it may take seconds) and then asks
// for a location on the main thread: that request does not wait for the worker's answer.
TEST_F(AgentStartup, ALocationRequestDoesNotWaitWhileGeoClueIsAskedWhetherItAnswers) {
  if (std::system("command -v gdbus >/dev/null") != 0) GTEST_SKIP() << "gdbus missing (scripts/install-deps)";
  testing_dbus::SilentBus bus;
  ASSERT_FALSE(bus.address().empty());
  auto geoClue = std::make_shared<system_info::GeoClueLocationProvider>(bus.address());
  VexaLocator hanging(geoClue);
  hanging.startMonitoringLocation();
  ASSERT_TRUE(bus.waitForClient());
  auto agent = OKTVexa::create(devices, &hanging);
  hanging.requestNewLocation();
  EXPECT_FALSE(geoClue->servicesKnown()) << "the main thread waited for GeoClue's answer";
  bus.close();
  ASSERT_TRUE(runMainUntil([&] { return geoClue->servicesKnown(); }));
  drainMain();
  EXPECT_FALSE(hanging.isRequestingLocation());
}

TEST_F(AgentStartup, TheSwitchesOfAFreshInstallAreStoredAndNotWrittenAgain) {
  wipeStores();
  const auto file = foundation::UserDefaults::standard().file();
  struct stat before {};
  ASSERT_NE(::stat(file.c_str(), &before), 0) << "the stores were not wiped";
  auto agent = OKTVexa::create(devices, &locator);
  struct stat first {};
  ASSERT_EQ(::stat(file.c_str(), &first), 0);
  EXPECT_TRUE(foundation::UserDefaults::standard().boolForKey("checkInEnabled"));
  EXPECT_TRUE(foundation::UserDefaults::standard().boolForKey("locationEnabled"));
  // Each write replaces the file (temporary file, rename): the same file means no write since.
  EXPECT_TRUE(foundation::UserDefaults::standard().synchronize().inForce());
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(first.st_ino, after.st_ino);
  // A new instance reads both switches back.
  foundation::UserDefaults again(file);
  EXPECT_TRUE(again.boolForKey("checkInEnabled"));
  EXPECT_TRUE(again.boolForKey("locationEnabled"));
}

TEST_F(AgentStartup, TheApplicationStateReachesTheKeychainAfterTheFirstFrameTheLatestLast) {
  const std::string key = "OKTVEXA_APPLICATION_STATE";
  auto keychainState = [&] { return UICKeyChainStore::sharedStore().stringForKey(key); };
  auto& center = foundation::NotificationCenter::defaultCenter();
  foundation::FirstFrame::hold();
  auto agent = OKTVexa::create(devices, &locator);
  center.post(kApplicationDidBecomeActiveNotification);
  drainMain();
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey(key), "Active");
  EXPECT_EQ(keychainState(), std::nullopt) << "the keychain was written before the first frame";
  center.post(kVexaApplicationDidEnterBackgroundNotification);
  center.post(kApplicationDidBecomeActiveNotification);
  center.post(kVexaApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(foundation::UserDefaults::standard().stringForKey(key), "Background");

  foundation::FirstFrame::painted();
  ASSERT_TRUE(runMainUntil([&] { return keychainState().has_value(); }));
  drainMain();
  EXPECT_EQ(keychainState(), "Background");
  // Once the frame is painted the keychain follows each change, on a worker.
  center.post(kApplicationDidBecomeActiveNotification);
  EXPECT_TRUE(runMainUntil([&] { return keychainState() == "Active"; }));
}

}  // namespace
}  // namespace kestra
