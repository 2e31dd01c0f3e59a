// A disconnect stands for the charging case too, which the facade connects and disconnects
// beside the device API (the case is not one of the device API's drivers, so the sweep over
// its registry does not reach it).
//
// The case's set-up runs on the main thread (the control session, its replies, the delayed
// announcement), so a disconnect cannot be held off a thread there: it comes after each turn
// of the main queue instead, from the connect up to the last reply of the set-up and the
// pending announcement (the clock is the test's, moved only once the disconnect returned).
// Then 300 random cycles: the connect asked on the main thread or another one, the
// disconnect after a random turn, asked on the main thread or from another one (the facade
// and the case then do it on the main queue). Each time, once the disconnect has been done,
// the case and the facade are at 0 and stay there once all that was under way has settled,
// and the application hears no "connecting" or "connected" after it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "platform/accessory/AccessoryManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/ChargingCaseFrames.h"
#include "sdk/device/OKTCD.h"
#include "sdk/device/OKTKXDevices.h"
#include "testing/devices/chargingcase/SimulatedChargingCase.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"

namespace kestra::testing {
namespace {

class PhoneBattery final : public KXPhoneBattery {
 public:
  int batteryState() override { return kUnplugged; }
  float batteryLevel() override { return 0.5f; }
};

[[nodiscard]] bool pump(const std::function<bool()>& condition) { return foundation::RunLoop::main().runUntil(condition); }

// Runs `f` on the main queue after `turns` more turns of it.
void afterTurns(int turns, const std::function<void()>& f) {
  if (turns <= 0) {
    f();
    return;
  }
  foundation::MainQueue::post([turns, f] { afterTurns(turns - 1, f); });
}

// The facade over the case (on a private accessory folder) and a device API with nothing
// attached; the simulated case attached.
class CaseWorld {
 public:
  CaseWorld() {
    facade->addDelegate(app);
    EXPECT_TRUE(sim.attach());
  }
  ~CaseWorld() {
    facade->removeDelegate(app);
    sim.detach();
    EXPECT_TRUE(pump([&] { return registry->connectedAccessories().empty(); }));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  // Everything under way has ended: the simulated case has answered all that was sent, the
  // delayed announcements are due, and what was posted to the main queue meanwhile has run
  // (twice: what that posted in turn, too).
  void settle() {
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(pump([&] { return !sim.busy(); }));
      clock->advance(kCaseNoAccessoryDelay + std::chrono::seconds(1));
      bool drained = false;
      foundation::MainQueue::post([&] { drained = true; });
      ASSERT_TRUE(pump([&] { return drained; }));
    }
  }
  bool connected() { return device->connState() == 2 && device->batteryInfo().contains("Voltage"); }

  foundation::ScopedManualClock clock;
  std::filesystem::path folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestra-case-sweep-XXXXXX").string();
    return std::filesystem::path(mkdtemp(tmpl.data()) ? tmpl : std::string());
  }();
  std::unique_ptr<accessory::AccessoryManager> registry = std::make_unique<accessory::AccessoryManager>(folder);
  std::shared_ptr<OKTCD> device =
      OKTCD::create(OKTEADSessionController::create(*registry), std::make_shared<PhoneBattery>());
  ApiFixture api;
  std::shared_ptr<OKTKXDevices> facade =
      OKTKXDevices::create(api.api, device, std::make_shared<KXDeviceAgentStandIn>());
  std::shared_ptr<RecordingDelegate> app =
      std::make_shared<RecordingDelegate>(api.events, "app", std::vector<std::string_view>{kxsel::connectionState});
  devices::SimulatedChargingCase sim{devices::SimulatedChargingCase::defaultIdentity(), folder};
};

// One cycle: the connect, and the disconnect after `turns` turns of the main queue.
// Turns of the main queue the case's replies take to be read once sent.
constexpr int kReplyTurns = 10;

void cycle(CaseWorld& w, int turns, bool connectElsewhere, bool disconnectElsewhere) {
  size_t mark = 0;
  bool done = false;
  // Once the disconnect is done (on the main thread) nothing may raise the state again.
  auto disconnected = [&] {
    done = true;
    mark = w.api.events->lines().size();
    EXPECT_EQ(w.device->connState(), 0);
    EXPECT_EQ(w.facade->connstate(), 0);
  };
  if (connectElsewhere)
    std::thread([&] { w.facade->connect(); }).join();
  else
    w.facade->connect();
  afterTurns(turns, [&] {
    if (disconnectElsewhere) {
      // Asked from another thread: done on the main queue, after which this runs.
      std::thread([&] { w.facade->disconnect(); }).join();
      foundation::MainQueue::post(disconnected);
    } else {
      w.facade->disconnect();
      disconnected();
    }
  });
  ASSERT_TRUE(pump([&] { return done; }));
  w.settle();
  EXPECT_EQ(w.device->connState(), 0);
  EXPECT_EQ(w.facade->connstate(), 0);
  const auto lines = w.api.events->lines();
  for (size_t i = mark; i < lines.size(); ++i) {
    EXPECT_NE(lines[i], "app:connectionState:2");
    EXPECT_NE(lines[i], "app:connectionState:1");
  }
}

TEST(OKTCDDisconnectSweep, ADisconnectStandsAtEveryTurnOfTheCasesSetUpAndIn300RandomCycles) {
  CaseWorld w;
  // The attached case connects on its own; the caller's disconnect ends that.
  ASSERT_TRUE(pump([&] { return w.connected(); }));
  w.settle();
  w.facade->disconnect();
  w.settle();
  ASSERT_EQ(w.device->connState(), 0);

  // A clean connection: the turns until the case has answered its initialize, and a margin
  // for its replies to be read.
  const auto initialize = devices::SimulatedChargingCase::controlKey(chargingcase::kControlInitialize);
  const size_t initialized = w.sim.frames().framesOf(initialize);
  w.facade->connect();
  int turns = 0;
  bool counted = false;
  std::function<void()> count = [&] {
    if (w.sim.frames().framesOf(initialize) > initialized && !w.sim.busy()) {
      counted = true;
      turns += kReplyTurns;
      return;
    }
    ++turns;
    foundation::MainQueue::post(count);
  };
  foundation::MainQueue::post(count);
  ASSERT_TRUE(pump([&] { return counted; }));
  w.settle();
  EXPECT_TRUE(w.connected());
  EXPECT_TRUE(w.api.events->waitForLine("app:connectionState:2"));
  w.facade->disconnect();
  w.settle();

  std::cout << "the case's set-up took " << turns - kReplyTurns << " turns of the main queue\n";
  // At every turn, and a few past the last reply (the announcement still pending). Turns
  // spent waiting for the simulated case are alike, and many on a loaded machine: at most
  // about 100 of them, evenly spread.
  const int stride = std::max(1, turns / 100);
  for (int k = 0; k <= turns + 2; k += stride) {
    SCOPED_TRACE("disconnect after turn " + std::to_string(k) + " of " + std::to_string(turns));
    cycle(w, k, false, false);
    if (HasFatalFailure()) return;
  }
  std::mt19937 random(99);
  for (int c = 0; c < 300; ++c) {
    const int k = std::uniform_int_distribution<int>(0, turns + 2)(random);
    const int how = std::uniform_int_distribution<int>(0, 3)(random);
    SCOPED_TRACE("cycle " + std::to_string(c) + ", disconnect after turn " + std::to_string(k));
    cycle(w, k, how & 1, how & 2);
    if (HasFatalFailure()) return;
  }
  // The caller's connect still connects after all that.
  w.facade->connect();
  ASSERT_TRUE(pump([&] { return w.connected(); }));
}

}  // namespace
}  // namespace kestra::testing
