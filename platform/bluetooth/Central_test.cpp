// The central's link reports against the simulated radio: a report of a link's end that the
// central handles after a new connect was asked is the end of the earlier link, and leaves
// the new one alone.
#include "platform/bluetooth/Central.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/foundation/OperationQueue.h"
#include "testing/home/DoorLines.h"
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

// The caller's code the central and the radio call, throwing (a standard exception, an int)
// once: the central's delegate told of a connection, a peripheral's delegate told of its
// services, a radio's listener told of a connection. Nothing reaches the queue that runs the
// call, the door names the call and the exception's type, the object model holds what the
// event brought, and the next event reaches the one that threw.
class OnceThrowing final : public CentralManagerDelegate, public PeripheralDelegate, public RadioListener {
 public:
  explicit OnceThrowing(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  std::atomic<bool> armCentral{false}, armPeripheral{false}, armListener{false};

  void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) override { heard("connected", armCentral); }
  void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const std::optional<Error>&) override {
    heard("disconnected", armCentral);
  }
  void didDiscoverServices(Peripheral&, const std::optional<Error>&) override { heard("services", armPeripheral); }
  void radioStateChanged(CentralState) override {}
  void radioDiscovered(const Advertisement&) override {}
  void radioConnected(const Uuid&) override { heard("radio connected", armListener); }
  void radioConnectFailed(const Uuid&, const Error&) override {}
  void radioDisconnected(const Uuid&, const std::optional<Error>&) override { heard("radio disconnected", armListener); }
  void radioServicesDiscovered(const Uuid&, const std::vector<Uuid>&, const std::optional<Error>&) override {}
  void radioCharacteristicsDiscovered(const Uuid&, const Uuid&, const std::vector<Uuid>&,
                                      const std::optional<Error>&) override {}
  void radioNotifyStateChanged(const Uuid&, const Uuid&, const Uuid&, bool, const std::optional<Error>&) override {}
  void radioValueUpdated(const Uuid&, const Uuid&, const Uuid&, const Bytes&, const std::optional<Error>&) override {}
  void radioValueWritten(const Uuid&, const Uuid&, const Uuid&, const std::optional<Error>&) override {}

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void heard(const std::string& what, std::atomic<bool>& armed) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(what);
    }
    if (armed.exchange(false)) thrower_();
  }
  const std::function<void()> thrower_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(CentralDoor, CallerCodeThatThrowsEndsThatCallAndTheNextEventArrives) {
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("delegate"); }}, {"int", [] { throw 42; }}};
  struct Row {
    const char* name;
    std::atomic<bool> OnceThrowing::*arm;
    const char* line;  // the door's line, before the type
    std::vector<std::string> heard;  // by the one that threw: the event that threw, then the next
  };
  const Row rows[] = {
      {"the central's delegate", &OnceThrowing::armCentral, "CentralManager: didConnectPeripheral failed by an exception (",
       {"connected", "disconnected"}},
      {"a peripheral's delegate", &OnceThrowing::armPeripheral, "Peripheral: didDiscoverServices failed by an exception (",
       {"services", "services"}},
      {"a radio's listener", &OnceThrowing::armListener, "Radio: radioConnected failed by an exception (",
       {"radio connected", "radio disconnected"}},
  };
  for (const auto& row : rows) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(row.name) + ", throwing " + t.type);
      testhome::DoorLines door;
      std::vector<std::string> escaped;
      std::mutex escapedMutex;
      foundation::OperationQueue::setExceptionHandler([&](const std::string& type) {
        std::lock_guard lock(escapedMutex);
        escaped.push_back(type);
      });
      auto radio = SimulatedRadio::create();
      auto device = std::make_shared<SimulatedPeripheral>("Link", std::vector{kService});
      device->addService(kService, {});
      radio->add(device);
      auto caller = std::make_shared<OnceThrowing>(t.thrower);
      (*caller).*row.arm = true;
      // Added before the central's own listener, so a throw here would keep the event from it.
      radio->addListener(caller);
      auto central = CentralManager::create(caller, "central-door", radio);
      central->waitUntilIdle();
      auto found = central->retrievePeripherals({device->identifier()});
      ASSERT_EQ(found.size(), 1u);
      auto peripheral = found.front();
      peripheral->setDelegate(caller);
      central->connectPeripheral(peripheral);
      radio->waitIdle();
      central->waitUntilIdle();
      ASSERT_EQ(peripheral->state(), PeripheralState::Connected);
      peripheral->discoverServices({});
      radio->waitIdle();
      central->waitUntilIdle();
      ASSERT_TRUE(peripheral->services().has_value());
      // The next event: services again for the peripheral's delegate, the link's end for the others.
      if (row.arm == &OnceThrowing::armPeripheral)
        peripheral->discoverServices({});
      else
        central->cancelPeripheralConnection(peripheral);
      radio->waitIdle();
      central->waitUntilIdle();

      auto heard = caller->events();
      std::erase_if(heard, [&](const std::string& e) {
        return std::find(row.heard.begin(), row.heard.end(), e) == row.heard.end();
      });
      EXPECT_EQ(heard, row.heard);
      EXPECT_TRUE(door.has(row.line + std::string(t.type) + ")")) << ::testing::PrintToString(door.lines());
      foundation::OperationQueue::setExceptionHandler(nullptr);
      std::lock_guard lock(escapedMutex);
      EXPECT_TRUE(escaped.empty()) << "reached the queue: " << ::testing::PrintToString(escaped);
    }
  }
}

}  // namespace central_test
}  // namespace
}  // namespace bluetooth
