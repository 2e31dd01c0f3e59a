// The device API and the facade over the real pinpad driver and a simulated pinpad.

#include <gtest/gtest.h>

#include <random>

#include "testing/sdk/device/KXDevicesPinpadFixture.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/sleeve/Pellan.h"
#include "platform/foundation/MainQueue.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/pinpad/PinpadTestBench.h"

namespace kestra::testing {
namespace {

TEST(KXDevicesPinpad, RoutedCallsAndEventsReachTheSimulatedPinpad) {
  PinpadFixture f;
  ASSERT_TRUE(f.connect());
  EXPECT_EQ(f.facade->deviceType(), 2);
  Error e;
  EXPECT_TRUE(f.facade->barcodeSetScanMode(1, &e)) << e.text;
  int mode = -1;
  EXPECT_TRUE(f.facade->barcodeGetScanMode(&mode, &e)) << e.text;
  EXPECT_EQ(mode, 4);
  f.bench.device->withModel([](devices::PinpadModel& m) { EXPECT_EQ(m.scanWireMode, 5); });

  // A scan of the pinpad's engine reaches the application as text, on the main queue.
  f.bench.device->sendEvent(0x05, foundation::bytesOf("T4006381333931"));
  ASSERT_TRUE(f.bench.runUntil([&] { return f.app->size() >= 2 && f.app->lines().back().rfind("app:barcodeData", 0) == 0; }));

  // The link goes: the application hears it and routed calls fail at once.
  f.bench.device->detach();
  ASSERT_TRUE(f.bench.runUntil([&] { return f.api->connstate() != 2; }));
  EXPECT_FALSE(f.facade->barcodeSetScanMode(0, &e));
  EXPECT_EQ(e.code, -20);
}


// The pinpad's link is lost ("connecting": the key of connected devices is the same as with
// nothing at all), then the caller disconnects: the device API says disconnected too.
TEST(KXDevicesPinpad, ADisconnectAfterTheLinkWasLostLeavesTheDeviceApiDisconnected) {
  PinpadFixture f;
  ASSERT_TRUE(f.connect());
  f.bench.device->detach();
  ASSERT_TRUE(f.bench.runUntil([&] { return f.bench.pad->connstate() == 1 && f.api->connstate() == 1; }));
  f.api->disconnect();
  EXPECT_EQ(f.bench.pad->connstate(), 0);
  EXPECT_EQ(f.api->connstate(), 0);
  EXPECT_EQ(f.api->getDeviceConnectionState(DEVICE_TYPE_PINPAD), 0);
  EXPECT_EQ(f.app->lines().back(), "app:connectionState:0");
}

// Lines recorded after the first `from`.
std::vector<std::string> linesFrom(const std::vector<std::string>& lines, size_t from) {
  return from < lines.size() ? std::vector<std::string>(lines.begin() + long(from), lines.end())
                             : std::vector<std::string>{};
}

// Connects through the device API, disconnects it once the pinpad has received `step` + 1
// frames of the set-up (the last of them left unanswered when `hold`), and checks that the
// disconnect stands: the pinpad and the device API end disconnected, and neither the driver
// nor the device API tells anyone "connected" after `disconnect()` returned.
void disconnectAtStep(PinpadFixture& f, size_t step, bool hold) {
  auto& frames = f.bench.device->frames();
  frames.clearHostFrames();
  if (hold) frames.leaveUnansweredAt(step);
  f.api->connect();
  ASSERT_TRUE(f.bench.runUntil([&] { return frames.hostFrames().size() > step; }));
  f.api->disconnect();
  const size_t appMark = f.app->size();
  const size_t padMark = f.bench.delegate->log().size();
  // Nothing of the driver's is left running that could raise the state again, and every
  // announcement posted meanwhile has been delivered.
  ASSERT_TRUE(f.bench.runUntil([&] {
    return f.bench.pad->connstate() == 0 && GlobalQueue::running() == 0 && !f.bench.device->busy() &&
           !f.bench.pad->transport().fakeConnected;
  }));
  bool drained = false;
  foundation::MainQueue::post([&] { drained = true; });
  ASSERT_TRUE(f.bench.runUntil([&] { return drained; }));
  frames.clearScript();

  EXPECT_EQ(f.bench.pad->connstate(), 0);
  EXPECT_EQ(f.api->connstate(), 0);
  for (const auto& line : linesFrom(f.app->lines(), appMark)) EXPECT_NE(line, "app:connectionState:2");
  for (const auto& line : linesFrom(f.bench.delegate->log().lines(), padMark))
    EXPECT_NE(line, "ppadConnectionState:2");
  // A second disconnect leaves the device API disconnected too.
  f.api->disconnect();
  EXPECT_EQ(f.api->connstate(), 0);
  EXPECT_EQ(f.api->getDeviceConnectionState(DEVICE_TYPE_PINPAD), 0);
}

TEST(KXDevicesPinpad, ADisconnectDuringTheConnectionsSetUpStandsAtEveryStep) {
  PinpadFixture f;
  ASSERT_TRUE(f.connect());
  // Every frame the pinpad receives from the connect until the connection has settled.
  ASSERT_TRUE(f.bench.runUntil([&] { return GlobalQueue::running() == 0 && !f.bench.device->busy(); }));
  const size_t steps = f.bench.device->frames().hostFrames().size();
  ASSERT_GT(steps, 8u);
  f.api->disconnect();
  ASSERT_TRUE(f.bench.runUntil([&] { return f.bench.pad->connstate() == 0 && f.api->connstate() == 0; }));

  for (size_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("held at frame " + std::to_string(step));
    disconnectAtStep(f, step, true);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // The same at random moments: a disconnect that races the pinpad's answers.
  std::mt19937 random(88);
  for (int cycle = 0; cycle < 300; ++cycle) {
    const size_t step = std::uniform_int_distribution<size_t>(0, steps - 1)(random);
    const bool hold = std::uniform_int_distribution<int>(0, 3)(random) == 0;
    SCOPED_TRACE("cycle " + std::to_string(cycle) + " at frame " + std::to_string(step));
    disconnectAtStep(f, step, hold);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // And the pinpad still connects afterwards.
  f.bench.device->frames().clearHostFrames();
  f.api->connect();
  EXPECT_TRUE(f.bench.runUntil([&] { return f.bench.identified() && f.api->connstate() == 2; }));
}

}  // namespace
}  // namespace kestra::testing
