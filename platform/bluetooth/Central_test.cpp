// The central's link reports against the simulated radio: a report of a link's end that the
// central handles after a new connect was asked is the end of the earlier link, and leaves
// the new one alone.
#include "platform/bluetooth/Central.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bluetooth/SimulatedRadio.h"
#include "testing/home/WaitRanOut.h"

namespace bluetooth {
namespace {
namespace central_test {

const Uuid kService = Uuid::fromString("227DAF10-3127-402A-9907-0485AF3468CE");

// Records what the central reports; while `hold` is set, the first discovery keeps the
// central's queue (and every report behind it) waiting until `release`.
class Recorder final : public CentralManagerDelegate {
 public:
  void didDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const Advertisement&) override {
    std::unique_lock lock(mutex_);
    if (!hold_) return;
    holding_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, testhome::waitLimit(), [&] { return !hold_; });
    holding_ = false;
  }
  void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) override { note("connected"); }
  void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                               const std::optional<Error>&) override {
    note("disconnected");
  }

  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  [[nodiscard]] bool waitHolding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testhome::waitLimit(), [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void note(const std::string& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false, holding_ = false;
  std::vector<std::string> events_;
};

class CentralLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    device->addService(kService, {});
    radio->add(device);
    central->waitUntilIdle();
    auto found = central->retrievePeripherals({device->identifier()});
    ASSERT_EQ(found.size(), 1u);
    peripheral = found.front();
    central->connectPeripheral(peripheral);
    radio->waitIdle();
    central->waitUntilIdle();
    ASSERT_EQ(peripheral->state(), PeripheralState::Connected);
  }
  void TearDown() override { recorder->release(); }

  std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::create();
  std::shared_ptr<SimulatedPeripheral> device = std::make_shared<SimulatedPeripheral>("Link", std::vector{kService});
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<CentralManager> central = CentralManager::create(recorder, "central-links", radio);
  std::shared_ptr<Peripheral> peripheral;
};

TEST_F(CentralLinks, AnEarlierLinksEndHandledAfterANewConnectLeavesTheNewLinkAlone) {
  // The central's queue is kept busy, so that the link's end is handled only after the
  // connect that follows it was asked (as on a loaded machine).
  recorder->hold();
  central->scanForPeripherals({});
  ASSERT_TRUE(recorder->waitHolding());
  central->cancelPeripheralConnection(peripheral);
  central->connectPeripheral(peripheral);
  EXPECT_EQ(peripheral->state(), PeripheralState::Connecting);
  radio->waitIdle();
  recorder->release();
  central->waitUntilIdle();
  EXPECT_EQ(peripheral->state(), PeripheralState::Connected);
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"connected", "connected"}));
  EXPECT_EQ(device->connects(), 2);
}

TEST_F(CentralLinks, ALinksEndBeforeAnyNewConnectIsReported) {
  // Cancelled, and lost on the device's side.
  central->cancelPeripheralConnection(peripheral);
  radio->waitIdle();
  central->waitUntilIdle();
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  central->connectPeripheral(peripheral);
  radio->waitIdle();
  central->waitUntilIdle();
  radio->remove(device);
  radio->waitIdle();
  central->waitUntilIdle();
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"connected", "disconnected", "connected", "disconnected"}));
}

}  // namespace central_test
}  // namespace
}  // namespace bluetooth
