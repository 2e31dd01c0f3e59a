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

// Each simulated device below both advertises this UUID and gets it through `addService`. The two
// are separate: a scan filter looks at the advertised list, while service discovery reads the
// table that `addService` fills.
const Uuid kService = Uuid::fromString("227DAF10-3127-402A-9907-0485AF3468CE");

// Records what the central reports; while `hold` is set, the first discovery keeps the
// central's queue (and every report behind it) waiting until `release`.
class Recorder final : public CentralManagerDelegate {
 public:
  // Runs on the central's queue, so blocking here holds back whatever is queued behind it.
  // `holding_` is set before the notification, so that `waitHolding` finds it true when it wakes.
  void didDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const Advertisement&) override {
    std::unique_lock lock(mutex_);
    if (!hold_) return;
    holding_ = true;
    changed_.notify_all();
    // The wait gives up `mutex_`, which lets `release` and `waitHolding` get in. The time limit
    // keeps a hold that is not released from blocking the queue for good.
    changed_.wait_for(lock, testhome::waitLimit(), [&] { return !hold_; });
    holding_ = false;
  }
  void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) override { note("connected"); }
  void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                               const std::optional<Error>&) override {
    note("disconnected");
  }

  // Has to come before the scan is started: a discovery that arrives while `hold_` is still false
  // returns at once and parks nothing.
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // True once a discovery is parked, false when the limit runs out first. The predicate is tested
  // before waiting, so a hold that began earlier is seen without a further notification.
  [[nodiscard]] bool waitHolding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, testhome::waitLimit(), [&] { return holding_; });
  }
  // Harmless when nothing is held or when called twice, which `TearDown` relies on after a test
  // that has already released.
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Returns a copy made under the lock, since the delegate calls that append to the list run on
  // the central's queue and not on the test's thread.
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

// Gives each test a peripheral that is already connected. The recorder therefore holds one
// "connected" and the device counts one connect before the test body starts, and the expected
// values include both.
class CentralLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    device->addService(kService, {});
    radio->add(device);
    central->waitUntilIdle();
    // The peripheral is looked up by identifier, without a scan, so no scan is running yet when a
    // test wants to use a discovery to hold the queue.
    auto found = central->retrievePeripherals({device->identifier()});
    // A fatal check, because `front()` on an empty vector is undefined.
    ASSERT_EQ(found.size(), 1u);
    peripheral = found.front();
    central->connectPeripheral(peripheral);
    // The radio is drained before the central. The radio's events feed the central's queue, so in
    // the other order the central could be found idle before the connection report had reached it.
    radio->waitIdle();
    central->waitUntilIdle();
    ASSERT_EQ(peripheral->state(), PeripheralState::Connected);
  }
  // A test that stops early at a fatal check may leave the queue held; releasing it here lets the
  // central finish before the members are destroyed.
  void TearDown() override { recorder->release(); }

  // The order of these members matters: `central` is built from `recorder` and `radio`, and
  // members are initialised in the order they are declared.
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
  // An empty filter matches any device, and the simulated radio reports the devices it already has
  // as soon as a scan starts. That gives the one discovery the recorder parks on.
  central->scanForPeripherals({});
  ASSERT_TRUE(recorder->waitHolding());
  // At the simulated device the cancel ends the link and the connect makes a new one. The radio
  // reports a disconnection and then a connection, and both have to wait behind the held
  // discovery.
  central->cancelPeripheralConnection(peripheral);
  central->connectPeripheral(peripheral);
  // Expected while the central's queue is still held, so the state has to be set by
  // `connectPeripheral` itself and not by a report handled later.
  EXPECT_EQ(peripheral->state(), PeripheralState::Connecting);
  // The radio has its own queue and can drain while the central's is held. After this both reports
  // have left the radio, and the release lets them be handled in order.
  radio->waitIdle();
  recorder->release();
  central->waitUntilIdle();
  EXPECT_EQ(peripheral->state(), PeripheralState::Connected);
  // The first "connected" comes from `SetUp`, the second from the new link. There is no
  // "disconnected" between them, because the earlier link's end was handled when a newer connect
  // was already pending.
  EXPECT_EQ(recorder->events(), (std::vector<std::string>{"connected", "connected"}));
  // One connect from `SetUp` and one from this test. The count is kept by the device, so it shows
  // that the second request reached the radio and was not merely noted in the central.
  EXPECT_EQ(device->connects(), 2);
}

TEST_F(CentralLinks, ALinksEndBeforeAnyNewConnectIsReported) {
  // Cancelled, and lost on the device's side.
  central->cancelPeripheralConnection(peripheral);
  // Draining here, before the next connect, is what sets this test apart from the one above: the
  // link's end is handled while no new connect is pending.
  radio->waitIdle();
  central->waitUntilIdle();
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  central->connectPeripheral(peripheral);
  radio->waitIdle();
  central->waitUntilIdle();
  // `remove` first ends the link with an error and then forgets the device, so the end comes from
  // the device's side with no cancel asked.
  radio->remove(device);
  radio->waitIdle();
  central->waitUntilIdle();
  EXPECT_EQ(peripheral->state(), PeripheralState::Disconnected);
  // The cancel ends the link without an error and the removal ends it with one. Both appear as
  // plain "disconnected", as `Recorder` does not look at the error.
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
  // One flag for each role this object plays. They are atomic because the test's thread sets them
  // and the threads that deliver the events read and clear them.
  std::atomic<bool> armCentral{false}, armPeripheral{false}, armListener{false};

  void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) override { heard("connected", armCentral); }
  void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const std::optional<Error>&) override {
    heard("disconnected", armCentral);
  }
  void didDiscoverServices(Peripheral&, const std::optional<Error>&) override { heard("services", armPeripheral); }
  // The empty bodies are needed because `RadioListener` declares these methods pure virtual; the
  // test does not look at these events.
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
  // The event is noted before anything is thrown, so the call that throws also appears in
  // `events()`. The inner block ends the lock before `thrower_` runs.
  void heard(const std::string& what, std::atomic<bool>& armed) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(what);
    }
    // `exchange` reads and clears the flag in one step, so one arming gives one throw and the next
    // event of that role gets through.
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
  // The int is there because it does not derive from `std::exception`: a handler that catches only
  // standard exceptions would let it pass.
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("delegate"); }}, {"int", [] { throw 42; }}};
  struct Row {
    const char* name;
    // A pointer to member, so that a row can name the flag to arm. The loop also compares it to
    // choose which event comes next.
    std::atomic<bool> OnceThrowing::*arm;
    const char* line;  // the door's line, before the type
    std::vector<std::string> heard;  // by the one that threw: the event that threw, then the next
  };
  // A connection cannot simply be repeated on a live link, so two rows take the link's end as the
  // next event. Service discovery can be asked twice, so the peripheral's row expects the same
  // word twice.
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
      // The handler is set for the class and not for one queue, so it covers the radio's queue as
      // well as the central's. What lands in `escaped` is an exception that got past the door.
      foundation::OperationQueue::setExceptionHandler([&](const std::string& type) {
        std::lock_guard lock(escapedMutex);
        escaped.push_back(type);
      });
      auto radio = SimulatedRadio::create();
      auto device = std::make_shared<SimulatedPeripheral>("Link", std::vector{kService});
      device->addService(kService, {});
      radio->add(device);
      // One object serves as the central's delegate, the peripheral's delegate and a listener of
      // the radio. Its event list therefore mixes all three roles and is filtered before the
      // comparison.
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
      // Reached although a call may have thrown on the way. In the listener's row it shows that
      // the central, added after the listener that threw, still heard of the connection.
      ASSERT_EQ(peripheral->state(), PeripheralState::Connected);
      peripheral->discoverServices({});
      radio->waitIdle();
      central->waitUntilIdle();
      // In the peripheral's row the delegate threw while being told of these services; they must
      // be stored all the same.
      ASSERT_TRUE(peripheral->services().has_value());
      // The next event: services again for the peripheral's delegate, the link's end for the others.
      if (row.arm == &OnceThrowing::armPeripheral)
        peripheral->discoverServices({});
      else
        central->cancelPeripheralConnection(peripheral);
      radio->waitIdle();
      central->waitUntilIdle();

      auto heard = caller->events();
      // Keeps only the words the row is about. In the first row the object hears "radio
      // connected", "connected", "services", "radio disconnected" and "disconnected", of which
      // "connected" and "disconnected" remain.
      std::erase_if(heard, [&](const std::string& e) {
        return std::find(row.heard.begin(), row.heard.end(), e) == row.heard.end();
      });
      EXPECT_EQ(heard, row.heard);
      // The full line is put together from the row and the thrown type, for example "Radio:
      // radioConnected failed by an exception (int)".
      EXPECT_TRUE(door.has(row.line + std::string(t.type) + ")")) << ::testing::PrintToString(door.lines());
      // Reset while `escaped` and `escapedMutex`, which the handler captures by reference, still
      // exist.
      foundation::OperationQueue::setExceptionHandler(nullptr);
      std::lock_guard lock(escapedMutex);
      EXPECT_TRUE(escaped.empty()) << "reached the queue: " << ::testing::PrintToString(escaped);
    }
  }
}


// A radio of the caller's: the simulated radio behind it, each call throwing once while armed.
class ThrowingRadio final : public Radio, public RadioListener {
 public:
  // A factory, because the radio has to be owned by a `shared_ptr` before it can register itself
  // as a listener. The simulated radio holds listeners weakly, so the two do not keep each other
  // alive.
  static std::shared_ptr<ThrowingRadio> create(std::function<void()> thrower) {
    auto r = std::shared_ptr<ThrowingRadio>(new ThrowingRadio(std::move(thrower)));
    r->inner->addListener(r);
    return r;
  }
  // Public so that a test can add devices to the simulated radio and wait for its queue directly.
  const std::shared_ptr<SimulatedRadio> inner = SimulatedRadio::create();
  // Compared with the method's name as text, so it must be spelled exactly like the method. No
  // lock guards it; the test sets it after both queues have been drained.
  std::string armed;  // the call that throws next (once)

  CentralState state() const override { return inner->state(); }
  // The throw comes before the call is passed on, here and in the methods below. A call that
  // throws does not reach the simulated radio, so a failure heard afterwards was made by the
  // central.
  void startScan(const std::vector<Uuid>& s) override {
    maybeThrow("startScan");
    inner->startScan(s);
  }
  // Does not look at `armed`, and neither does `state`, so these two pass straight through
  // whatever is armed.
  void stopScan() override { inner->stopScan(); }
  std::optional<Advertisement> knownPeripheral(const Uuid& id) override {
    maybeThrow("knownPeripheral");
    return inner->knownPeripheral(id);
  }
  void connect(const Uuid& p) override { maybeThrow("connect"); inner->connect(p); }
  void cancelConnection(const Uuid& p) override { maybeThrow("cancelConnection"); inner->cancelConnection(p); }
  void discoverServices(const Uuid& p, const std::vector<Uuid>& f) override {
    maybeThrow("discoverServices"); inner->discoverServices(p, f);
  }
  void discoverCharacteristics(const Uuid& p, const Uuid& s, const std::vector<Uuid>& f) override {
    maybeThrow("discoverCharacteristics"); inner->discoverCharacteristics(p, s, f);
  }
  void setNotify(const Uuid& p, const Uuid& s, const Uuid& c, bool on) override {
    maybeThrow("setNotify"); inner->setNotify(p, s, c, on);
  }
  void readValue(const Uuid& p, const Uuid& s, const Uuid& c) override { maybeThrow("readValue"); inner->readValue(p, s, c); }
  bool writeValue(const Uuid& p, const Uuid& s, const Uuid& c, const Bytes& v, bool r) override {
    maybeThrow("writeValue");
    return inner->writeValue(p, s, c, v, r);
  }

  // The simulated radio's events, passed on to this radio's listeners.
  void radioStateChanged(CentralState st) override {
    // Runs on the simulated radio's thread, inside the delivery of its own event. Waiting for
    // `inner` to be idle therefore also covers the passing on to this radio's listeners.
    tellListeners("", [&](RadioListener& l) { l.radioStateChanged(st); });
  }
  void radioDiscovered(const Advertisement& a) override {
    tellListeners("", [&](RadioListener& l) { l.radioDiscovered(a); });
  }
  void radioConnected(const Uuid& p) override {
    tellListeners("", [&](RadioListener& l) { l.radioConnected(p); });
  }
  void radioConnectFailed(const Uuid& p, const Error& e) override {
    tellListeners("", [&](RadioListener& l) { l.radioConnectFailed(p, e); });
  }
  void radioDisconnected(const Uuid& p, const std::optional<Error>& e) override {
    tellListeners("", [&](RadioListener& l) { l.radioDisconnected(p, e); });
  }
  void radioServicesDiscovered(const Uuid& p, const std::vector<Uuid>& s, const std::optional<Error>& e) override {
    tellListeners("", [&](RadioListener& l) { l.radioServicesDiscovered(p, s, e); });
  }
  void radioCharacteristicsDiscovered(const Uuid& p, const Uuid& s, const std::vector<Uuid>& c,
                                      const std::optional<Error>& e) override {
    tellListeners("", [&](RadioListener& l) { l.radioCharacteristicsDiscovered(p, s, c, e); });
  }
  void radioNotifyStateChanged(const Uuid& p, const Uuid& s, const Uuid& c, bool on,
                               const std::optional<Error>& e) override {
    tellListeners("", [&](RadioListener& l) { l.radioNotifyStateChanged(p, s, c, on, e); });
  }
  void radioValueUpdated(const Uuid& p, const Uuid& s, const Uuid& c, const Bytes& v,
                         const std::optional<Error>& e) override {
    tellListeners("", [&](RadioListener& l) { l.radioValueUpdated(p, s, c, v, e); });
  }
  void radioValueWritten(const Uuid& p, const Uuid& s, const Uuid& c, const std::optional<Error>& e) override {
    tellListeners("", [&](RadioListener& l) { l.radioValueWritten(p, s, c, e); });
  }

 private:
  explicit ThrowingRadio(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  int maybeThrow(const std::string& call) {
    if (armed == call) {
      // Cleared before the throw, since `thrower_` does not return. The same call made again then
      // finds nothing armed and goes out.
      armed.clear();
      thrower_();
    }
    return 0;
  }
  const std::function<void()> thrower_;
};

// What a peripheral's delegate and the central's delegate hear, in order.
class Heard final : public CentralManagerDelegate, public PeripheralDelegate {
 public:
  void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) override { note("connected"); }
  void didFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const Error&) override {
    note("connect failed");
  }
  // The error tells the two ends apart: a cancel that the radio carries out brings none, while one
  // that threw is expected to bring the failure.
  void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&, const std::optional<Error>& e) override {
    note(e ? "disconnected, failed" : "disconnected");
  }
  void didDiscoverServices(Peripheral&, const std::optional<Error>& e) override {
    note(e ? "services failed" : "services");
  }
  void didDiscoverCharacteristicsForService(Peripheral&, Service&, const std::optional<Error>& e) override {
    note(e ? "characteristics failed" : "characteristics");
  }
  void didUpdateNotificationStateForCharacteristic(Peripheral&, Characteristic&, const std::optional<Error>& e) override {
    note(e ? "notify failed" : "notify");
  }
  void didUpdateValueForCharacteristic(Peripheral&, Characteristic&, const std::optional<Error>& e) override {
    note(e ? "value failed" : "value");
  }
  // Empties the list as it returns it, so each comparison covers only what was heard since the
  // previous `take`.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  void note(const std::string& e) {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A radio of the caller's that throws from a call: the central answers that call as the
// radio's own failure of it (the failure event, a refused write, no scan), nothing reaches the
// queue or the program, and the same call made again goes out.
TEST(CentralDoor, ARadioThatThrowsFailsThatCallAndTheNextGoesOut) {
  struct Thrown {
    const char* type;
    std::function<void()> thrower;
  };
  const Thrown thrown[] = {{"std::runtime_error", [] { throw std::runtime_error("radio"); }}, {"int", [] { throw 42; }}};
  const Uuid kChar = Uuid::fromString("227DAF11-3127-402A-9907-0485AF3468CE");
  struct Row {
    const char* call;
    // Makes the call on a connected peripheral (or the central); answers whether a write was queued.
    std::function<bool(CentralManager&, const std::shared_ptr<Peripheral>&)> make;
    std::vector<std::string> failed;  // heard when it threw
    std::vector<std::string> next;    // heard when it went out
  };
  // Needs both discoveries to have finished: `value()` throws when there are no services yet, and
  // `front()` needs a non-empty list.
  const auto characteristic = [](const std::shared_ptr<Peripheral>& p) {
    return p->services().value().front()->characteristics().front();
  };
  // Writes and scans have no failure event here, so their lists are empty and the answer of `make`
  // is what gets checked. The other rows answer true only to fit the signature, and that answer is
  // not checked.
  const Row rows[] = {
      {"connect", [](CentralManager& c, const std::shared_ptr<Peripheral>& p) { c.connectPeripheral(p); return true; }, {"connect failed"},
       {"connected"}},
      {"cancelConnection", [](CentralManager& c, const std::shared_ptr<Peripheral>& p) { c.cancelPeripheralConnection(p); return true; },
       {"disconnected, failed"}, {"disconnected"}},
      {"discoverServices", [](CentralManager&, const std::shared_ptr<Peripheral>& p) { p->discoverServices({}); return true; },
       {"services failed"}, {"services"}},
      {"discoverCharacteristics",
       [](CentralManager&, const std::shared_ptr<Peripheral>& p) { p->discoverCharacteristics({}, p->services().value().front()); return true; },
       {"characteristics failed"}, {"characteristics"}},
      {"setNotify", [&](CentralManager&, const std::shared_ptr<Peripheral>& p) { p->setNotifyValue(true, characteristic(p)); return true; },
       {"notify failed"}, {"notify"}},
      {"readValue", [&](CentralManager&, const std::shared_ptr<Peripheral>& p) { p->readValue(characteristic(p)); return true; },
       {"value failed"}, {"value"}},
      {"writeValue",
       [&](CentralManager&, const std::shared_ptr<Peripheral>& p) {
         // Without a response the radio does not report the write's completion, so the returned
         // bool is the only sign of whether it was queued.
         return p->writeValue(Bytes{1, 2}, characteristic(p), WriteType::WithoutResponse);
       },
       {}, {}},
      {"startScan", [](CentralManager& c, const std::shared_ptr<Peripheral>&) { c.scanForPeripherals({}); return c.isScanning(); }, {}, {}},
  };
  for (const auto& row : rows) {
    for (const auto& t : thrown) {
      SCOPED_TRACE(std::string(row.call) + ", throwing " + t.type);
      testhome::DoorLines door;
      std::vector<std::string> escaped;
      std::mutex escapedMutex;
      foundation::OperationQueue::setExceptionHandler([&](const std::string& type) {
        std::lock_guard lock(escapedMutex);
        escaped.push_back(type);
      });
      auto radio = ThrowingRadio::create(t.thrower);
      auto device = std::make_shared<SimulatedPeripheral>("Link", std::vector{kService});
      // The device gets a characteristic here, since the notify, read and write rows need one to
      // work on.
      device->addService(kService, {kChar});
      radio->inner->add(device);
      auto heard = std::make_shared<Heard>();
      auto central = CentralManager::create(heard, "central-radio-door", radio);
      // The radio goes first because its events feed the central's queue. Waiting for the central
      // last also covers the failure events it makes itself when a call has thrown.
      const auto settle = [&] {
        radio->inner->waitIdle();
        central->waitUntilIdle();
      };
      auto found = central->retrievePeripherals({device->identifier()});
      ASSERT_EQ(found.size(), 1u);
      auto peripheral = found.front();
      peripheral->setDelegate(heard);
      central->connectPeripheral(peripheral);
      settle();
      peripheral->discoverServices({});
      settle();
      // Each step needs the one before it to have settled: the service passed here exists only
      // after `discoverServices` has been answered.
      peripheral->discoverCharacteristics({}, peripheral->services().value().front());
      settle();
      ASSERT_EQ(peripheral->state(), PeripheralState::Connected);
      // The connect row has to start from a peripheral without a link; the other rows start
      // connected.
      if (row.call == std::string("connect")) {
        central->cancelPeripheralConnection(peripheral);
        settle();
      }
      (void)heard->take();

      // Armed only now, so that the connect and the discoveries of the preparation do not use up
      // the single throw. Their events were dropped by the `take` just before.
      radio->armed = row.call;
      const bool threwAnswer = row.make(*central, peripheral);
      settle();
      // For `readValue`, as an example, this is {"value failed"}: the simulated radio saw no read,
      // and the delegate is still answered.
      EXPECT_EQ(heard->take(), row.failed);
      EXPECT_TRUE(door.has(std::string("CentralManager: ") + row.call + " failed by an exception (" + t.type + ")"))
          << ::testing::PrintToString(door.lines());
      // Only these two rows give an answer that means something: the write must be refused, and no
      // scan may be left running.
      if (row.call == std::string("writeValue") || row.call == std::string("startScan")) {
        EXPECT_FALSE(threwAnswer);
      }
      // The state the call set has ended: no peripheral left connecting or disconnecting.
      EXPECT_NE(peripheral->state(), PeripheralState::Connecting);
      EXPECT_NE(peripheral->state(), PeripheralState::Disconnecting);

      // The same call again goes out (the link made again first where the call ended it).
      if (peripheral->state() == PeripheralState::Disconnected && row.call != std::string("connect")) {
        // After a cancel that threw, the simulated device still counts itself connected, because
        // the cancel did not reach it. It accepts a connect in that state and reports it, so the
        // link can be made again.
        central->connectPeripheral(peripheral);
        settle();
        (void)heard->take();
      }
      // `armed` is empty by now, so the same lambda goes through to the simulated radio and is
      // answered by its events.
      const bool nextAnswer = row.make(*central, peripheral);
      settle();
      EXPECT_EQ(heard->take(), row.next);
      if (row.call == std::string("writeValue") || row.call == std::string("startScan")) {
        EXPECT_TRUE(nextAnswer);
      }
      // Ends the scan that the startScan row leaves running; the other rows have none.
      central->stopScan();
      foundation::OperationQueue::setExceptionHandler(nullptr);
      std::lock_guard lock(escapedMutex);
      EXPECT_TRUE(escaped.empty()) << "reached the queue: " << ::testing::PrintToString(escaped);
    }
  }
}

}  // namespace central_test
}  // namespace
}  // namespace bluetooth
