#include "sdk/device/KXDeviceDrivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "sdk/device/HubDevices.h"
#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/hub/CarvikStream.h"
#include "testing/devices/base/AccessoryTestBench.h"
#include "testing/devices/base/EchoAccessory.h"
#include "testing/devices/base/LogCapture.h"
#include "testing/devices/base/RecordingDriver.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"

namespace kestra {
namespace {

using devices::RecordingDriver;

// A driver that takes accessories through a recording stand-in, and nothing else.
std::vector<std::string> askLog;  // guarded by the recording drivers' own locks, read once quiet

template <class Interface>
class TakerDriver final : public Interface {
 public:
  explicit TakerDriver(std::string label)
      : taker(std::make_shared<RecordingDriver>(std::move(label), RecordingDriver::claimNothing(), &askLog)) {}
  std::shared_ptr<AccessoryManagerDelegate> accessoryDriver() override { return taker; }
  std::shared_ptr<RecordingDriver> taker;
};

class TakerFactory final : public KXDriverFactory {
 public:
  explicit TakerFactory(EAManager& m) : manager(m) {}
  // Made in an order of their own, to show that the registration order does not follow it.
  std::shared_ptr<KXStreamDriver> makeHub() override { return hub; }
  std::shared_ptr<KXSerialAdapterDriver> makeSerialAdapter() override { return adapter; }
  std::shared_ptr<KXPinpadDriver> makePinpad() override { return pinpad; }
  std::shared_ptr<KXPrinterDriver> makePrinter(int i) override { return printers[size_t(i)]; }
  std::shared_ptr<KXSleeveDriver> makeSleeve() override { return sleeve; }
  std::shared_ptr<KXStreamDriver> makeBarcodeHID() override { return hid; }
  EAManager* accessoryManager() override { return &manager; }

  EAManager& manager;
  std::shared_ptr<TakerDriver<KXSleeveDriver>> sleeve = std::make_shared<TakerDriver<KXSleeveDriver>>("sleeve");
  std::shared_ptr<TakerDriver<KXPrinterDriver>> printers[2] = {
      std::make_shared<TakerDriver<KXPrinterDriver>>("printer0"),
      std::make_shared<TakerDriver<KXPrinterDriver>>("printer1")};
  std::shared_ptr<TakerDriver<KXPinpadDriver>> pinpad = std::make_shared<TakerDriver<KXPinpadDriver>>("pinpad");
  std::shared_ptr<TakerDriver<KXSerialAdapterDriver>> adapter =
      std::make_shared<TakerDriver<KXSerialAdapterDriver>>("adapter");
  std::shared_ptr<TakerDriver<KXStreamDriver>> hub = std::make_shared<TakerDriver<KXStreamDriver>>("hub");
  // A hub port device: the hub offers it its ports, the accessory manager never asks it.
  std::shared_ptr<TakerDriver<KXStreamDriver>> hid = std::make_shared<TakerDriver<KXStreamDriver>>("hid");
};

TEST(KXDriverFactory, RegistersTheAccessoryDriversOnceInTheFixedOrder) {
  devices::AccessoryTestBench bench;
  auto factory = std::make_shared<TakerFactory>(*bench.manager);
  // Creating one driver registers nothing.
  factory->makeSleeve();
  EXPECT_TRUE(bench.manager->delegates().empty());

  auto api = KXDevices::create(factory);
  const std::vector<std::shared_ptr<AccessoryManagerDelegate>> expected = {
      factory->sleeve->taker, factory->printers[0]->taker, factory->printers[1]->taker,
      factory->pinpad->taker, factory->adapter->taker,     factory->hub->taker};
  EXPECT_EQ(bench.manager->delegates(), expected);

  // Asked in that order about an attached accessory that none of them takes.
  askLog.clear();
  bench.attach<devices::EchoAccessory>(
      accessory::AccessoryIdentity{"Unknown", "Maker", "M1", "S1", "1.0", "1.0", {"com.example.none"}});
  bench.manager->tryConnect();
  ASSERT_TRUE(bench.pumpUntil([&] {
    auto lock = factory->hub->taker->lock();
    return !factory->hub->taker->asked.empty();
  }));
  ASSERT_TRUE(bench.pumpUntil([&] { return !bench.manager->searchInProgress(); }));
  // (The attach notice and `tryConnect` may make two searches: each asks in the same order.)
  const std::vector<std::string> order = {"sleeve", "printer0", "printer1", "pinpad", "adapter", "hub"};
  ASSERT_TRUE(askLog.size() == 6 || askLog.size() == 12) << askLog.size();
  for (size_t i = 0; i < askLog.size(); ++i) EXPECT_EQ(askLog[i], order[i % order.size()]) << i;
}

TEST(KXDriverFactory, DriversWithoutOverridesReportNoDevice) {
  KXDelegateSlot<KXDriverFactory> plain{"test"};
  plain.keep(std::make_shared<KXDriverFactory>());
  KXDriverSet set = KXDriverFactory::makeDrivers(plain);
  Error e;
  EXPECT_EQ(set.sleeve.forCaller()->connstate(), 0);
  EXPECT_FALSE(set.sleeve.forCaller()->isPresent());
  EXPECT_FALSE(set.sleeve.forCaller()->barcodeStartScan(&e));
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(e.text, "No device connected");
  EXPECT_EQ(set.sleeve.forCaller()->getBatteryInfo(nullptr), nullptr);
  e = {};
  EXPECT_EQ(set.printers[1].forCaller()->scanBarcode(1.0, nullptr, &e), std::nullopt);
  EXPECT_EQ(e.code, -20);
  EXPECT_EQ(set.pinpad.forCaller()->barStart(), KXPinpadDriver::kNotConnected);
  EXPECT_FALSE(set.adapter.forCaller()->connected());
  EXPECT_FALSE(set.adapter.forCaller()->serialConnect(nullptr));
  EXPECT_FALSE(set.hub.forCaller()->isPresent());
  EXPECT_FALSE(KXDriverFactory::makeBLEStream(plain)->linkOpen());
  uint8_t reply[8];
  EXPECT_EQ(set.printers[0].forCaller()->emsrCommand(reply, 0, reply, int(sizeof reply)), -7);
  EXPECT_EQ(set.sleeve.forCaller()->accessoryDriver(), nullptr);
}

// A printer that only beeps: everything else is the interface's "no device" body.
class BeepOnlyPrinter final : public KXPrinterDriver {
 public:
  int connstate() override { return 2; }
  bool beep(Error*) override {
    ++beeps;
    return true;
  }
  int beeps = 0;
};

class BeepOnlyFactory final : public KXDriverFactory {
 public:
  std::shared_ptr<KXPrinterDriver> makePrinter(int i) override {
    return i == 0 ? printer : KXDriverFactory::makePrinter(i);
  }
  std::shared_ptr<BeepOnlyPrinter> printer = std::make_shared<BeepOnlyPrinter>();
};

TEST(KXDriverFactory, ACallIsRoutedToAFakeThatOverridesOnlyThatCall) {
  auto factory = std::make_shared<BeepOnlyFactory>();
  auto api = KXDevices::create(factory);
  api->prnConnectionState(2);
  ASSERT_EQ(api->connstate(), 2);

  const int tone[] = {200, 20};
  Error e;
  EXPECT_TRUE(api->playSound(10, tone, 8, &e));
  EXPECT_EQ(factory->printer->beeps, 1);

  // A call the fake does not override is the default's: no device behind it, so it fails
  // and the device API passes the failure on unchanged.
  ASSERT_TRUE(api->setActiveDeviceType(DEVICE_TYPE_PRINTER, &e));
  e = {};
  int type = 0;
  EXPECT_FALSE(factory->printer->scanBarcode(1.0, &type, &e).has_value());
  EXPECT_EQ(e.code, -20);
}

// The serial adapter's driver reads the adapter's own firmware files, as the hub's does.
TEST(KXDriverFactory, TheSerialAdapterDriverReadsItsFirmwareFiles) {
  auto adapter = makeSerialAdapterDriver(CarvikStream::create());
  // A 640-byte image: model at 272, name at 288, version 2.5 at 306, CRC-16 at the end.
  Bytes file(640, 0x33);
  std::fill(file.begin() + 272, file.begin() + 306, 0);
  file[272] = 'R';
  const std::string name = "Carvik Adapter";
  std::copy(name.begin(), name.end(), file.begin() + 288);
  file[306] = 2;
  file[307] = 5;
  std::fill(file.begin() + 384, file.begin() + 512, 0xFF);
  const uint16_t crc = KXUNISDKGlobals::crc16ccit(file.data(), uint32_t(file.size() - 2), 0);
  file[638] = uint8_t(crc >> 8);
  file[639] = uint8_t(crc);

  Error e;
  const auto info = adapter->getFirmwareFileInformation(file, &e);
  ASSERT_TRUE(info) << e.text;
  EXPECT_EQ((*info)["deviceModel"], "R");
  EXPECT_EQ((*info)["deviceName"], "Carvik Adapter");
  EXPECT_EQ((*info)["firmwareRevision"], "2.5.0");
  EXPECT_EQ((*info)["firmwareRevisionNumber"], 205);
  // Another device's file is refused by the adapter, not as "no device".
  EXPECT_FALSE(adapter->getFirmwareFileInformation(Bytes(511, 0), &e));
  EXPECT_EQ(e.text, "Data is nil or invalid");
}

// A factory of the caller's that throws (a standard exception whose text quotes card digits,
// or an int) from the calls the device API makes into it: the device API is made all the
// same, each driver the factory did not make is the one without a device, the door's line
// names the factory's call and the exception's type only, and a later call (a connect's
// accessory search) asks the factory again.
class ThrowingFactory final : public KXDriverFactory {
 public:
  ThrowingFactory(testing::FakeDrivers& d, std::function<void()> raise) : d_(d), raise_(std::move(raise)) {}
  std::shared_ptr<KXSleeveDriver> makeSleeve() override { return raise_(), d_.sleeve; }
  std::shared_ptr<KXPrinterDriver> makePrinter(int i) override {
    if (i == 0) raise_();
    return d_.printer1;
  }
  std::shared_ptr<KXPinpadDriver> makePinpad() override { return d_.pinpad; }
  std::shared_ptr<KXBLEStreamDriver> makeBLEStream() override { return raise_(), d_.ble; }
  EAManager* accessoryManager() override { return raise_(), nullptr; }
  void tryConnect() override {
    ++tries;
    if (throwing) raise_();
  }
  std::atomic<int> tries{0};
  std::atomic<bool> throwing{true};

 private:
  testing::FakeDrivers& d_;
  std::function<void()> raise_;
};

TEST(KXDriverFactoryDoor, AFactoryThatThrowsCostsTheDriversItDidNotMake) {
  struct Kind {
    const char* name;
    const char* type;
    std::function<void()> raise;
  } kinds[] = {{"a standard exception", "std::runtime_error", [] { throw std::runtime_error("4111111111111111"); }},
               {"an int", "int", [] { throw 42; }}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ::devices::LogCapture log;
    testing::FakeDrivers drivers;
    auto factory = std::make_shared<ThrowingFactory>(drivers, kind.raise);
    std::shared_ptr<KXDevices> api;
    EXPECT_NO_THROW(api = KXDevices::create(factory));
    ASSERT_TRUE(api);
    for (const char* call : {"makeSleeve", "makePrinter", "makeBLEStream", "accessoryManager"})
      EXPECT_TRUE(log.has(std::string("KXDevices: ") + call + " failed by an exception (" + kind.type + ")"))
          << call << " " << ::testing::PrintToString(log.lines());
    // The sleeve it did not make is the one without a device, the pinpad it made is its own.
    drivers.sleeve->state = 2;
    api->connectionState(2);
    EXPECT_EQ(api->connstate(), 0);
    drivers.pinpad->state = 2;
    api->ppadConnectionState(2);
    EXPECT_EQ(api->connstate(), 2);
    EXPECT_FALSE(api->btleConnectedDevices() && !api->btleConnectedDevices()->empty());
    // A connect asks the factory's search again each time, whether it threw or not.
    EXPECT_NO_THROW(api->connect());
    factory->throwing = false;
    api->connect();
    EXPECT_EQ(factory->tries.load(), 2);
    for (const auto& l : log.lines()) EXPECT_EQ(l.find("4111"), std::string::npos) << l;
  }
}

// ---- A caller's drivers that throw ----------------------------------------------------------------
// The drivers a caller's factory makes are the caller's code: one that throws (a standard
// exception whose text quotes card digits, or an int) costs that driver's call alone. Nothing
// leaves the device API, the other drivers are still asked, the next call reaches the driver
// again, and the door's line names the driver, its call and the exception's type only.

// The one call of one driver that throws, and every call the caller's drivers were asked.
struct DriverCalls {
  std::mutex mutex;
  std::vector<std::string> asked;
  std::string armed;  // "driver.call"
  std::function<void()> raise;

  void hit(const std::string& what) {
    std::function<void()> now;
    {
      std::lock_guard lock(mutex);
      asked.push_back(what);
      if (what == armed) now = raise;
    }
    if (now) now();
  }
  void disarm() {
    std::lock_guard lock(mutex);
    armed.clear();
  }
  bool was(const std::string& what) {
    std::lock_guard lock(mutex);
    return std::find(asked.begin(), asked.end(), what) != asked.end();
  }
  void forget() {
    std::lock_guard lock(mutex);
    asked.clear();
  }
};

template <class Interface>
class CallerManaged : public Interface {
 public:
  CallerManaged(std::string name, DriverCalls& calls) : name_(std::move(name)), calls_(calls) {}
  void attach(std::weak_ptr<KXDevices>) override { hit("attach"); }
  void managedConnect() override {
    hit("managedConnect");
    state = 2;
  }
  int connstate() override { return hit("connstate"), state.load(); }
  void disconnect() override {
    hit("disconnect");
    state = 0;
  }
  std::string deviceName() override { return hit("deviceName"), name_; }
  std::atomic<int> state{0};

 protected:
  void hit(const char* call) { calls_.hit(name_ + "." + call); }

 private:
  std::string name_;
  DriverCalls& calls_;
};

class CallerSleeve final : public CallerManaged<KXSleeveDriver> {
 public:
  using CallerManaged::CallerManaged;
  bool barcodeStartScan(Error*) override { return hit("barcodeStartScan"), true; }
};

template <class Interface>
class CallerStream final : public Interface {
 public:
  CallerStream(std::string name, DriverCalls& calls) : name_(std::move(name)), calls_(calls) {}
  void attach(std::weak_ptr<KXDevices>) override { hit("attach"); }
  void connect() override {
    hit("connect");
    open = true;
  }
  bool connected() override { return hit("connected"), open.load(); }
  void disconnect() override {
    hit("disconnect");
    open = false;
  }
  std::atomic<bool> open{false};

 private:
  void hit(const char* call) { calls_.hit(name_ + "." + call); }
  std::string name_;
  DriverCalls& calls_;
};

class CallerFactory final : public KXDriverFactory {
 public:
  explicit CallerFactory(DriverCalls& calls) : calls_(calls) {}
  std::shared_ptr<KXSleeveDriver> makeSleeve() override { return sleeve; }
  std::shared_ptr<KXPrinterDriver> makePrinter(int i) override { return printers[size_t(i)]; }
  std::shared_ptr<KXPinpadDriver> makePinpad() override { return pinpad; }
  std::shared_ptr<KXSerialAdapterDriver> makeSerialAdapter() override { return adapter; }
  std::shared_ptr<KXStreamDriver> makeHub() override { return hub; }
  void tryConnect() override { calls_.hit("factory.tryConnect"); }

  DriverCalls& calls_;
  std::shared_ptr<CallerSleeve> sleeve = std::make_shared<CallerSleeve>("sleeve", calls_);
  std::shared_ptr<CallerManaged<KXPrinterDriver>> printers[2] = {
      std::make_shared<CallerManaged<KXPrinterDriver>>("printer 0", calls_),
      std::make_shared<CallerManaged<KXPrinterDriver>>("printer 1", calls_)};
  std::shared_ptr<CallerManaged<KXPinpadDriver>> pinpad =
      std::make_shared<CallerManaged<KXPinpadDriver>>("pinpad", calls_);
  std::shared_ptr<CallerStream<KXSerialAdapterDriver>> adapter =
      std::make_shared<CallerStream<KXSerialAdapterDriver>>("serial adapter", calls_);
  std::shared_ptr<CallerStream<KXStreamDriver>> hub = std::make_shared<CallerStream<KXStreamDriver>>("hub", calls_);
};

TEST(KXDriverDoor, ADriverThatThrowsCostsThatCallAlone) {
  struct World {
    DriverCalls calls;
    std::shared_ptr<CallerFactory> factory = std::make_shared<CallerFactory>(calls);
    std::shared_ptr<KXDevices> api;
  };
  struct Row {
    const char* armed;  // the driver's call that throws
    // Runs into it (making the device API when the row is about its making).
    std::function<void(World&)> reach;
    // What the other drivers and the device API did all the same.
    std::function<void(World&)> others;
    // The next call, with nothing armed: it reaches the driver again.
    std::function<void(World&)> next;
  };
  const Row rows[] = {
      {"sleeve.attach", [](World& w) { w.api = KXDevices::create(w.factory); },
       [](World& w) {
         for (const char* d : {"printer 0", "printer 1", "pinpad", "serial adapter", "hub"})
           EXPECT_TRUE(w.calls.was(std::string(d) + ".attach")) << d;
       },
       [](World& w) {
         w.api->connect();
         EXPECT_TRUE(w.calls.was("sleeve.managedConnect"));
       }},
      // The sleeve is the first asked to connect, the serial adapter the first stream driver.
      {"sleeve.managedConnect", [](World& w) { w.api->connect(); },
       [](World& w) {
         for (const char* d : {"printer 0.managedConnect", "printer 1.managedConnect", "pinpad.managedConnect",
                               "serial adapter.connect", "hub.connect", "factory.tryConnect"})
           EXPECT_TRUE(w.calls.was(d)) << d;
       },
       [](World& w) {
         w.api->connect();
         EXPECT_EQ(w.factory->sleeve->state.load(), 2);
       }},
      {"serial adapter.connect", [](World& w) { w.api->connect(); },
       [](World& w) {
         EXPECT_TRUE(w.calls.was("hub.connect"));
         EXPECT_TRUE(w.calls.was("factory.tryConnect"));
       },
       [](World& w) {
         w.api->connect();
         EXPECT_TRUE(w.factory->adapter->open.load());
       }},
      // A state report merges the states the other drivers answer.
      {"sleeve.connstate",
       [](World& w) {
         w.factory->printers[0]->state = 2;
         w.api->prnConnectionState(2);
       },
       [](World& w) { EXPECT_EQ(w.api->connstate(), 2); },
       [](World& w) {
         w.factory->sleeve->state = 2;
         w.api->connectionState(2);
         EXPECT_TRUE(w.calls.was("sleeve.connstate"));
       }},
      // The hub is the first to go; the drivers after it go all the same.
      {"hub.disconnect",
       [](World& w) {
         w.api->connect();
         w.api->disconnect();
       },
       [](World& w) {
         EXPECT_EQ(w.factory->sleeve->state.load(), 0);
         EXPECT_FALSE(w.factory->adapter->open.load());
       },
       [](World& w) {
         w.api->disconnect();
         EXPECT_FALSE(w.factory->hub->open.load());
       }},
      // A listing of the connected devices goes on past a driver that cannot say its name,
      // and says the list is not whole.
      {"sleeve.deviceName",
       [](World& w) {
         w.factory->sleeve->state = 2;
         w.factory->printers[0]->state = 2;
         w.api->connectionState(2);
         Error e;
         const auto listed = w.api->getConnectedDevicesInfo(&e);
         ASSERT_EQ(listed.size(), 1u);
         EXPECT_EQ(listed[0]->name, "printer 0");
         EXPECT_EQ(e.code, kErrorGeneral);
         EXPECT_EQ(w.api->getConnectedDeviceInfo(DEVICE_TYPE_SLEEVE, 0, &e), nullptr);
       },
       [](World& w) { EXPECT_EQ(w.api->deviceName(), std::nullopt); },
       [](World& w) {
         Error e;
         EXPECT_EQ(w.api->getConnectedDevicesInfo(&e).size(), 2u) << e.text;
         EXPECT_EQ(w.api->deviceName(), "sleeve");
       }},
      {"sleeve.barcodeStartScan",
       [](World& w) {
         w.factory->sleeve->state = 2;
         w.api->connectionState(2);
         Error e;
         bool answer = true;
         EXPECT_NO_THROW(answer = w.api->barcodeStartScan(&e));
         EXPECT_FALSE(answer);
         EXPECT_EQ(e.code, kErrorGeneral);
         EXPECT_EQ(e.text, kTextGeneral);
       },
       [](World&) {},
       [](World& w) {
         Error e;
         EXPECT_TRUE(w.api->barcodeStartScan(&e)) << e.text;
       }},
  };
  const struct {
    const char* type;
    std::function<void()> raise;
  } kinds[] = {{"std::runtime_error", [] { throw std::runtime_error("card 4111111111111111"); }},
               {"int", [] { throw 42; }}};
  for (const auto& row : rows)
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(row.armed) + ", " + kind.type);
      ::devices::LogCapture log;
      World w;
      const std::string armed = row.armed;
      const std::string driver = armed.substr(0, armed.find('.'));
      const std::string call = armed.substr(armed.find('.') + 1);
      if (call != "attach") w.api = KXDevices::create(w.factory);
      w.calls.forget();
      {
        std::lock_guard lock(w.calls.mutex);
        w.calls.armed = armed;
        w.calls.raise = kind.raise;
      }
      EXPECT_NO_THROW(row.reach(w));
      ASSERT_TRUE(w.api);
      EXPECT_TRUE(w.calls.was(armed));
      row.others(w);
      EXPECT_TRUE(log.has(driver + ": " + call + " failed by an exception (" + kind.type + ")"))
          << ::testing::PrintToString(log.lines());
      for (const auto& l : log.lines()) EXPECT_EQ(l.find("4111"), std::string::npos) << l;
      w.calls.disarm();
      w.calls.forget();
      row.next(w);
    }
}

}  // namespace
}  // namespace kestra
