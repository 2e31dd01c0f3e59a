// The device API and the facade over the real sleeve driver and a simulated sleeve.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace kestra::testing {
namespace {

// Checks what an application sees through the facade while a simulated sleeve attaches, scans,
// swipes and detaches. A SleeveFixture joins one bench, API, facade and call log; its delegate
// writes callbacks into the log as text lines, and the tests run the bench until the expected line
// or state turns up. The three callbacks overridden here also clear allMain when they run off the
// main thread. Nothing sets the flag again, so one stray call still shows at the end of a test.
class MainThreadDelegate : public RecordingDelegate {
 public:
  using RecordingDelegate::RecordingDelegate;
  // Atomic because a callback on the wrong thread would write it from there while the test thread
  // may read it.
  std::atomic<bool> allMain{true};
  void barcodeData(const std::string& b, int t) override {
    if (!foundation::MainQueue::isMainThread()) allMain = false;
    // The line is recorded on either thread, so a wrong thread shows up in allMain and not as a
    // missing callback.
    RecordingDelegate::barcodeData(b, t);
  }
  void connectionState(int s) override {
    if (!foundation::MainQueue::isMainThread()) allMain = false;
    RecordingDelegate::connectionState(s);
  }
  void magneticCardData(const OptText& t1, const OptText& t2, const OptText& t3) override {
    if (!foundation::MainQueue::isMainThread()) allMain = false;
    RecordingDelegate::magneticCardData(t1, t2, t3);
  }
};

// Members are built in the order they are declared: the API needs the bench's driver and manager,
// the facade needs the API, and the delegate needs the log. Keep that order when adding members.
struct SleeveFixture {
  devices::SleeveTestBench bench;
  std::shared_ptr<KXDevices> api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  std::shared_ptr<OKTKXDevices> facade =
      OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(), std::make_shared<KXDeviceAgentStandIn>());
  std::shared_ptr<CallLog> app = std::make_shared<CallLog>();
  std::shared_ptr<MainThreadDelegate> delegate = std::make_shared<MainThreadDelegate>(
      app, "app",
      std::vector<std::string_view>{kxsel::connectionState, kxsel::barcodeData_type, kxsel::magneticCardData,
                                    kxsel::magneticCardReadFailed_reason});

  SleeveFixture() { facade->addDelegate(delegate); }
  // For the first connection of a fixture only: it waits for exactly one connected line in the
  // log, which a second connection would exceed. The delegate's line is awaited as well as the
  // API's state, because tests go on to read the log. Gives false if attaching fails or 10 seconds
  // run out.
  bool connect() {
    if (!bench.sleeve->attach()) return false;
    facade->connect();
    return bench.runUntil([&] { return api->connstate() == 2 && app->count("app:connectionState:2") == 1; },
                          std::chrono::milliseconds(10000));
  }
};

TEST(KXDevicesSleeve, RoutedCallsReachTheSimulatedSleeveAndFailOnceItIsGone) {
  SleeveFixture f;
  Error e;
  // One pair of ints; the length passed with it is in bytes, so two four-byte ints make 8.
  const int tone[] = {2730, 150};
  EXPECT_FALSE(f.api->playSound(100, tone, 8, &e));
  EXPECT_EQ(e.code, -20);

  ASSERT_TRUE(f.connect());
  EXPECT_EQ(f.facade->connstate(), 2);
  EXPECT_EQ(f.facade->deviceType(), 0);
  EXPECT_TRUE(f.facade->deviceName().has_value());
  EXPECT_TRUE(f.facade->barcodeSetScanButtonMode(1, &e)) << e.text;
  // Starts at a value that was not set, so the 1 below must come from the getter.
  int mode = -1;
  EXPECT_TRUE(f.facade->barcodeGetScanButtonMode(&mode, &e)) << e.text;
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(f.facade->playSound(100, tone, 8, &e)) << e.text;
  // Chosen explicitly so that the -1 after the detach shows the choice being dropped with the
  // sleeve.
  ASSERT_TRUE(f.api->setActiveDeviceType(0));

  f.bench.sleeve->detach();
  // The driver goes back to waiting for a sleeve: the application sees "connecting".
  ASSERT_TRUE(f.bench.runUntil([&] { return f.api->connstate() != 2; }));
  EXPECT_EQ(f.app->lines().back(), "app:connectionState:1");
  EXPECT_EQ(f.api->activeDeviceType(), -1);
  EXPECT_FALSE(f.facade->playSound(100, tone, 8, &e));
  EXPECT_EQ(e.code, -20);
  EXPECT_TRUE(f.delegate->allMain.load());
}

TEST(KXDevicesSleeve, ABarcodeFromTheSleeveReachesTheFacadesDelegatesAsText) {
  SleeveFixture f;
  ASSERT_TRUE(f.connect());
  f.bench.sleeve->sendBarcode("4006381333931");
  ASSERT_TRUE(f.bench.runUntil([&] {
    // Only the start of the line is compared, since the barcode type follows the last colon and is
    // not checked here.
    for (const auto& l : f.app->lines())
      if (l.rfind("app:barcodeData:4006381333931:", 0) == 0) return true;
    return false;
  }));
  EXPECT_TRUE(f.delegate->allMain.load());
}

// A log handler of the caller's that throws on every line (a standard exception, an int, in
// turn) is passed over: the sleeve's link, its scans and its connects go on as without it,
// 20 of 20.
TEST(KXDevicesSleeve, ALogHandlerThatThrowsLosesNoScanAndNoConnect) {
  std::atomic<int> lines{0};
  KXUNISDKGlobals::setLogHandler([&](const std::string&) {
    // Odd lines throw a runtime_error and even ones an int, which a catch for std::exception alone
    // would let through.
    if (++lines % 2) throw std::runtime_error("log");
    throw 42;
  });
  // Built after the handler is set, so lines logged while wiring up and connecting meet the
  // throwing handler too.
  SleeveFixture f;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Only the first round asks the facade to connect. After a detach the driver waits for a
    // sleeve again, so later rounds just attach and expect one more connected line: round 3 waits
    // for the fourth.
    if (round == 0) {
      ASSERT_TRUE(f.connect());
    } else {
      ASSERT_TRUE(f.bench.sleeve->attach());
      ASSERT_TRUE(f.bench.runUntil([&] {
        return f.api->connstate() == 2 && f.app->count("app:connectionState:2") == size_t(round + 1);
      }));
    }
    // The codes run from 4006381333910 to 4006381333929, all different, so an earlier round's scan
    // cannot satisfy this round's wait.
    const std::string code = "40063813339" + std::to_string(10 + round);
    f.bench.sleeve->sendBarcode(code);
    ASSERT_TRUE(f.bench.runUntil([&] {
      for (const auto& l : f.app->lines())
        if (l.rfind("app:barcodeData:" + code + ":", 0) == 0) return true;
      return false;
    }));
    f.bench.sleeve->detach();
    // Without this wait the next round could take the old connection's state for its own.
    ASSERT_TRUE(f.bench.runUntil([&] { return f.api->connstate() != 2; }));
  }
  KXUNISDKGlobals::setLogHandler({});
  EXPECT_GT(lines.load(), kRounds);  // the handler was there all along
  // The waits above would accept a scan delivered twice; the total over all rounds would not.
  size_t scans = 0;
  for (const auto& l : f.app->lines()) scans += l.rfind("app:barcodeData:", 0) == 0;
  EXPECT_EQ(scans, size_t(kRounds));
  EXPECT_EQ(f.app->count("app:connectionState:2"), size_t(kRounds));
}

TEST(KXDevicesSleeve, ASwipeReachesTheFacadesDelegatesWithItsTracksOnTheMainQueue) {
  SleeveFixture f;
  ASSERT_TRUE(f.connect());
  f.bench.sleeve->swipe(std::string("%B4111111111111111^DOE/JOHN^25121010000?"),
                        std::string(";4111111111111111=25121010000?"));
  ASSERT_TRUE(f.bench.runUntil([&] {
    for (const auto& l : f.app->lines())
      if (l.rfind("app:magneticCardData:", 0) == 0) return true;
    return false;
  }));
  // The tracks are joined by a bar, and the third, which the swipe did not supply, is written as
  // nil.
  EXPECT_EQ(f.app->count("app:magneticCardData:%B4111111111111111^DOE/JOHN^25121010000?|"
                         ";4111111111111111=25121010000?|nil"),
            1u);
  // A swipe that read no track is a failed read (source 99, reason 'b'), not three empty tracks.
  f.bench.sleeve->swipe(std::nullopt, std::nullopt);
  // The reason is logged as a number: 'b' is 98.
  ASSERT_TRUE(f.bench.runUntil([&] { return f.app->count("app:readFailed:99:98") == 1; }));
  EXPECT_EQ(f.app->count("app:magneticCardData:nil|nil|nil"), 0u);
  EXPECT_TRUE(f.delegate->allMain.load());
}


TEST(KXDevicesSleeve, ABluetoothPassKeyFromTheSleeveReachesTheFacadesDelegates) {
  struct PassKeyDelegate : KXDeviceDelegate {
    // Names the one callback this delegate takes.
    PassKeyDelegate() { implements({kxsel::bluetoothDevicePassKeySent}); }
    void bluetoothDevicePassKeySent(const std::string& address, const std::string& passKey) override {
      seen.push_back(address + "/" + passKey);
    }
    std::vector<std::string> seen;
  };
  SleeveFixture f;
  auto listener = std::make_shared<PassKeyDelegate>();
  f.facade->addDelegate(listener);
  // The pass key is handed straight to the driver object with no sleeve attached, so this covers
  // the way from the driver up through the API and the facade, not the sleeve's own messages.
  f.bench.pellan->bluetoothDevicePassKeySent("00:11:22:33:44:55", "123456");
  ASSERT_TRUE(f.bench.runUntil([&] { return !listener->seen.empty(); }));
  EXPECT_EQ(listener->seen, std::vector<std::string>{"00:11:22:33:44:55/123456"});
}

}  // namespace
}  // namespace kestra::testing
