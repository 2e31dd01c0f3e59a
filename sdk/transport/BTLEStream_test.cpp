// The Bluetooth Low Energy stream against simulated devices on a simulated radio, with the
// discovery and connect waits on a manual clock.
#include "sdk/transport/BTLEStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/base/SimulatedBleDevice.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

using bluetooth::SimulatedPeripheral;
using bluetooth::SimulatedRadio;
using bluetooth::Uuid;
using devices::SimulatedBleDevice;
using namespace std::chrono_literals;

// The nameless peripheral advertises this service, and the log test expects it as the service of a
// default `SimulatedBleDevice`.
const Uuid kSleeveService = Uuid::fromString("227DAF10-3127-402A-9907-0485AF3468CE");

// Waits (real time, as a safety net) until `pred` holds.
template <class Pred>
bool eventually(Pred pred) {
  // The deadline runs on the real steady clock, not the tests' manual one, so it passes even while
  // simulated time stands still. Running out returns false, which fails the caller's assertion
  // instead of hanging the test.
  const auto until = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Counts link reports. The counters are atomic because the reports come from the stream's
// Bluetooth queue while the test thread reads them.
struct Control final : BTLEDelegate {
  std::atomic<int> connected{0}, disconnected{0};
  void btleDeviceConnected(const std::shared_ptr<bluetooth::Peripheral>&) override { ++connected; }
  void btleDeviceDisconnected(const std::shared_ptr<bluetooth::Peripheral>&) override { ++disconnected; }
};

// Records stream events under a lock, since received data and the end of the link are reported
// from the stream's queue and the open event from the thread that opens a face. The link tests set
// one instance on both faces, so a count there is the sum over the two.
struct Events final : accessory::StreamDelegate {
  std::mutex m;
  std::vector<accessory::StreamEvent> seen;
  void handleEvent(accessory::Stream&, accessory::StreamEvent e) override {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(e);
  }
  int count(accessory::StreamEvent e) {
    std::lock_guard<std::mutex> lock(m);
    return int(std::count(seen.begin(), seen.end(), e));
  }
};

// Fixture with a stream on a simulated radio and a manual clock. Time moves only when a test
// advances the clock, so a call that has to wait out a timeout must run on another thread, usually
// through `drive`.
class BTLEStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream = BTLEStream::create(radio);
    stream->setControlDelegate(control);
    stream->manager();  // powered on before any test waits on the clock
  }
  void TearDown() override {
    // Closes the stream first and then waits for the global queue, so that work still queued there
    // is done before the fixture's members are destroyed.
    stream->close();
    GlobalQueue::waitIdle();
  }

  // Runs `f` on a thread while moving the clock on in 50 ms steps, each taken once the radio
  // and the central have delivered what they had and every waiting thread has seen the last
  // step; returns `f`'s result and the clock time it took.
  template <class F>
  auto drive(F f) {
    auto start = clock->now();
    // `f` blocks on the clock, so it needs its own thread; this one stays free to move the time
    // on.
    auto future = std::async(std::launch::async, f);
    while (future.wait_for(0ms) != std::future_status::ready) {
      // The clock moves only when some thread is waiting on it. Otherwise the 5 ms limit ends the
      // wait and the loop looks again whether `f` has finished.
      if (clock->waitForWaiters(1, 5ms)) {
        // Work delivered by the radio can give the central something to do and the other way
        // round, so one pass over the two may leave work behind.
        for (int round = 0; round < 3; ++round) {
          radio->waitIdle();
          stream->manager()->waitUntilIdle();
        }
        clock->advance(50ms);
        // Without this wait the clock could run several steps ahead of a thread that has not woken
        // yet, and the time measured for `f` would be too long. With it, a 10 s timeout takes
        // about 200 steps of 50 ms.
        clock->waitUntilWaitersSawNow();
      }
    }
    auto result = future.get();
    return std::make_pair(result, clock->now() - start);
  }

  std::pair<bool, Error> connect(const std::shared_ptr<bluetooth::Peripheral>& p) {
    Error e;
    // `e` is written on the thread `drive` starts. Reading it afterwards is in order because
    // `drive` returns only after it has taken the future's result.
    bool ok = drive([&] { return stream->connectToDevice(p, &e); }).first;
    return {ok, e};
  }

  std::shared_ptr<bluetooth::Peripheral> find(const std::string& name) {
    // Type value 3 sets both bits, so the scan covers the services of all types. Stopping at the
    // first named peripheral lets this run without moving the clock, provided a device is already
    // in range. The scan may stop at another device's name, so keep just the wanted one in range;
    // a failed scan or a different name gives nullptr.
    auto found = stream->discoverSupportedDevices(3, true);
    if (!found) return nullptr;
    for (auto& p : *found)
      if (p->name() == name) return p;
    return nullptr;
  }

  // Declared first, so the manual clock is in place before the radio and stream are made and
  // outlives both, members being destroyed in reverse order.
  foundation::ScopedManualClock clock;
  std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::create();
  std::shared_ptr<Control> control = std::make_shared<Control>();
  std::shared_ptr<BTLEStream> stream;
};

TEST_F(BTLEStreamTest, DiscoveryStopsAtTheFirstNamedPeripheralAndIgnoresNamelessOnes) {
  // Added before the named device and advertising a supported service, so it could end the scan if
  // names did not count.
  auto nameless = std::make_shared<SimulatedPeripheral>("", std::vector<Uuid>{kSleeveService});
  radio->add(nameless);
  SimulatedBleDevice device(radio, {});
  auto found = stream->discoverSupportedDevices(0, true);  // no clock time needed
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]->name(), "Pellan BLE");
}

TEST_F(BTLEStreamTest, DiscoveryWithoutStopAtFirstTakesFourSecondsAndASecondOneIsRefused) {
  SimulatedBleDevice sleeve(radio, {});
  SimulatedBleDevice printer(radio, {"Printer BLE", "65311AB6-D92E-4CE5-A515-F9CD53167F18"});
  auto other = std::make_shared<SimulatedPeripheral>("Other", std::vector<Uuid>{Uuid::fromString("180F")});
  radio->add(other);
  // The first scan has to be waiting on the clock before the second is tried; otherwise the second
  // could get in first and the wrong one would be refused.
  auto running = std::async(std::launch::async, [&] { return stream->discoverSupportedDevices(1, false); });
  ASSERT_TRUE(clock->waitForWaiters(1));
  Error e;
  EXPECT_FALSE(stream->discoverSupportedDevices(1, false, &e));
  EXPECT_EQ(e.code, -5);
  EXPECT_EQ(e.text, "Another scan is already in progres");
  // Everything in range has been seen before the scan's time runs out.
  radio->waitIdle();
  stream->manager()->waitUntilIdle();
  // 3900 ms leaves the scan 100 ms short of `kScanTime`. The waiters must have seen that time
  // before the check below, or "still running" might only mean that the thread had not woken yet.
  // The last 100 ms make up the 4000.
  clock->advance(3900ms);
  ASSERT_TRUE(clock->waitUntilWaitersSawNow());
  EXPECT_EQ(running.wait_for(0ms), std::future_status::timeout);
  clock->advance(100ms);
  auto found = running.get();
  ASSERT_TRUE(found);
  // A set, because the order in which the radio reports devices does not matter here. "Other" is
  // in range too but advertises no supported service, so it must be absent.
  std::set<std::string> names;
  for (auto& p : *found) names.insert(p->name());
  EXPECT_EQ(names, (std::set<std::string>{"Pellan BLE", "Printer BLE"}));
  // Bit 1 alone does not scan for the pinpads' services.
  EXPECT_EQ(BTLEStream::serviceUUIDsForTypes(1).size(), 6u);
  // 3 is bit 1 plus bit 2 (1 + 2), and the second bit lengthens the list from six to twelve.
  EXPECT_EQ(BTLEStream::serviceUUIDsForTypes(3).size(), 12u);
}

TEST_F(BTLEStreamTest, DiscoveryOnTheMainThreadKeepsTheMainQueueRunning) {
  // Precondition of the test: on any other thread the discovery waits without running the main run
  // loop, and the posted block would not get its turn.
  ASSERT_TRUE(foundation::MainQueue::isMainThread());
  // The device comes into range from a block on the main queue: only a discovery that runs
  // the main queue while it waits can see it.
  std::unique_ptr<SimulatedBleDevice> device;
  foundation::MainQueue::post([&] { device = std::make_unique<SimulatedBleDevice>(radio, SimulatedBleDevice::Options{}); });
  auto found = stream->discoverSupportedDevices(0, true);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]->name(), "Pellan BLE");
}

TEST_F(BTLEStreamTest, KnownDeviceByIdentifier) {
  SimulatedBleDevice device(radio, {});
  auto p = stream->btleGetKnownDeviceWithUUID(device.peripheral()->identifier());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name(), "Pellan BLE");
  Error e;
  // A random identifier matches no peripheral on the radio, so the lookup returns nullptr and
  // fills in the error.
  EXPECT_FALSE(stream->btleGetKnownDeviceWithUUID(Uuid::random(), &e));
  EXPECT_EQ(e.code, -16);
  EXPECT_EQ(e.text, "No device found with that indentifier");
}

TEST_F(BTLEStreamTest, ConnectTurnsTheDeviceOnPairsAndReportsTheLink) {
  SimulatedBleDevice device(radio, {});
  auto p = find("Pellan BLE");
  ASSERT_TRUE(p);
  auto [ok, e] = connect(p);
  ASSERT_TRUE(ok) << e.text;
  EXPECT_EQ(device.powerOnWrites(), 1);
  // The first write carries the peripheral's advertised name as ten ASCII bytes.
  EXPECT_EQ(device.peripheral()->writes()[0].value, (Bytes{'P', 'e', 'l', 'l', 'a', 'n', ' ', 'B', 'L', 'E'}));
  EXPECT_TRUE(device.peripheral()->notifying(BTLEStream::kDataIn()));
  EXPECT_EQ(control->connected.load(), 1);
  EXPECT_EQ(stream->peripheral(), p);
}

TEST_F(BTLEStreamTest, ADeviceThatIsAlreadyOnGetsNoPowerOnWrite) {
  for (char status : {'1', '4'}) {
    SCOPED_TRACE(status);
    SimulatedBleDevice device(radio, {.name = std::string("On ") + status, .startOn = true});
    // The status is an ASCII digit, not a number: '1' is byte 0x31 and '4' is 0x34. Both mean the
    // device is on already.
    device.peripheral()->setValue(BTLEStream::kCheckOn(), {uint8_t(status)});
    auto p = find(device.peripheral()->name());
    ASSERT_TRUE(p);
    auto [ok, e] = connect(p);
    ASSERT_TRUE(ok) << e.text;
    EXPECT_EQ(device.powerOnWrites(), 0);
    // The next round connects the same stream to a new device, so this link is closed while its
    // own device still exists.
    stream->close();
  }
}

TEST_F(BTLEStreamTest, ConnectFailures) {
  // One way for a connect to fail. `arrange` may be empty and is then skipped, as calling an empty
  // `std::function` throws. `atMost` is an exclusive limit in manual clock time: 10 s for refused
  // pairing is far below the 40 s pairing timeout, so that case passes only if the refusal itself
  // ends the wait.
  struct Case {
    const char* name;
    SimulatedBleDevice::Options options;
    std::function<void(SimulatedBleDevice&)> arrange;
    int code;
    const char* text;
    foundation::Duration atMost;
  };
  const std::vector<Case> cases = {
      {"refused pairing ends at once",
       {.name = "Refuses", .refusePairing = true},
       {},
       -20,
       "Bluetooth pairing required",
       10s},
      {"no link", {.name = "Asleep"}, [](SimulatedBleDevice& d) { d.peripheral()->setConnectable(false); }, -6,
       "Device connect timeout", 30s},
      {"never powers on",
       {.name = "Dead"},
       [](SimulatedBleDevice& d) { d.peripheral()->setOnWrite(nullptr); },
       -6,
       "Power on timeout",
       60s},
      {"pairing never answered",
       {.name = "Silent", .startOn = true},
       [](SimulatedBleDevice& d) { d.peripheral()->setSilentNotify(BTLEStream::kDataIn(), true); },
       -20,
       "Bluetooth pairing required",
       100s},
      {"the platform refuses the link",
       {.name = "Refused"},
       [](SimulatedBleDevice& d) {
         // The platform's code and text must reach the caller unchanged, not as the -6 of a
         // timeout. The 5 s limit lies below the 10 s link timeout for the same reason.
         d.peripheral()->setConnectError(Error(bluetooth::kBluetoothErrorDomain, 14, "Peer removed pairing information"));
       },
       14,
       "Peer removed pairing information",
       5s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedBleDevice device(radio, c.options);
    if (c.arrange) c.arrange(device);
    // Looked up by identifier, which needs no scan, so these cases test the connect alone.
    auto p = stream->btleGetKnownDeviceWithUUID(device.peripheral()->identifier());
    ASSERT_TRUE(p);
    Error e;
    auto [ok, took] = drive([&] { return stream->connectToDevice(p, &e); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
    EXPECT_LT(took, c.atMost);
    EXPECT_FALSE(stream->peripheral());
    // The control delegate is shared by all cases and its count is not reset, so zero here also
    // covers the cases before.
    EXPECT_EQ(control->connected.load(), 0);
  }
}

// Starts each test with a linked device but with the faces still closed, so that a test can check
// the stream before and after `open`.
class BTLEStreamLinkTest : public BTLEStreamTest {
 protected:
  void SetUp() override {
    BTLEStreamTest::SetUp();
    device = std::make_unique<SimulatedBleDevice>(radio, SimulatedBleDevice::Options{.startOn = true});
    auto p = find("Pellan BLE");
    ASSERT_TRUE(p);
    auto [ok, e] = connect(p);
    ASSERT_TRUE(ok) << e.text;
    // Drops whatever the connect wrote, so that the tests' write counts and indexes start at zero.
    device->peripheral()->clearWrites();
    stream->inputStream()->setDelegate(events);
    stream->outputStream()->setDelegate(events);
  }
  void TearDown() override {
    // The base closes the stream while the simulated device still exists; the device goes after
    // that.
    BTLEStreamTest::TearDown();
    device.reset();
  }
  std::unique_ptr<SimulatedBleDevice> device;
  std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST_F(BTLEStreamLinkTest, WritesGoOutInTwentyBytePiecesWithAResponseEveryTwentySeventhPiece) {
  Error e;
  // A link alone is not enough: until a face is opened the stream counts as not open and the write
  // fails at once.
  EXPECT_FALSE(stream->btWrite(Bytes(5, 1).data(), 5, &e));  // not open yet
  EXPECT_EQ(e.code, -20);
  stream->inputStream()->open();
  stream->outputStream()->open();
  EXPECT_EQ(events->count(accessory::StreamEvent::OpenCompleted), 2);

  Bytes small(45);
  for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i);
  EXPECT_EQ(stream->outputStream()->write(small.data(), small.size()), 45);
  // The write returns once the bytes are taken and the pieces go out later, so the test waits for
  // the device to have them all. 45 bytes make pieces of 20, 20 and 5.
  ASSERT_TRUE(eventually([&] { return device->received().size() == 45; }));
  auto writes = device->peripheral()->writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].value.size(), 20u);
  EXPECT_EQ(writes[1].value.size(), 20u);
  EXPECT_EQ(writes[2].value.size(), 5u);
  for (auto& w : writes) EXPECT_FALSE(w.withResponse);
  EXPECT_EQ(device->received(), small);

  device->peripheral()->clearWrites();
  Bytes large(1100);
  // The pattern repeats every 256 bytes, and piece starts (20 times k, modulo 256) repeat only
  // after 64 pieces, so no two of the 55 pieces are equal.
  for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 3);
  EXPECT_TRUE(stream->btWrite(large.data(), int(large.size())));
  ASSERT_TRUE(eventually([&] { return device->peripheral()->writes().size() == 55; }));
  writes = device->peripheral()->writes();
  for (size_t k = 0; k < writes.size(); ++k) {
    SCOPED_TRACE(k);
    // Indexes count from zero, so the 28th and 55th pieces ask for a response and the first does
    // not. The count starts anew with each write: had the three pieces of the small write counted,
    // the responses would fall on 24 and 51.
    EXPECT_EQ(writes[k].withResponse, k == 27 || k == 54);
  }
  // Piece 27 starts at byte 27 * 20 = 540.
  EXPECT_EQ(writes[27].value, Bytes(large.begin() + 540, large.begin() + 560));
}

TEST_F(BTLEStreamLinkTest, NotifiedBytesAreAnnouncedAndRead) {
  stream->inputStream()->open();
  stream->outputStream()->open();
  ASSERT_TRUE(device->send(Bytes{1, 2, 3}));
  ASSERT_TRUE(eventually([&] { return events->count(accessory::StreamEvent::HasBytesAvailable) == 1; }));
  // 25 bytes exceed one 20-byte value and arrive as 20 and 5, which brings the announcements from
  // one to three.
  ASSERT_TRUE(device->send(Bytes(25, 9)));  // two values, each announced
  ASSERT_TRUE(eventually([&] { return events->count(accessory::StreamEvent::HasBytesAvailable) == 3; }));
  uint8_t buf[64];
  // One read takes bytes across several notified values, oldest first: 3 + 25 = 28.
  EXPECT_EQ(stream->inputStream()->read(buf, sizeof buf), 28);
  EXPECT_EQ(buf[0], 1);
  EXPECT_FALSE(stream->hasBytesAvailable());
}

// What the stream says through the SDK's log hook while it connects, receives and is told
// that notifications stopped; received values show as lengths only.
TEST_F(BTLEStreamTest, LogsItsDiscoveryOfTheLinkAndOnlyTheLengthsOfValues) {
  // Capturing starts before the connect because the lines it logs are checked below. The link
  // fixture would already have connected in its `SetUp`.
  devices::LogCapture log;
  SimulatedBleDevice device(radio, {});
  auto p = find("Pellan BLE");
  ASSERT_TRUE(p);
  auto [ok, e] = connect(p);
  ASSERT_TRUE(ok) << e.text;
  stream->inputStream()->open();
  // Twelve bytes fit in one notified value, so a single log line reports the whole length.
  const Bytes track = {';', '4', '1', '1', '1', '1', '1', '1', '=', '2', '7', '?'};
  ASSERT_TRUE(device.send(track));
  ASSERT_TRUE(eventually([&] { return log.has("BTLER FROM CHR: 12 bytes"); }));
  std::shared_ptr<bluetooth::Characteristic> dataIn;
  for (const auto& service : stream->peripheral()->services().value_or(std::vector<std::shared_ptr<bluetooth::Service>>{}))
    if (auto c = service->characteristic(BTLEStream::kDataIn())) dataIn = c;
  ASSERT_TRUE(dataIn);
  // Turns notifications off directly on the peripheral, so the stream learns of it through its
  // notification-state callback.
  stream->peripheral()->setNotifyValue(false, dataIn);
  const std::string in = BTLEStream::kDataIn().string();
  ASSERT_TRUE(eventually([&] { return log.has("Notification stopped on " + in + ".  Disconnecting"); }));
  EXPECT_EQ(log.missing({"Paired Devices: (" + p->identifier().string() + ")",
                         "[Pellan BLE] Discover characteristics for service: " + kSleeveService.string(),
                         "Characteristic found with UUID: " + in, "Notification began on " + in}),
            std::vector<std::string>{});
  EXPECT_NE(log.containing("BTLER CHR: " + BTLEStream::kCheckOn().string() + ": "), "");
  // The first six digits are enough to find the track data in a line, even if only part of it had
  // been logged.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("411111"), std::string::npos) << line;
}

TEST_F(BTLEStreamLinkTest, LosingTheLinkEndsTheStreamTellsTheControlDelegateAndFailsWrites) {
  stream->inputStream()->open();
  stream->outputStream()->open();
  device->peripheral()->drop();
  ASSERT_TRUE(eventually([&] { return control->disconnected.load() == 1; }));
  // Both faces report to the same delegate, so one end of the link may be counted more than once.
  EXPECT_GE(events->count(accessory::StreamEvent::EndEncountered), 1);
  EXPECT_EQ(stream->streamStatus(), accessory::StreamStatus::Closed);
  EXPECT_FALSE(stream->peripheral());
  Error e;
  EXPECT_FALSE(stream->btWrite(Bytes(3, 1).data(), 3, &e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(stream->outputStream()->write(Bytes(3, 1).data(), 3), -1);
}

TEST_F(BTLEStreamLinkTest, AWriteThatCannotGoOutIsReportedAndFailsTheNextWrite) {
  stream->inputStream()->open();
  stream->outputStream()->open();
  device->peripheral()->setRefuseWrites(true);
  EXPECT_TRUE(stream->btWrite(Bytes(30, 7).data(), 30));  // taken; the sender finds the radio refusing
  ASSERT_TRUE(eventually([&] { return events->count(accessory::StreamEvent::ErrorOccurred) == 1; }));
  // Lifted before the next write, so that its failure can come only from the kept error and not
  // from a new refusal.
  device->peripheral()->setRefuseWrites(false);
  Error e;
  EXPECT_FALSE(stream->btWrite(Bytes(3, 1).data(), 3, &e));  // the next write hears of it
  EXPECT_EQ(e.code, -20);
  EXPECT_TRUE(stream->btWrite(Bytes(3, 2).data(), 3));  // and the one after goes out
  // Exactly three bytes of 2 arrive: neither the 30 refused bytes nor the three of the failed
  // write are sent later.
  ASSERT_TRUE(eventually([&] { return device->received() == Bytes(3, 2); }));
}

}  // namespace
}  // namespace kestra

namespace kestra {
namespace {

TEST_F(BTLEStreamLinkTest, TheRadioPoweringOffEndsAnOpenLink) {
  stream->inputStream()->open();
  stream->outputStream()->open();
  // Only the radio's state changes here; the device itself does not drop the link.
  radio->setState(bluetooth::CentralState::PoweredOff);
  // The control hears of the drop before the stream lets go of the peripheral: wait for both.
  ASSERT_TRUE(eventually([&] { return control->disconnected.load() == 1 && !stream->peripheral(); }));
  EXPECT_EQ(events->count(accessory::StreamEvent::EndEncountered), 1);
  // Powered on again before `TearDown` closes the stream.
  radio->setState(bluetooth::CentralState::PoweredOn);
}

}  // namespace
}  // namespace kestra
