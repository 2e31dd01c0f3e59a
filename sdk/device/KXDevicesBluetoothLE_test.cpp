// Bluetooth Low Energy links of the device API: simulated peripherals on a simulated radio,
// the real stream, and either the real sleeve driver (end to end) or recording drivers (the
// routing by service).
#include <atomic>
#include <gtest/gtest.h>

#include <future>

#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/BTLELink.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/transport/BTLEStream.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/base/SimulatedBleDevice.h"
#include "testing/devices/sleeve/SimulatedBleSleeve.h"
#include "testing/devices/sleeve/SleeveTestBench.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/home/WaitRanOut.h"

namespace kestra::testing {
namespace {

using bluetooth::SimulatedRadio;
using bluetooth::Uuid;
using devices::SimulatedBleDevice;
using namespace std::chrono_literals;

// These four have to match rows of the route table in KXDevicesBluetoothLE.cpp, or the connects
// below would end as unsupported.
constexpr const char* kSleeveService = "227DAF10-3127-402A-9907-0485AF3468CE";
constexpr const char* kPrinterService = "65311AB6-D92E-4CE5-A515-F9CD53167F18";
constexpr const char* kPinpadService = "D839FC3C-84DD-4C36-9126-187B07255126";
constexpr const char* kRawService = "67390300-A0DF-44B7-905E-BD91F291F716";

// Adds the two link events to the recorded ones, each with the peripheral's name, so that a test
// can count them per device.
class BleDelegate : public RecordingDelegate {
 public:
  BleDelegate(std::shared_ptr<CallLog> log)
      : RecordingDelegate(std::move(log), "app",
                          {kxsel::connectionState, kxsel::barcodeData_type, kxsel::bluetoothLEDeviceConnected,
                           kxsel::bluetoothLEDeviceDisconnected}) {}
  void bluetoothLEDeviceConnected(const std::shared_ptr<CBPeripheral>& p) override {
    record("bleConnected:" + p->name(), true);
  }
  void bluetoothLEDeviceDisconnected(const std::shared_ptr<CBPeripheral>& p) override {
    record("bleDisconnected:" + p->name(), true);
  }
};

// Waits (real time, as a safety net) until `pred` holds.
template <class Pred>
bool eventually(Pred pred) {
  // Meant for state that other threads change. It yields instead of running the main loop, so
  // events posted to the main queue do not arrive during the wait; those need runUntil or
  // drainMainQueue.
  const auto until = std::chrono::steady_clock::now() + testhome::waitLimit();
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs the main queue until what was posted to it so far has run.
void drainMainQueue() {
  // The main queue runs in order, so once this last entry has run, the earlier ones have too.
  bool done = false;
  foundation::MainQueue::post([&] { done = true; });
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return done; }));
}

// ---- End to end: a sleeve over Bluetooth Low Energy ----------------------------------------------------

TEST(KXDevicesBluetoothLE, ASleeveOpenedByNameDeliversABarcodeAndItsLostLinkIsReported) {
  devices::SleeveTestBench bench;  // the sleeve driver and the main-queue helpers
  auto radio = SimulatedRadio::create();
  // The sleeve and the stream share one simulated radio, which is how the search below can find
  // the sleeve.
  devices::SimulatedBleSleeve sleeve(radio, {.name = "Pellan BLE 0042"});
  auto stream = BTLEStream::create(radio);
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get(), nullptr, makeBTLELink(stream)));
  auto log = std::make_shared<CallLog>();
  auto delegate = std::make_shared<BleDelegate>(log);
  api->addDelegate(delegate);

  Error e;
  auto found = api->btleDiscoverSupportedDevices(0, true, &e);
  ASSERT_TRUE(found) << e.text;
  std::shared_ptr<CBPeripheral> peripheral;
  for (auto& p : *found)
    if (p->name() == "Pellan BLE 0042") peripheral = p;
  ASSERT_TRUE(peripheral);

  ASSERT_TRUE(api->btleConnectToDevice(peripheral, &e)) << e.text;
  // One write shows that the driver started the sleeve over this link once and did not repeat it.
  EXPECT_EQ(sleeve.powerOnWrites(), 1);
  EXPECT_EQ(bench.pellan->connstate(), 2);
  EXPECT_EQ(bench.pellan->connectionType(), 3);
  EXPECT_EQ(api->btleConnectedDevices(), (std::vector<std::shared_ptr<CBPeripheral>>{peripheral}));
  // The API's own state follows the driver's through the main queue, so the loop has to run before
  // it reads 2.
  ASSERT_TRUE(bench.runUntil([&] { return api->connstate() == 2; }));
  EXPECT_EQ(log->count("app:bleConnected:Pellan BLE 0042"), 1u);  // on the main thread, at once

  sleeve.sendBarcode("4006381333931");
  ASSERT_TRUE(bench.runUntil([&] {
    // The recorded line goes on after the barcode, so only its start is compared.
    for (const auto& l : log->lines())
      if (l.rfind("app:barcodeData:4006381333931:", 0) == 0) return true;
    return false;
  }));

  // The link is lost from the peripheral's side, without a btleDisconnect, so its end can be
  // announced only through the stream's report.
  sleeve.peripheral()->drop();
  ASSERT_TRUE(bench.runUntil([&] { return log->count("app:bleDisconnected:Pellan BLE 0042") == 1; }));
  ASSERT_TRUE(bench.runUntil([&] { return bench.pellan->connstate() != 2 && api->connstate() != 2; }));
  // An empty list, not none: the report took the one peripheral out of it.
  EXPECT_EQ(api->btleConnectedDevices(), std::vector<std::shared_ptr<CBPeripheral>>{});
  // Gives a doubled event the chance to arrive before the counts are compared.
  drainMainQueue();
  EXPECT_EQ(log->count("app:bleConnected:Pellan BLE 0042"), 1u);
  EXPECT_EQ(log->count("app:bleDisconnected:Pellan BLE 0042"), 1u);
  // Ends the driver and then waits for the background work, so that nothing still runs when the
  // bench is destroyed.
  bench.pellan->disconnect();
  GlobalQueue::waitIdle();
}

// ---- Routing by service, with recording drivers -------------------------------------------------------------

struct HandOffs {
  // Guards the calls, which a connect makes on the thread started by drive while the test reads
  // them on its own.
  std::mutex m;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard<std::mutex> lock(m);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    // Empties the list as it reads it, so each case sees its own calls and none of the previous
    // ones.
    return std::exchange(calls, {});
  }
};

// A sleeve driver that accepts each link and notes what it was handed. "both" in its record needs
// two streams that are not null.
class HandOffSleeve final : public KXSleeveDriver {
 public:
  explicit HandOffSleeve(HandOffs& h) : h_(h) {}
  void setConnectionType(int t) override { h_.add("sleeve.type:" + std::to_string(t)); }
  bool connectWithStreams(std::shared_ptr<accessory::InputStream> in, std::shared_ptr<accessory::OutputStream> out,
                          Error*, std::optional<uint64_t>) override {
    h_.add(std::string("sleeve.streams:") + (in && out ? "both" : "missing"));
    connected_ = true;
    return true;
  }
  // Connected once handed a link: the device API keeps a link only while its driver uses it.
  int connstate() override { return connected_ ? 2 : 0; }

 private:
  HandOffs& h_;
  // Set on the connecting thread and read by whichever thread asks for the state.
  std::atomic<bool> connected_{false};
};

// Refuses each link with an error of its own, so that a test can see that this error reaches the
// caller unchanged.
class HandOffPrinter final : public KXPrinterDriver {
 public:
  explicit HandOffPrinter(HandOffs& h) : h_(h) {}
  void setConnectionType(int t) override { h_.add("printer.type:" + std::to_string(t)); }
  bool connectWithStreams(std::shared_ptr<accessory::InputStream>, std::shared_ptr<accessory::OutputStream>,
                          Error* error, std::optional<uint64_t>) override {
    h_.add("printer.streams");
    return foundation::fail(error, Error("com.sabrel.errors", -11, "Printer did not answer"));
  }

 private:
  HandOffs& h_;
};

// Answers with a status number instead of a bool, as pinpad drivers do; the device API turns it
// into an Error.
class HandOffPinpad final : public KXPinpadDriver {
 public:
  explicit HandOffPinpad(HandOffs& h) : h_(h) {}
  void setConnectionType(int t) override { h_.add("pinpad.type:" + std::to_string(t)); }
  int connectWithStreams(std::shared_ptr<accessory::InputStream>, std::shared_ptr<accessory::OutputStream>,
                         std::optional<uint64_t>) override {
    h_.add("pinpad.streams");
    return status;
  }
  // 0 accepts the link and any other value refuses it. Tests set it between connects.
  int status = 0;

 private:
  HandOffs& h_;
};

// Sleeves and printers are made new at each request, while the pinpad is the caller's own object,
// so that a test can still change its status after the API has been created.
class HandOffFactory final : public KXDriverFactory {
 public:
  HandOffFactory(HandOffs& h, std::shared_ptr<KXBLEStreamDriver> ble, std::shared_ptr<HandOffPinpad> pinpad)
      : h_(h), ble_(std::move(ble)), pinpad_(std::move(pinpad)) {}
  std::shared_ptr<KXSleeveDriver> makeSleeve() override { return std::make_shared<HandOffSleeve>(h_); }
  std::shared_ptr<KXPrinterDriver> makePrinter(int) override { return std::make_shared<HandOffPrinter>(h_); }
  std::shared_ptr<KXPinpadDriver> makePinpad() override { return pinpad_; }
  std::shared_ptr<KXBLEStreamDriver> makeBLEStream() override { return ble_; }

 private:
  HandOffs& h_;
  std::shared_ptr<KXBLEStreamDriver> ble_;
  std::shared_ptr<HandOffPinpad> pinpad_;
};

// Joins the real stream and a simulated radio to recording drivers under a manual clock. The order
// of the members matters: the clock is in place before anything that may wait on it, handOffs
// comes before the drivers that refer to it, and the delegate's initializer uses both log and api.
class KXDevicesBluetoothLERouting : public ::testing::Test {
 protected:
  void TearDown() override {
    // Ends the link while the members are still alive, then lets the posted event and the
    // background work finish, so that neither reaches a destroyed fixture.
    api->btleDisconnect(nullptr);
    drainMainQueue();
    GlobalQueue::waitIdle();
  }
  // Runs `f` on a thread while moving the clock on, paced by the threads that wait on it.
  template <class F>
  auto drive(F f) {
    // A connect waits on the manual clock, which this thread has to move. Called directly, it
    // would wait for a clock that nobody advances.
    auto future = std::async(std::launch::async, f);
    while (future.wait_for(0ms) != std::future_status::ready) {
      // The radio and the central deliver what they had before the clock moves on.
      for (int round = 0; round < 3; ++round) {
        radio->waitIdle();
        stream->manager()->waitUntilIdle();
      }
      // The 500 ms wait before a hand-off takes ten of these steps, and a pinpad's further 200 ms
      // take four more.
      clock->advance(50ms);
      // Lets a thread that waits on the clock notice the new time before the next step. The 2 ms
      // limit keeps the loop going when nobody waits.
      if (clock->waitForWaiters(1, 2ms)) clock->waitUntilWaitersSawNow();
    }
    return future.get();
  }
  std::unique_ptr<SimulatedBleDevice> device(const char* name, const char* service,
                                             std::vector<const char*> more = {}) {
    auto d = std::make_unique<SimulatedBleDevice>(radio, SimulatedBleDevice::Options{.name = name, .service = service, .startOn = true});
    // Added after the main service, so the service argument stays first in the peripheral's own
    // order, which the routing cases depend on.
    for (const char* s : more) d->peripheral()->addService(Uuid::fromString(s), {});
    return d;
  }
  std::pair<bool, Error> connect(const SimulatedBleDevice& d) {
    auto p = api->btleGetKnownDeviceWithUUID(d.peripheral()->identifier());
    Error e;
    // A peripheral the stream does not know gives false with an unset error.
    if (!p) return {false, e};
    const bool ok = drive([&] { return api->btleConnectToDevice(p, &e); });
    // Runs the posted events, so callers can count them as soon as this returns.
    drainMainQueue();
    return {ok, e};
  }

  foundation::ScopedManualClock clock;
  std::shared_ptr<SimulatedRadio> radio = SimulatedRadio::create();
  std::shared_ptr<BTLEStream> stream = BTLEStream::create(radio);
  HandOffs handOffs;
  std::shared_ptr<HandOffPinpad> pinpad = std::make_shared<HandOffPinpad>(handOffs);
  std::shared_ptr<KXDevices> api =
      KXDevices::create(std::make_shared<HandOffFactory>(handOffs, makeBTLELink(stream), pinpad));
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<BleDelegate> delegate = [this] {
    auto d = std::make_shared<BleDelegate>(log);
    api->addDelegate(d);
    return d;
  }();
};

TEST_F(KXDevicesBluetoothLERouting, TheFirstOfThePeripheralsOwnServicesThatIsKnownPicksTheDriver) {
  struct Case {
    const char* name;
    const char* service;
    std::vector<const char*> more;
    std::vector<std::string> handOffs;
  };
  // In the first case the printer service is also present and stands earlier in the route table,
  // yet the sleeve is picked. In the last the sleeve service follows the raw one, and no driver
  // may be touched.
  const std::vector<Case> cases = {
      {"Sleeve first", kSleeveService, {kPrinterService}, {"sleeve.type:3", "sleeve.streams:both"}},
      {"Pinpad", kPinpadService, {}, {"pinpad.type:3", "pinpad.streams"}},
      {"Raw stream", kRawService, {kSleeveService}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = device(c.name, c.service, c.more);
    auto [ok, e] = connect(*d);
    EXPECT_TRUE(ok) << e.text;
    EXPECT_EQ(handOffs.take(), c.handOffs);
    EXPECT_EQ(log->count(std::string("app:bleConnected:") + c.name), 1u);  // once, though the stream reports too
    // The stream can be fetched on each route, also where a driver has been given it.
    EXPECT_TRUE(api->btleInputStream());
    api->btleDisconnect(nullptr);
    // The end comes from the disconnect, or from the link's own report on the radio's thread.
    const std::string ended = std::string("app:bleDisconnected:") + c.name;
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return log->count(ended) > 0; })) << "the link's end";
    // One event has been seen; a second one for the same end would arrive here and spoil the
    // count.
    drainMainQueue();
    EXPECT_EQ(log->count(ended), 1u);
  }
}

TEST_F(KXDevicesBluetoothLERouting, FailedHandOffsAndUnknownServicesDisconnect) {
  struct Case {
    const char* name;
    const char* service;
    std::vector<const char*> more;
    int pinpadStatus;
    int code;
    std::string text;
  };
  // Three ways to fail: the printer's own error is kept, the pinpad's status 9 comes out as
  // ppadError(9), and a peripheral whose one service is not in the route table is turned away
  // before any hand-off.
  const std::vector<Case> cases = {
      {"Printer first", kPrinterService, {kSleeveService}, 0, -11, "Printer did not answer"},
      {"Pinpad refuses", kPinpadService, {}, 9, ppadError(9).code, ppadError(9).text},
      {"Battery", "180F", {}, 0, -7, "Bluetooth device is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pinpad->status = c.pinpadStatus;
    auto d = device(c.name, c.service, c.more);
    auto [ok, e] = connect(*d);
    EXPECT_FALSE(ok);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.text, c.text);
    // None rather than empty, because a failed connect drops the list.
    EXPECT_FALSE(api->btleConnectedDevices());
    // The peripheral learns of the close on another thread, so this has to be waited for.
    EXPECT_TRUE(eventually([&] { return !d->peripheral()->connected(); }));
    handOffs.take();
    EXPECT_EQ(log->count(std::string("app:bleConnected:") + c.name), 0u);
  }
}

TEST_F(KXDevicesBluetoothLERouting, ConnectingTheLinkedPeripheralAgainTouchesNothing) {
  auto d = device("Sleeve", kSleeveService);
  ASSERT_TRUE(connect(*d).first);
  // Drops the first connect's hand-off, so that the check below sees the second one's calls alone.
  handOffs.take();
  ASSERT_TRUE(connect(*d).first);
  // The sleeve still reports state 2, so the second connect returns true before it reaches the
  // radio: one connect, no new hand-off and no second event.
  EXPECT_EQ(d->peripheral()->connects(), 1);
  EXPECT_TRUE(handOffs.take().empty());
  EXPECT_EQ(log->count("app:bleConnected:Sleeve"), 1u);
}

TEST_F(KXDevicesBluetoothLERouting, DisconnectWithoutALinkSendsNothingAndALostLinkIsReportedOnce) {
  // No link has been made yet, so there is no peripheral to name in an event.
  EXPECT_TRUE(api->btleDisconnect(nullptr));
  drainMainQueue();
  EXPECT_TRUE(log->lines().empty());

  auto d = device("Sleeve", kSleeveService);
  ASSERT_TRUE(connect(*d).first);
  d->peripheral()->drop();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return log->count("app:bleDisconnected:Sleeve") == 1; }));
  // Waits for late work on both queues, where a second report of the same loss would show up.
  GlobalQueue::waitIdle();
  drainMainQueue();
  EXPECT_EQ(log->count("app:bleDisconnected:Sleeve"), 1u);
}

TEST_F(KXDevicesBluetoothLERouting, TheRawStreamModeHandsTheStreamsToTheApplication) {
  auto d = device("Raw", kRawService);
  auto p = api->btleGetKnownDeviceWithUUID(d->peripheral()->identifier());
  ASSERT_TRUE(p);
  Error e;
  ASSERT_TRUE(drive([&] { return api->btleConnectToDeviceAndGetStreams(p, &e); })) << e.text;
  drainMainQueue();
  EXPECT_EQ(log->count("app:bleConnected:Raw"), 1u);
  auto out = api->btleOutputStream();
  auto in = api->btleInputStream();
  // No driver owns these streams here, so the application side has to open them itself before use.
  in->open();
  out->open();
  const Bytes hello = {'h', 'i'};
  EXPECT_EQ(out->write(hello.data(), hello.size()), 2);
  EXPECT_TRUE(eventually([&] { return d->received() == hello; }));
  ASSERT_TRUE(d->send({'o', 'k'}));
  ASSERT_TRUE(eventually([&] { return in->hasBytesAvailable(); }));
  uint8_t buf[8];
  // Asks for up to 8 bytes and gets the 2 that have arrived.
  EXPECT_EQ(in->read(buf, sizeof buf), 2);
  Error none;
  // An identifier that the radio has not seen gives null and the stream's own error, not the
  // general one.
  EXPECT_FALSE(api->btleGetKnownDeviceWithUUID(Uuid::random(), &none));
  EXPECT_EQ(none.code, -16);
}

TEST(KXDevicesBluetoothLEFacade, TheFacadeForwardsTheLinkCalls) {
  ApiFixture f;
  auto facade = OKTKXDevices::create(f.api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  Error e;
  EXPECT_FALSE(facade->btleDiscoverSupportedDevices(3, true, &e));
  EXPECT_EQ(e.code, -20);  // no radio behind the fake link
  EXPECT_TRUE(facade->btleDiscoverStop());
  // A null peripheral never counts as the linked one, and the fake link then refuses it, so the
  // call fails before the peripheral is used.
  EXPECT_FALSE(facade->btleConnectToDevice(nullptr, &e));
  EXPECT_TRUE(facade->btleDisconnect(nullptr));
  // Either no list or an empty one will do; there must be no peripheral in it.
  EXPECT_FALSE(facade->btleConnectedDevices() && !facade->btleConnectedDevices()->empty());
}

// The Bluetooth Low Energy stream's driver of the caller's (the factory's `makeBLEStream`),
// throwing a standard exception (whose text quotes card digits) or an int from its calls:
// each call that met it fails with the general error, logged by the call and the type only;
// what the connect had set ends (the stream's own link reports are passed on again); and the
// next call asks the driver again.
class ThrowingBLE final : public KXBLEStreamDriver {
 public:
  explicit ThrowingBLE(std::function<void()> raise) : raise_(std::move(raise)) {}
  // Raises while the switch is on, so one driver can serve for the failing calls and for the one
  // that works afterwards.
  void fault() const {
    if (throwing) raise_();
  }
  // The comma runs the fault first; the value after it is returned only when nothing was thrown.
  bool linkOpen() override { return fault(), false; }
  void close() override { fault(); }
  std::optional<std::vector<std::shared_ptr<bluetooth::Peripheral>>> discoverSupportedDevices(int, bool,
                                                                                             Error*) override {
    fault();
    // Empty but present, so with the switch off the search counts as a success.
    return std::vector<std::shared_ptr<bluetooth::Peripheral>>{};
  }
  std::shared_ptr<bluetooth::Peripheral> getKnownDevice(const Uuid&, Error*) override { return fault(), nullptr; }
  bool connectToDevice(const std::shared_ptr<bluetooth::Peripheral>&, Error*) override { return fault(), false; }
  std::atomic<bool> throwing{true};

 private:
  std::function<void()> raise_;
};

// Supplies the stream driver alone and leaves the other drivers to the base factory.
class BleDriverFactory final : public KXDriverFactory {
 public:
  explicit BleDriverFactory(std::shared_ptr<KXBLEStreamDriver> ble) : ble_(std::move(ble)) {}
  std::shared_ptr<KXBLEStreamDriver> makeBLEStream() override { return ble_; }

 private:
  std::shared_ptr<KXBLEStreamDriver> ble_;
};

TEST(KXDevicesBluetoothLEDoor, AStreamDriverThatThrowsCostsThatCallOnly) {
  struct Kind {
    const char* name;
    const char* type;
    // The exception's text is a card-like number, so that a log line which quoted it could be
    // recognised by its digits.
    std::function<void()> raise;
  } kinds[] = {{"a standard exception", "std::runtime_error", [] { throw std::runtime_error("4111111111111111"); }},
               {"an int", "int", [] { throw 42; }}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ::devices::LogCapture logLines;
    auto radio = SimulatedRadio::create();
    SimulatedBleDevice device(radio, SimulatedBleDevice::Options{.name = "Sleeve", .service = kSleeveService, .startOn = true});
    // The peripheral as the radio's central knows it, found through a stream of its own.
    const std::shared_ptr<CBPeripheral> peripheral =
        makeBTLELink(BTLEStream::create(radio))->getKnownDevice(device.peripheral()->identifier(), nullptr);
    // Found through a separate, working stream, since the driver under test throws when it is
    // asked for one.
    ASSERT_TRUE(peripheral);
    auto ble = std::make_shared<ThrowingBLE>(kind.raise);
    auto api = KXDevices::create(std::make_shared<BleDriverFactory>(ble));
    auto log = std::make_shared<CallLog>();
    auto app = std::make_shared<BleDelegate>(log);
    api->addDelegate(app);

    const struct {
      const char* call;  // the driver's call in the door's line
      std::function<bool(Error*)> failed;
    } calls[] = {
        {"connectToDevice", [&](Error* e) { return !api->btleConnectToDevice(peripheral, e); }},
        {"connectToDevice", [&](Error* e) { return !api->btleConnectToDeviceAndGetStreams(peripheral, e); }},
        {"discoverSupportedDevices", [&](Error* e) { return !api->btleDiscoverSupportedDevices(3, true, e); }},
        {"getKnownDevice",
         [&](Error* e) { return api->btleGetKnownDeviceWithUUID(device.peripheral()->identifier(), e) == nullptr; }},
    };
    for (const auto& c : calls) {
      SCOPED_TRACE(c.call);
      // Cleared for each call: connectToDevice is listed twice, and the first one's line would
      // otherwise satisfy the second check.
      logLines.clear();
      Error e;
      bool failed = false;
      EXPECT_NO_THROW(failed = c.failed(&e));
      EXPECT_TRUE(failed);
      EXPECT_EQ(e.code, kErrorGeneral);
      EXPECT_TRUE(logLines.has(std::string("KXDevices: ") + c.call + " failed by an exception (" + kind.type + ")"))
          << ::testing::PrintToString(logLines.lines());
      for (const auto& l : logLines.lines()) EXPECT_EQ(l.find("4111"), std::string::npos) << l;
    }
    // The driver's close throws as well, and the disconnect must still return normally.
    EXPECT_NO_THROW(api->btleDisconnect(nullptr));
    drainMainQueue();
    // The connects that met the throw ended: the stream's own report of a link reaches the
    // application again.
    api->btleDeviceConnected(peripheral);
    drainMainQueue();
    // The count of 1 is the report made just above. The failed connects announced nothing, and had
    // one of them left the stream's reports held back, it would be 0.
    EXPECT_EQ(log->count("app:bleConnected:Sleeve"), 1u) << ::testing::PrintToString(log->lines());
    // The next call asks the driver again.
    ble->throwing = false;
    Error e;
    EXPECT_TRUE(api->btleDiscoverSupportedDevices(3, true, &e)) << e.text;
  }
}

}  // namespace
}  // namespace kestra::testing
