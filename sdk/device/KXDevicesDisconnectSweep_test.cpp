// A disconnect stands in every driver the device API registers: listed from the device API's
// own registry (`registeredDrivers`), so a new driver is swept without a new test (and fails
// here until a simulated device for it is named below).
//
// For each driver its simulated device is attached and one clean connection is recorded:
// every line the SDK's log hook receives from the connect until everything has settled, and
// the thread each came from. Then the connection is made again and again, and the device
// API's `disconnect()` (on the main thread) comes:
//  - held at each of those lines that a thread other than the main one logs: the hook keeps
//    that thread there until the disconnect has returned (a line of the main thread cannot
//    be overtaken by a disconnect, which runs there too; a line the main thread itself waits
//    for, as a lock or a device reply, goes on after a bound and is reported);
//  - 300 times at a random line, without holding (the disconnect races the set-up), with the
//    connect coming from the main thread or another one, and the disconnect asked on the
//    main thread or from another thread (the device API moves it to the main queue).
// Each time, once the disconnect has returned, the driver and the device API are at 0 and
// stay there once all that was under way has settled, and the application hears no
// "connecting" or "connected" after it. Each driver's sweep runs in parts (see `sweep`).
//
// The same for every road over which a link call hands a driver a stream pair, listed from
// the device API's own table of link roads (`KXDevices::linkRoads`): a road without a
// simulated world here fails until one is named below (`links`).
//
// And for every registered driver, a connect right after the disconnect (in its turn of the
// main queue, or from the application's connectionState:0) connects again (`reconnectSweep`).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/PellanSleeve.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/device/BTLELink.h"
#include "sdk/transport/BTLEStream.h"
#include "sdk/transport/GlobalQueue.h"
#include "testing/devices/base/SimulatedBleFrameDevice.h"
#include "testing/devices/hub/SimulatedHub.h"
#include "testing/devices/pinpad/PinpadTestBench.h"
#include "testing/devices/pinpad/SimulatedPinpad.h"
#include "testing/devices/printer/PrinterModel.h"
#include "testing/devices/printer/SimulatedPrinter.h"
#include "testing/devices/sleeve/SimulatedBleSleeve.h"
#include "testing/devices/sleeve/SimulatedSleeve.h"
#include "testing/devices/sleeve/SleeveTestBench.h"
#include "testing/sdk/device/KXDevicesAdapterBench.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"

namespace kestra::testing {
namespace {

// The SDK's log hook, counting lines from `arm`: the line at `holdAt` (from a thread other
// than the main one) waits there until `release`; at `disconnectAt` a disconnect is posted
// to the main queue.
class StepHook {
 public:
  struct Line {
    std::string text;
    bool main;
  };
  StepHook() {
    KXUNISDKGlobals::setLogHandler([this](const std::string& line) { onLine(line); });
  }
  ~StepHook() {
    release();
    KXUNISDKGlobals::setLogHandler({});
  }
  void arm(std::optional<size_t> holdAt, std::optional<size_t> disconnectAt, std::function<void()> disconnect) {
    std::lock_guard lock(mutex_);
    lines_.clear();
    holdAt_ = holdAt;
    disconnectAt_ = disconnectAt;
    disconnect_ = std::move(disconnect);
    held_ = released_ = disconnecting_ = false;
  }
  // The disconnect begins (on the main thread).
  void disconnecting() {
    std::lock_guard lock(mutex_);
    disconnecting_ = true;
    changed_.notify_all();
  }
  // The held lines the main thread waited for (see `onLine`), for the record.
  std::vector<std::string> waitedFor() const {
    std::lock_guard lock(mutex_);
    return waitedFor_;
  }
  bool held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void onLine(const std::string& text) {
    const bool main = foundation::MainQueue::isMainThread();
    std::unique_lock lock(mutex_);
    const size_t index = lines_.size();
    lines_.push_back({text, main});
    if (disconnectAt_ == index && disconnect_) foundation::MainQueue::post(disconnect_);
    if (holdAt_ != index || main) return;
    held_ = true;
    // The line is let go once the disconnect returned. While the main thread waits for this
    // thread (a lock the line is logged under, a device command whose reply this thread
    // delivers) the disconnect can neither begin nor return first: the line then goes on
    // after a bound, the main thread's longest allowed stall once the disconnect began, and
    // the disconnect comes during the step rather than before it. Such lines are recorded.
    if (!changed_.wait_for(lock, kMainBusy, [&] { return released_ || disconnecting_; })) {
      waitedFor_.push_back("(before the disconnect began) " + text);
      return;
    }
    if (!changed_.wait_for(lock, kLongestStall, [&] { return released_; })) waitedFor_.push_back(text);
  }

  static constexpr auto kMainBusy = std::chrono::seconds(2);
  static constexpr auto kLongestStall = std::chrono::milliseconds(100);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  std::optional<size_t> holdAt_, disconnectAt_;
  std::function<void()> disconnect_;
  bool held_ = false, released_ = false, disconnecting_ = false;
  std::vector<std::string> waitedFor_;
};

// A link call made on a thread of its own, as an application makes it: the call blocks until
// the device is set up.
class LinkCall {
 public:
  ~LinkCall() { join(); }
  // Starts `call` and returns once `begun` holds (what the connection must stand against is
  // settled before that: a disconnect from here on must stand) or the call ended. Waited for
  // without running the main queue, so that no disconnect of the sweep's runs before; looked
  // at each millisecond, so that the set-up's own pauses (a radio's, in real time, seconds
  // at some steps) pass without a core spinning through them.
  void start(std::function<void()> call, const std::function<bool()>& begun) {
    join();
    running_ = true;
    thread_ = std::thread([this, call = std::move(call)] {
      call();
      running_ = false;
      foundation::RunLoop::main().wakeUp();
    });
    while (running_ && !begun()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool running() const { return running_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// One driver's world: the device API over the production drivers, a simulated device of the
// driver's kind attached, and what tells that everything has settled.
class World {
 public:
  virtual ~World() = default;
  virtual KXDevices& api() = 0;
  // The caller's connect, on the main thread or another one.
  virtual void connect(bool elsewhere) {
    if (elsewhere)
      std::thread([&] { api().connect(); }).join();
    else
      api().connect();
  }
  [[nodiscard]] virtual bool pump(const std::function<bool()>& condition) = 0;
  // No simulated device is busy and no work of the SDK's is left on the global queue.
  virtual bool quiet() = 0;
  // Brings up what the connection rides on and the disconnect ended too (a link's carrier),
  // before the connection's steps are counted.
  virtual void prepare() {}
};

// The sleeve, the printers, the pinpad, the hub and its readers: one accessory folder.
class AccessoryWorld final : public World {
 public:
  AccessoryWorld() {
    api_ = KXDevices::create(makePellanDriverFactory(Pellan::create(*pinpad.bench.manager),
                                                     pinpad.bench.manager.get(), pinpad.pad));
  }
  ~AccessoryWorld() override {
    api_->disconnect();
    (void)pump([&] { return quiet(); });
    if (sleeve) sleeve->detach();
    api_.reset();
  }
  KXDevices& api() override { return *api_; }
  bool pump(const std::function<bool()>& condition) override { return pinpad.runUntil(condition); }
  bool quiet() override {
    if (GlobalQueue::running() != 0) return false;
    if (sleeve && sleeve->busy()) return false;
    for (auto* d : devices)
      if (d->busy()) return false;
    return true;
  }
  template <class Device, class... Args>
  Device& attach(accessory::AccessoryIdentity identity, Args&&... args) {
    auto& d = pinpad.bench.attach<Device>(std::move(identity), std::forward<Args>(args)...);
    devices.push_back(&d);
    return d;
  }

  devices::PinpadTestBench pinpad;
  std::unique_ptr<devices::SimulatedSleeve> sleeve;
  std::vector<devices::SimulatedAccessory*> devices;

 private:
  std::shared_ptr<KXDevices> api_;
};

// The serial adapter, on a pseudo-terminal.
class AdapterWorld final : public World {
 public:
  KXDevices& api() override { return *bench.api; }
  bool pump(const std::function<bool()>& condition) override { return bench.pump(condition); }
  bool quiet() override {
    const auto adapter = bench.adapter();
    return GlobalQueue::running() == 0 &&
           (!adapter || (adapter->framesSent() == bench.sim.framesHandled() &&
                         bench.sim.framesSent() == adapter->framesReceived()));
  }
  AdapterBench bench;
};

// A device over a Bluetooth Low Energy link: a simulated peripheral on a simulated radio, the
// real stream. The link call blocks until the device is set up, so it is made on a thread of
// its own, as an application makes it.
class BleWorld final : public World {
 public:
  using MakeDevice =
      std::function<std::unique_ptr<devices::SimulatedBleDevice>(std::shared_ptr<bluetooth::SimulatedRadio>)>;
  // `withPinpad`: the device API gets the production pinpad driver.
  BleWorld(const MakeDevice& makeDevice, bool withPinpad) : device(makeDevice(radio)) {
    api_ = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get(),
                                                     withPinpad ? PPad::create(*bench.manager) : nullptr,
                                                     makeBTLELink(stream)));
    Error e;
    const auto found = api_->btleDiscoverSupportedDevices(3, true, &e);  // every family
    EXPECT_TRUE(found) << e.text;
    if (found)
      for (const auto& p : *found)
        if (p->name() == device->peripheral()->name()) peripheral = p;
    EXPECT_TRUE(peripheral);
  }
  ~BleWorld() override {
    api_->disconnect();
    (void)pump([&] { return quiet(); });
    link_.join();
    api_.reset();
  }
  KXDevices& api() override { return *api_; }
  void connect(bool /*elsewhere*/) override {
    const int before = device->peripheral()->connects();
    // The call has begun once it asks the radio for the link.
    link_.start([this] {
      Error e;
      api_->btleConnectToDevice(peripheral, &e);
    }, [&] { return device->peripheral()->connects() != before; });
  }
  bool pump(const std::function<bool()>& condition) override { return bench.runUntil(condition); }
  bool quiet() override { return !link_.running() && GlobalQueue::running() == 0; }

  devices::SleeveTestBench bench;
  std::shared_ptr<bluetooth::SimulatedRadio> radio = bluetooth::SimulatedRadio::create();
  std::unique_ptr<devices::SimulatedBleDevice> device;
  std::shared_ptr<BTLEStream> stream = BTLEStream::create(radio);
  std::shared_ptr<CBPeripheral> peripheral;

 private:
  std::shared_ptr<KXDevices> api_;
  LinkCall link_;
};

// A receipt printer's frames, answered by its model (behind a radio or a Bluetooth link).
struct PrinterFrames {
  std::shared_ptr<devices::PrinterModel> model =
      std::make_shared<devices::PrinterModel>(devices::PrinterPersona::receipt());
  devices::FrameParser parser() const { return model->parser(); }
  devices::FrameCommandDevice::Handler answer() const {
    return [m = model](const devices::HostFrame& f) { return m->handle(f); };
  }
};

// A pinpad's frames, answered by its model as the accessory simulator answers them.
struct PinpadFrames {
  struct State {
    std::mutex mutex;
    devices::PinpadModel model{devices::PinpadPersona::skyrik5000g()};
    std::atomic<int> badChecks{0};
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  static devices::FrameParser parser() { return devices::SimulatedPinpad::parseHostFrame; }
  devices::FrameCommandDevice::Handler answer() const {
    return [s = state](const devices::HostFrame& f) {
      return devices::answerHostFrame(s->model, s->mutex, f, s->badChecks);
    };
  }
};

// A framed device of `Frames` behind the radio, announcing `service`.
template <class Frames>
BleWorld::MakeDevice bleFrameDevice(const char* name, const char* service) {
  return [name, service](
             std::shared_ptr<bluetooth::SimulatedRadio> radio) -> std::unique_ptr<devices::SimulatedBleDevice> {
    const Frames frames;
    return std::make_unique<devices::SimulatedBleFrameDevice>(
        std::move(radio), devices::SimulatedBleDevice::Options{.name = name, .service = service}, frames.parser(),
        frames.answer());
  };
}

// A framed device of `Frames` at the far end of the serial adapter's classic Bluetooth link.
// The adapter is a driver of the device API too, so the caller's disconnect ends the link
// with it: each connection brings the adapter back first (`prepare`), then makes the link
// call on a thread of its own.
class AdapterLinkWorld final : public World {
 public:
  static constexpr const char* kAddress = "00A0B1C2D3E4";
  // `kind`: what the device API remembers of the address ("printer", "pinpad").
  template <class Frames>
  AdapterLinkWorld(const Frames& frames, const std::string& kind) {
    auto device = std::make_shared<devices::FrameCommandDevice>(frames.parser());
    device->onOther(frames.answer());
    bench.sim.setRemoteDevice([device](const Bytes& written) {
      Bytes out;
      for (const auto& o : device->feed(0, written.data(), written.size()))
        out.insert(out.end(), o.bytes.begin(), o.bytes.end());
      return out;
    });
    EXPECT_TRUE(foundation::UserDefaults::standard().setObject("__SDK__bluetoothDevices", nlohmann::json{{kAddress, kind}}).inForce());
    EXPECT_TRUE(bench.sim.ok());
  }
  ~AdapterLinkWorld() override {
    bench.api->disconnect();
    (void)pump([&] { return quiet(); });
    link_.join();
  }
  KXDevices& api() override { return *bench.api; }
  void prepare() override {
    link_.join();
    if (bench.listed()) return;
    EXPECT_TRUE(pump([&] { return bench.registry->connectedAccessories().size() == 1; }));
    bench.api->connect();
    EXPECT_TRUE(pump([&] { return bench.listed() && quiet(); })) << "the adapter never came back";
  }
  void connect(bool /*elsewhere*/) override {
    const size_t before = bench.sim.bluetoothCommands().size();
    // The call has begun once it asks the adapter for the link (its tickets are taken before).
    link_.start([this] {
      Error e;
      bench.api->btConnectSupportedDevice(kAddress, "0000", &e);
    }, [&] { return bench.sim.bluetoothCommands().size() != before; });
  }
  bool pump(const std::function<bool()>& condition) override { return bench.pump(condition); }
  // Nothing in flight between the adapter and the host while the adapter is up. A frame that
  // the disconnect cut off in flight is not lost: the adapter still answers a command that
  // reached it, and its answer waits in the terminal until the port opens again, where the
  // next session reads it at once (a stray reply, dropped). So while the adapter is down the
  // counts may differ; once it is back they meet again.
  bool quiet() override {
    const auto adapter = bench.adapter();
    return !link_.running() && GlobalQueue::running() == 0 &&
           (!adapter || !bench.listed() ||
            (adapter->framesSent() == bench.sim.framesHandled() &&
             bench.sim.framesSent() == adapter->framesReceived()));
  }

  AdapterBench bench;

 private:
  LinkCall link_;
};

// A receipt printer on the network: the link call on a thread of its own.
class TcpPrinterWorld final : public World {
 public:
  TcpPrinterWorld() {
    EXPECT_TRUE(net.start());
    api_ = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  }
  ~TcpPrinterWorld() override {
    api_->disconnect();
    (void)pump([&] { return quiet(); });
    link_.join();
    api_.reset();
  }
  KXDevices& api() override { return *api_; }
  void connect(bool /*elsewhere*/) override {
    const int before = net.connectionsAccepted();
    // The call has begun once the printer took its connection (its ticket is taken before).
    link_.start([this] {
      api_->tcpConnectSupportedDevice(devices::StreamPairPeer::host() + ":" + std::to_string(net.port()));
    }, [&] { return net.connectionsAccepted() != before; });
  }
  bool pump(const std::function<bool()>& condition) override { return bench.runUntil(condition); }
  bool quiet() override { return !link_.running() && GlobalQueue::running() == 0; }

  devices::NetworkPrinter net;
  devices::SleeveTestBench bench;

 private:
  std::shared_ptr<KXDevices> api_;
  LinkCall link_;
};

std::unique_ptr<World> hubWith(const std::string& port) {
  auto w = std::make_unique<AccessoryWorld>();
  auto& hub = w->attach<devices::SimulatedHub>(devices::SimulatedHub::identity(), 4);
  if (!port.empty()) hub.plugIn(2, port);
  return w;
}

std::unique_ptr<World> printers(int count) {
  auto w = std::make_unique<AccessoryWorld>();
  const auto persona = devices::PrinterPersona::receipt();
  for (int i = 0; i < count; ++i) {
    // Named apart: the accessory manager takes one accessory of a name.
    auto identity = devices::SimulatedPrinter::identityFor(persona);
    if (i > 0) identity.name += " " + std::to_string(i + 1);
    w->attach<devices::SimulatedPrinter>(identity, persona);
  }
  return w;
}

// A simulated device for every driver the device API registers, by the registry's names.
const std::map<std::string, std::function<std::unique_ptr<World>()>>& deviceFor() {
  static const std::map<std::string, std::function<std::unique_ptr<World>()>> table = {
      {"sleeve",
       [] {
         auto w = std::make_unique<AccessoryWorld>();
         devices::SimulatedSleeve::Options o;
         o.folder = w->pinpad.bench.folder;
         w->sleeve = std::make_unique<devices::SimulatedSleeve>(o);
         w->sleeve->attach();
         return w;
       }},
      {"printer 0", [] { return printers(1); }},
      {"printer 1", [] { return printers(2); }},
      {"pinpad",
       [] {
         auto w = std::make_unique<AccessoryWorld>();
         w->pinpad.device = &w->attach<devices::SimulatedPinpad>(
             devices::SimulatedPinpad::identityFor("SKYRIK5000G"), devices::PinpadPersona::skyrik5000g());
         return w;
       }},
      {"HID barcode", [] { return hubWith("Barcode Scanner|USB|hid.barcode"); }},
      {"HID keyboard", [] { return hubWith("Keyboard|USB|hid.keyboard"); }},
      {"USB magnetic reader", [] { return hubWith("MSR|USB|com.magtek.msr"); }},
      {"serial adapter",
       [] {
         auto w = std::make_unique<AdapterWorld>();
         EXPECT_TRUE(w->bench.sim.ok());
         EXPECT_TRUE(w->bench.pump([&] { return w->bench.registry->connectedAccessories().size() == 1; }));
         return w;
       }},
      {"hub", [] { return hubWith(""); }},
  };
  return table;
}

class Recorder final : public devices::RecordingDelegate<KXDeviceDelegate> {
 public:
  explicit Recorder(std::shared_ptr<devices::CallRecorder> log)
      : devices::RecordingDelegate<KXDeviceDelegate>(std::move(log), "app:") {
    declare({kxsel::connectionState});
  }
  void connectionState(int state) override {
    record("connectionState:" + std::to_string(state), false);
    // The application's own answer to a disconnect, once.
    if (state == 0 && onDisconnected) std::exchange(onDisconnected, nullptr)();
  }
  std::function<void()> onDisconnected;  // main thread only
};

// One driver swept.
class Sweep {
 public:
  Sweep(World& world, KXDriverBase& driver) : w_(world), driver_(driver) { w_.api().addDelegate(app_); }

  // Everything under way has ended: the SDK's work, the simulated devices, and what was
  // posted to the main queue meanwhile (twice: what that posted in turn, too).
  void settle() {
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(w_.pump([&] { return w_.quiet(); })) << "never settled";
      bool drained = false;
      foundation::MainQueue::post([&] { drained = true; });
      ASSERT_TRUE(w_.pump([&] { return drained; }));
    }
  }

  // A clean connection: its lines, once the driver is connected and all has settled.
  std::vector<StepHook::Line> record() {
    w_.prepare();
    hook_.arm(std::nullopt, std::nullopt, {});
    w_.connect(false);
    EXPECT_TRUE(w_.pump([&] { return driver_.connstate() == 2 && w_.api().connstate() == 2; }))
        << "never connected";
    settle();
    auto lines = hook_.lines();
    w_.api().disconnect();
    settle();
    return lines;
  }

  // A connect right after the disconnect: in the same turn of the main queue, or from the
  // application's connectionState:0 that the disconnect brings. The driver and the device API
  // connect again, and the application hears it.
  void reconnect(bool fromCallback) {
    const auto connected = [&] { return driver_.connstate() == 2 && w_.api().connstate() == 2; };
    ASSERT_TRUE(w_.pump([&] { return connected() && w_.quiet(); }))
        << "not connected before the cycle: the driver at " << driver_.connstate() << ", the device API at "
        << w_.api().connstate();
    const size_t mark = log_->lines().size();
    if (fromCallback) {
      app_->onDisconnected = [this] { w_.api().connect(); };
      w_.api().disconnect();
      ASSERT_TRUE(w_.pump([&] { return !app_->onDisconnected; })) << "the disconnect's connectionState:0 never came";
    } else {
      w_.api().disconnect();
      w_.api().connect();
    }
    ASSERT_TRUE(w_.pump(connected)) << "never connected again: the driver at " << driver_.connstate()
                                    << ", the device API at " << w_.api().connstate();
    const auto lines = log_->lines();
    EXPECT_NE(std::find(lines.begin() + long(mark), lines.end(), "app:connectionState:2"), lines.end());
  }

  // The set-up's last lines so far, for a failure's message.
  std::string lastLines() const {
    const auto lines = hook_.lines();
    std::string out;
    for (size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
      out += "\n  " + std::to_string(i) + (lines[i].main ? " (main) " : " ") + lines[i].text;
    return out;
  }

  // One cycle. `holdAt`: the line held until the disconnect returned; `disconnectAt`: the
  // line at which a disconnect is posted (the race); neither: the disconnect comes at once.
  std::vector<std::string> waitedFor() const { return hook_.waitedFor(); }

  void cycle(std::optional<size_t> holdAt, std::optional<size_t> disconnectAt, bool connectElsewhere,
             bool disconnectElsewhere) {
    bool disconnected = false;
    size_t mark = 0;
    auto disconnect = [&] {
      hook_.disconnecting();
      w_.api().disconnect();
      // Returned: from here on nothing may raise the state.
      disconnected = true;
      mark = log_->lines().size();
      EXPECT_EQ(driver_.connstate(), 0);
      EXPECT_EQ(w_.api().connstate(), 0);
    };
    w_.prepare();
    hook_.arm(holdAt, disconnectAt, disconnectAt ? std::function<void()>(disconnect) : std::function<void()>());
    w_.connect(connectElsewhere);
    if (holdAt) {
      // The line may never come (the set-up took another road this time): the connection
      // settles, and the disconnect comes then.
      ASSERT_TRUE(w_.pump([&] { return hook_.held() || (w_.quiet() && driver_.connstate() == 2); }))
          << "the line never came, and the driver is at " << driver_.connstate() << (w_.quiet() ? "" : ", busy")
          << "; the set-up's last lines:" << lastLines();
    } else if (disconnectAt) {
      ASSERT_TRUE(w_.pump([&] { return disconnected || (w_.quiet() && driver_.connstate() == 2); }))
          << "the line never came, and the driver is at " << driver_.connstate() << (w_.quiet() ? "" : ", busy")
          << "; the set-up logged " << hook_.lines().size() << " lines, the last:" << lastLines();
    }
    if (!disconnected) {
      if (disconnectElsewhere) {
        // Asked from another thread: the device API runs it on the main queue.
        std::thread([&] { w_.api().disconnect(); }).join();
        bool ran = false;
        foundation::MainQueue::post([&] {
          ran = true;
          disconnected = true;
          mark = log_->lines().size();
          EXPECT_EQ(driver_.connstate(), 0);
          EXPECT_EQ(w_.api().connstate(), 0);
        });
        ASSERT_TRUE(w_.pump([&] { return ran; }));
      } else {
        disconnect();
      }
    }
    // No more disconnects from the hook, and the held line goes on.
    hook_.arm(std::nullopt, std::nullopt, {});
    hook_.release();
    settle();
    EXPECT_EQ(driver_.connstate(), 0);
    EXPECT_EQ(w_.api().connstate(), 0);
    // Nor does a list of what is connected name anything the disconnect ended.
    EXPECT_EQ(w_.api().tcpConnectedDevices(), std::vector<std::string>{});
    const auto lines = log_->lines();
    for (size_t i = mark; i < lines.size(); ++i) {
      EXPECT_NE(lines[i], "app:connectionState:2");
      EXPECT_NE(lines[i], "app:connectionState:1");
    }
    // A second disconnect leaves everything at 0 too.
    w_.api().disconnect();
    EXPECT_EQ(w_.api().connstate(), 0);
  }

 private:
  World& w_;
  KXDriverBase& driver_;
  StepHook hook_;
  std::shared_ptr<devices::CallRecorder> log_ = std::make_shared<devices::CallRecorder>();
  std::shared_ptr<Recorder> app_ = std::make_shared<Recorder>(log_);
};

// A driver's sweep comes in parts, each a test of its own that stays well within its time
// limit on a loaded machine (a printer's set-up takes most of a second of the device's own
// pauses; a part of 40 of its steps took a minute on two quiet cores): the held steps in six
// parts of 20, then the 300 random cycles in ten of 30.
struct Plan {
  size_t stepPart;
  size_t stepParts;
  int randomCycles;
  size_t randomPart;
  // Each line held once: where the set-up logs a line again (the same code at its next
  // command), that step is not held again.
  bool distinct = false;
  constexpr size_t parts() const { return stepParts + size_t(randomCycles) / randomPart; }
};
constexpr Plan kDriverPlan{20, 6, 300, 30};
// A link's set-up waits for the radio and the hand-off (most of a second a cycle): its ~90
// held steps in parts of 15, and 60 random cycles in parts of 10 (the driver behind it has
// its 300 on its own road).
constexpr Plan kLinkPlan{15, 6, 60, 10};
// The other link roads, where CI's time is tight: each line of the set-up held once (a
// printer's or a pinpad's identification logs the same lines at every command; holding each
// again adds minutes and no step of another kind), in parts of about 15, and 10 random
// cycles (the drivers behind them have their 300 on their own roads, and the link's own code
// its 60 on the sleeve's road). By the steps they had when written (a part takes every step
// left when the set-up logs more): the printer over Bluetooth LE 58 (2.5 s each, most of it
// the link's own pauses), the pinpad over it 46, the printer over classic Bluetooth 49, the
// pinpad over it 42 (0.3 s each), the printer over TCP 33.
constexpr Plan kPrinterBlePlan{15, 4, 10, 10, true};
constexpr Plan kPinpadBlePlan{16, 3, 10, 10, true};
constexpr Plan kPrinterBluetoothPlan{17, 3, 10, 10, true};
constexpr Plan kPinpadBluetoothPlan{42, 1, 10, 10, true};
constexpr Plan kPrinterTcpPlan{17, 2, 10, 10, true};

// `name`: what is swept; `driverOf`: the driver it reaches in the world's device API.
void sweep(const std::string& name, const std::function<KXDriverBase*(KXDevices&)>& driverOf,
           const std::function<std::unique_ptr<World>()>& makeWorld, const Plan& plan, size_t part) {
  auto world = makeWorld();
  KXDriverBase* driver = driverOf(world->api());
  ASSERT_NE(driver, nullptr);
  Sweep s(*world, *driver);
  const auto lines = s.record();
  if (::testing::Test::HasFatalFailure()) return;
  if (part < plan.stepParts) {
    std::vector<size_t> steps;
    std::set<std::string> seen;
    for (size_t i = 0; i < lines.size(); ++i)
      if (!lines[i].main && (!plan.distinct || seen.insert(lines[i].text).second)) steps.push_back(i);
    // The last part takes every step left, however many the set-up logged this time.
    const size_t first = part * plan.stepPart;
    const size_t last =
        part + 1 == plan.stepParts ? steps.size() : std::min(steps.size(), first + plan.stepPart);
    if (first >= last) GTEST_SKIP() << name << " has " << steps.size() << " steps";
    for (size_t k = first; k < last; ++k) {
      const size_t step = steps[k];
      SCOPED_TRACE(name + ": held at line " + std::to_string(step) + " \"" + lines[step].text + "\"");
      s.cycle(step, std::nullopt, false, false);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // For the record: the steps the main thread waited for (see `StepHook`).
    const auto waited = s.waitedFor();
    std::cout << name << ": steps " << first << " to " << last - 1 << " of " << steps.size()
              << " held; the main thread waited for " << waited.size() << "\n";
    for (const auto& line : waited) std::cout << "  waited for: " << line << "\n";
    return;
  }
  // The same 300 cycles in every run: each part draws them all and runs its share.
  std::mt19937 random(99);
  const int first = int((part - plan.stepParts) * plan.randomPart);
  for (int cycle = 0; cycle < first + int(plan.randomPart) && cycle < plan.randomCycles; ++cycle) {
    const size_t at = std::uniform_int_distribution<size_t>(0, lines.size())(random);
    const int how = std::uniform_int_distribution<int>(0, 3)(random);
    if (cycle < first) continue;
    SCOPED_TRACE(name + ": cycle " + std::to_string(cycle) + " at line " + std::to_string(at));
    // how: 0 and 2 connect on the main thread, 1 and 3 on another; 3 disconnects at once from
    // another thread, the others at line `at` on the main thread.
    s.cycle(std::nullopt, how == 3 ? std::nullopt : std::optional<size_t>(at), how & 1, how == 3);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A connect after a disconnect connects, for every registered driver: 300 cycles each, half
// with the connect in the disconnect's own turn of the main queue, half from the
// application's connectionState:0, in parts of 30 (a printer's set-up takes most of a second).
constexpr int kReconnectCycles = 300;
constexpr int kReconnectPart = 30;

void reconnectSweep(const std::string& name, const std::function<KXDriverBase*(KXDevices&)>& driverOf,
                    const std::function<std::unique_ptr<World>()>& makeWorld, size_t part) {
  auto world = makeWorld();
  KXDriverBase* driver = driverOf(world->api());
  ASSERT_NE(driver, nullptr);
  Sweep s(*world, *driver);
  world->connect(false);
  const int first = int(part) * kReconnectPart;
  for (int cycle = first; cycle < first + kReconnectPart && cycle < kReconnectCycles; ++cycle) {
    const bool fromCallback = cycle % 2 == 1;
    SCOPED_TRACE(name + ": cycle " + std::to_string(cycle) + (fromCallback ? ", from the callback" : ", same turn"));
    s.reconnect(fromCallback);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A simulated world for every road of the device API's table of link roads
// (`KXDevices::linkRoads`), by the table's names, each with its plan.
struct Link {
  std::function<std::unique_ptr<World>()> world;
  Plan plan;
};
const std::map<std::string, Link>& links() {
  static const std::map<std::string, Link> table = {
      {"sleeve over Bluetooth LE",
       {[] {
          return std::make_unique<BleWorld>(
              [](std::shared_ptr<bluetooth::SimulatedRadio> radio) {
                return std::make_unique<devices::SimulatedBleSleeve>(
                    std::move(radio), devices::SimulatedBleDevice::Options{.name = "Pellan BLE 0042"});
              },
              false);
        },
        kLinkPlan}},
      {"printer over Bluetooth LE",
       {[] {
          return std::make_unique<BleWorld>(
              bleFrameDevice<PrinterFrames>("Receipt BLE 0042", "65311AB6-D92E-4CE5-A515-F9CD53167F18"), false);
        },
        kPrinterBlePlan}},
      {"pinpad over Bluetooth LE",
       {[] {
          return std::make_unique<BleWorld>(
              bleFrameDevice<PinpadFrames>("Pinpad BLE 0042", "D839FC3C-84DD-4C36-9126-187B07255126"), true);
        },
        kPinpadBlePlan}},
      {"printer over Bluetooth",
       {[] { return std::make_unique<AdapterLinkWorld>(PrinterFrames{}, "printer"); }, kPrinterBluetoothPlan}},
      {"pinpad over Bluetooth",
       {[] { return std::make_unique<AdapterLinkWorld>(PinpadFrames{}, "pinpad"); }, kPinpadBluetoothPlan}},
      {"printer over TCP", {[] { return std::make_unique<TcpPrinterWorld>(); }, kPrinterTcpPlan}},
  };
  return table;
}

// The registry's names, from a device API made for that purpose.
std::vector<std::string> registeredNames() {
  auto api = KXDevices::create(std::make_shared<KXDriverFactory>());
  std::vector<std::string> names;
  for (const auto& r : api->registeredDrivers()) names.push_back(r.name);
  return names;
}

// The registered driver of that name in a world's device API.
std::function<KXDriverBase*(KXDevices&)> registeredDriver(const std::string& name) {
  return [name](KXDevices& api) -> KXDriverBase* {
    for (const auto& r : api.registeredDrivers())
      if (r.name == name) return r.driver.forCaller().get();
    return nullptr;
  };
}

// Cases by position in the registry (each driver's parts); positions past its end have
// nothing to sweep.
constexpr size_t kSweepCases = 10;

TEST(KXDevicesDisconnectSweepCases, EveryRegisteredDriverHasACase) {
  EXPECT_LE(registeredNames().size(), kSweepCases);
}

class KXDevicesDisconnectSweep : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(KXDevicesDisconnectSweep, ADisconnectStandsAtEveryStepOfTheSetUp) {
  const auto names = registeredNames();
  const auto [position, part] = GetParam();
  if (position >= names.size()) GTEST_SKIP() << "no driver at this position";
  const auto it = deviceFor().find(names[position]);
  ASSERT_NE(it, deviceFor().end()) << "no simulated device for the registered driver " << names[position];
  sweep(names[position], registeredDriver(names[position]), it->second, kDriverPlan, part);
}

INSTANTIATE_TEST_SUITE_P(Registered, KXDevicesDisconnectSweep,
                         ::testing::Combine(::testing::Range(size_t(0), kSweepCases),
                                            ::testing::Range(size_t(0), kDriverPlan.parts())));

class KXDevicesReconnectSweep : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(KXDevicesReconnectSweep, AConnectRightAfterADisconnectConnects) {
  const auto names = registeredNames();
  const auto [position, part] = GetParam();
  if (position >= names.size()) GTEST_SKIP() << "no driver at this position";
  const auto it = deviceFor().find(names[position]);
  ASSERT_NE(it, deviceFor().end()) << "no simulated device for the registered driver " << names[position];
  reconnectSweep(names[position], registeredDriver(names[position]), it->second, part);
}

INSTANTIATE_TEST_SUITE_P(Registered, KXDevicesReconnectSweep,
                         ::testing::Combine(::testing::Range(size_t(0), kSweepCases),
                                            ::testing::Range(size_t(0), size_t(kReconnectCycles / kReconnectPart))));

// Every road of the device API's own table, each in its world's parts (a road without a
// world has one part, which fails).
std::vector<std::tuple<std::string, size_t>> linkParts() {
  std::vector<std::tuple<std::string, size_t>> parts;
  for (const auto& road : KXDevices::linkRoads()) {
    const auto it = links().find(road.name);
    const size_t count = it == links().end() ? 1 : it->second.plan.parts();
    for (size_t part = 0; part < count; ++part) parts.emplace_back(road.name, part);
  }
  return parts;
}

class KXDevicesDisconnectSweepLinks : public ::testing::TestWithParam<std::tuple<std::string, size_t>> {};

TEST_P(KXDevicesDisconnectSweepLinks, ADisconnectStandsAtEveryStepOfTheLinksSetUp) {
  const std::string name = std::get<0>(GetParam());
  const size_t part = std::get<1>(GetParam());
  const auto road = std::find_if(KXDevices::linkRoads().begin(), KXDevices::linkRoads().end(),
                                 [&](const KXDevices::LinkRoad& r) { return r.name == name; });
  ASSERT_NE(road, KXDevices::linkRoads().end());
  const auto it = links().find(name);
  ASSERT_NE(it, links().end()) << "no simulated world for the link road " << name;
  const auto target = road->target;
  sweep(
      name, [target](KXDevices& api) -> KXDriverBase* { return api.linkDriver(target).forCaller().get(); },
      it->second.world, it->second.plan, part);
}

INSTANTIATE_TEST_SUITE_P(Links, KXDevicesDisconnectSweepLinks, ::testing::ValuesIn(linkParts()),
                         [](const auto& info) {
                           std::string n = std::get<0>(info.param) + "_" + std::to_string(std::get<1>(info.param));
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
}  // namespace kestra::testing
