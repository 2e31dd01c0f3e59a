// The BlueZ back end against python3-dbusmock's BlueZ template on a private bus started by
// the test: the adapter, discovery, devices and their links. (The template has no GATT
// objects, so services, characteristics, reads, writes and notifications are covered by the
// simulated radio's tests only.)
#include "platform/bluetooth/BlueZRadio.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/bluetooth/Central.h"
#include "testing/dbus/PrivateBus.h"
#include "testing/home/WaitRanOut.h"

namespace bluetooth {
namespace {

using testing_dbus::Child;
using testing_dbus::kPython;
using testing_dbus::PrivateBus;
using namespace std::chrono_literals;

// Records the central's reports; `waitFor` waits (real time, a safety net) for one.
class Recorder final : public CentralManagerDelegate {
 public:
  // The state goes in as its enumerator's number, so a test waits for text such as "state:5";
  // renumbering the enumerators would change the text to wait for.
  void centralManagerDidUpdateState(CentralManager& c) override { add("state:" + std::to_string(int(c.state()))); }
  void didDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p, const Advertisement&) override {
    add("discovered:" + p->name());
  }
  void didConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p) override {
    add("connected:" + p->name());
  }
  void didFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p, const Error&) override {
    add("failed:" + p->name());
  }
  void didDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& p,
                               const std::optional<Error>& e) override {
    // A link ended with an error gets the suffix ":lost". Lines are compared whole, so waiting for
    // "disconnected:X" is not met by "disconnected:X:lost".
    add("disconnected:" + p->name() + (e ? ":lost" : ""));
  }
  // Counts over the whole history, which is never cleared: a report that came before the call
  // counts too, and waiting for a repeat of an earlier line needs `times` one higher. Gives false
  // after 20 seconds.
  [[nodiscard]] bool waitFor(const std::string& line, size_t times = 1) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return size_t(std::count(lines_.begin(), lines_.end(), line)) >= times; });
  }
  // A snapshot that does not wait; a test that expects no further report must first let the radio
  // finish its work.
  size_t count(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    return size_t(std::count(lines_.begin(), lines_.end(), line));
  }

 private:
  // Reports may come in on another thread than the test's, so the line is added under the mutex
  // that the waiting predicate holds while it counts.
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(m_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// Gives each test its own bus. The mock BlueZ is started only by startBlueZ(), so a test can also
// run on a bus where nobody owns org.bluez.
class BlueZRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kPython, X_OK) != 0 || ::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-dbusmock is not installed (scripts/install-deps installs it)";
    ASSERT_FALSE(bus.address().empty());
  }
  void startBlueZ() {
    // The mock serves the system bus; this variable makes the private bus take that place for the
    // child process.
    bluez = std::make_unique<Child>(std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "bluez5", "--logfile",
                                                          std::string(std::getenv("HOME")) + "/bluez5-mock.log"},
                                    std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(bluez->started());
    // The name must be owned before the first mock call, which is addressed to org.bluez; the
    // adapter comes last because the radio looks for one.
    ASSERT_TRUE(bus.waitForName("org.bluez"));
    ASSERT_TRUE(mock("AddAdapter", "string:hci0 string:showroom-phone"));
  }
  // `args` holds type:value pairs parted by spaces; a value with spaces of its own is quoted, as
  // in string:'Pellan BLE 1'.
  bool mock(const std::string& method, const std::string& args) {
    return bus.call("org.bluez", "/org/bluez", "org.bluez.Mock." + method, args);
  }

  // Declared before `bluez` so that it is destroyed after it: the child object goes while its bus
  // still exists.
  PrivateBus bus;
  std::unique_ptr<Child> bluez;
};

TEST_F(BlueZRadioTest, WithoutBlueZTheCentralIsUnsupported) {
  auto radio = BlueZRadio::create(bus.address());
  // Read with no wait: create() is expected to have settled the state by the time it returns. Here
  // the bus answers but has no BlueZ; below there is no bus at all.
  EXPECT_EQ(radio->state(), CentralState::Unsupported);
  auto none = BlueZRadio::create("unix:path=/nonexistent/bus");
  EXPECT_EQ(none->state(), CentralState::Unsupported);
}

TEST_F(BlueZRadioTest, DiscoveryReportsKnownAndNewDevicesAndLinksComeAndGo) {
  startBlueZ();
  // Added before the radio exists, so the scan has to report it from the devices BlueZ already
  // lists. The second device, added during the scan, covers the ones that appear later.
  ASSERT_TRUE(mock("AddDevice", "string:hci0 string:AA:BB:CC:DD:EE:01 string:'Pellan BLE 1'"));
  auto radio = BlueZRadio::create(bus.address());
  ASSERT_EQ(radio->state(), CentralState::PoweredOn);
  auto recorder = std::make_shared<Recorder>();
  auto central = CentralManager::create(recorder, "test.queue", radio);
  ASSERT_TRUE(recorder->waitFor("state:5"));

  // The mock devices are added without naming a service, so this filter lets them through only by
  // the rule for devices that carry no service list.
  central->scanForPeripherals({Uuid::fromString("227DAF10-3127-402A-9907-0485AF3468CE")});
  ASSERT_TRUE(recorder->waitFor("discovered:Pellan BLE 1"));
  ASSERT_TRUE(mock("AddDevice", "string:hci0 string:AA:BB:CC:DD:EE:02 string:'Pellan BLE 2'"));
  ASSERT_TRUE(recorder->waitFor("discovered:Pellan BLE 2"));
  central->stopScan();
  // Lets the calls queued so far, the stop among them, run before counting. The count of 1 then
  // shows that the second device's arrival did not report the first one again.
  ASSERT_TRUE(radio->waitIdle());
  EXPECT_EQ(recorder->count("discovered:Pellan BLE 1"), 1u);

  const Uuid id = BlueZRadio::identifierForAddress("AA:BB:CC:DD:EE:01");
  EXPECT_EQ(id.string(), "00000000-0000-0000-0000-AABBCCDDEE01");
  // The random identifier belongs to no device and is expected to be left out, not returned as an
  // empty entry, hence one result for two identifiers.
  auto known = central->retrievePeripherals({id, Uuid::random()});
  ASSERT_EQ(known.size(), 1u);
  auto p = known[0];
  EXPECT_EQ(p->name(), "Pellan BLE 1");

  central->connectPeripheral(p);
  ASSERT_TRUE(recorder->waitFor("connected:Pellan BLE 1"));
  EXPECT_EQ(p->state(), PeripheralState::Connected);
  central->cancelPeripheralConnection(p);
  ASSERT_TRUE(recorder->waitFor("disconnected:Pellan BLE 1"));
  // Checked right after the report, so the peripheral's state must already have changed when the
  // delegate is called.
  EXPECT_EQ(p->state(), PeripheralState::Disconnected);

  // The device goes away on its own.
  central->connectPeripheral(p);
  // The recorder still holds the line of the first connection; waiting for one would return at
  // once, before the second link is up.
  ASSERT_TRUE(recorder->waitFor("connected:Pellan BLE 1", 2));
  ASSERT_TRUE(mock("DisconnectDevice", "string:hci0 string:AA:BB:CC:DD:EE:01"));
  // The text has no ":lost", so a link the device ends is expected to arrive without an error,
  // like one the central cancelled.
  ASSERT_TRUE(recorder->waitFor("disconnected:Pellan BLE 1", 2));
}

// A listener that holds the radio's last holder and lets it go from the first discovery, on
// the radio's own thread, as a central does whose last reference an event holds.
class LastHolder final : public RadioListener {
 public:
  explicit LastHolder(std::shared_ptr<Radio> radio) : radio_(std::move(radio)) {}
  // The pointer is swapped out under the lock but let go outside it, so whatever its release runs
  // does not run with `m_` held. `released_` is set only afterwards, so a waiter that sees it
  // knows this reference is gone. A further discovery finds `radio_` empty and its reset does
  // nothing.
  void radioDiscovered(const Advertisement&) override {
    std::shared_ptr<Radio> last;
    {
      std::lock_guard<std::mutex> lock(m_);
      last.swap(radio_);
    }
    last.reset();
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  [[nodiscard]] bool waitReleased() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return released_; });
  }
  void radioStateChanged(CentralState) override {}
  void radioConnected(const Uuid&) override {}
  void radioConnectFailed(const Uuid&, const Error&) override {}
  void radioDisconnected(const Uuid&, const std::optional<Error>&) override {}
  void radioServicesDiscovered(const Uuid&, const std::vector<Uuid>&, const std::optional<Error>&) override {}
  void radioCharacteristicsDiscovered(const Uuid&, const Uuid&, const std::vector<Uuid>&,
                                      const std::optional<Error>&) override {}
  void radioNotifyStateChanged(const Uuid&, const Uuid&, const Uuid&, bool, const std::optional<Error>&) override {}
  void radioValueUpdated(const Uuid&, const Uuid&, const Uuid&, const Bytes&, const std::optional<Error>&) override {}
  void radioValueWritten(const Uuid&, const Uuid&, const Uuid&, const std::optional<Error>&) override {}

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::shared_ptr<Radio> radio_;
  bool released_ = false;
};

// The radio released on its own thread goes once the event is delivered, and its thread
// ends by itself (it cannot wait for its own end).
TEST_F(BlueZRadioTest, TheRadioMayBeReleasedOnItsOwnThread) {
  startBlueZ();
  ASSERT_TRUE(mock("AddDevice", "string:hci0 string:AA:BB:CC:DD:EE:01 string:'Pellan BLE 1'"));
  auto radio = BlueZRadio::create(bus.address());
  ASSERT_EQ(radio->state(), CentralState::PoweredOn);
  auto holder = std::make_shared<LastHolder>(radio);
  radio->addListener(holder);
  // Lets the test watch for the radio's end without keeping it alive.
  std::weak_ptr<BlueZRadio> weak = radio;
  // The device is already known to the mock, so this scan is expected to bring the discovery that
  // sets off the release.
  radio->startScan({});
  radio.reset();
  ASSERT_TRUE(holder->waitReleased());
  // It goes once the turn that delivered the report has ended.
  const auto limit = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (!weak.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  // The loop above ends on expiry or at the time limit; this tells the two apart.
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace bluetooth
