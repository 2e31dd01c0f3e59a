// The device API's folder's let-go rows (testing/home/LetGo.h): every class of the transports,
// the drivers and the platform layers below them that calls a caller back, let go by its caller
// from inside its own callback.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/accessory/AccessoryManager.h"
#include "platform/accessory/FdStream.h"
#include "platform/bluetooth/Central.h"
#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/HttpClient.h"
#include "sdk/device/ChargingCaseFrames.h"
#include "sdk/device/OKTCD.h"
#include "sdk/device/FirmwareLoader.h"
#include "sdk/device/KXDevices.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/sleeve/PellanTransport.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadDelegate.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanDelegate.h"
#include "sdk/transport/BTStreamCore.h"
#include "sdk/transport/CommStream.h"
#include "sdk/transport/EAManager.h"
#include "sdk/pinpad/PPadFrame.h"
#include "sdk/pinpad/PPadTransport.h"
#include "sdk/printer/PrinterFrame.h"
#include "sdk/transport/BTLEStream.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"
#include "sdk/transport/bluetooth/btBT301.h"
#include "testing/devices/base/AccessoryTestBench.h"
#include "testing/devices/base/SimulatedAccessory.h"
#include "testing/devices/base/SimulatedBleDevice.h"
#include "testing/devices/bluetooth/SimulatedBT301.h"
#include "testing/devices/chargingcase/SimulatedChargingCase.h"
#include "testing/devices/pinpad/PinpadTestBench.h"
#include "testing/devices/printer/PrinterTestBench.h"
#include "testing/devices/sleeve/SleeveTestBench.h"
#include "testing/home/LetGo.h"
#include "testing/home/WaitRanOut.h"
#include "testing/net/LoopbackPort.h"
#include "testing/sdk/device/KXDevicesTestSupport.h"

namespace kestra {
namespace {
// The rows' helpers keep to a namespace of their own: a unity batch joins this file's
// unnamed namespace with its neighbours'.
namespace letgo_rows {

using foundation::Bytes;
using foundation::Error;
using testhome::LetGo;
using testhome::LetGoInOwnCallback;
using testhome::PlaceKind;
using namespace std::chrono_literals;

// ---- The rows: each makes the object through its caller's road, gives `letGo` its last
// holder, and sets off the callback that lets go of it. ----------------------------------------

// A block on the queue's own worker.
void operationQueue(LetGo& letGo) {
  auto queue = std::make_shared<foundation::OperationQueue>(1);
  auto& q = *queue;
  letGo.hold(std::move(queue));
  letGo.call([&] { q.addOperation([&letGo] { letGo.inCallback(); }); });
}

// A block performed on the common run-loop thread of an instance of its own.
void commRunLoop(LetGo& letGo) {
  auto comm = std::make_shared<KXUNISDKCommRunLoop>();
  int client = 0;
  comm->run(&client);
  foundation::RunLoop* loop = comm->runLoop();
  letGo.hold(std::move(comm));
  letGo.call([&] { loop->perform([&letGo] { letGo.inCallback(); }); });
}

// The bytes-available event of a Bluetooth module's stream, announced by the stream's own
// thread once the bytes have been quiet for the stream's quiet time; a cached write waits
// for the same thread's flush.
class LettingGoStreamDelegate final : public BTStreamDelegate {
 public:
  explicit LettingGoStreamDelegate(LetGo& letGo) : letGo_(letGo) {}
  void handleEvent(BTStream&, int event) override {
    if (event == kBTStreamHasBytesAvailable) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

void btStream(LetGo& letGo) {
  auto module = btBT301::create();
  module->setDelegate(std::make_shared<LettingGoStreamDelegate>(letGo));
  module->setNotificationsEnabled(true);
  module->setDataNotificationMaxTime(0.02, 0, Bytes{}, nullptr);
  module->setWriteCachingEnabled(true);
  const Bytes out{'A', 'T'};
  (void)module->write(out.data(), int(out.size()));
  module->run();
  BTStream& stream = *module;
  letGo.hold(std::shared_ptr<btBT301>(std::move(module)));
  const Bytes in{'O', 'K'};
  letGo.call([&] { stream.streamAppendData(in.data(), in.size()); });
}

// A Bluetooth LE peripheral's notified bytes, announced to the stream's input face from the
// stream's own queue.
class LettingGoFaceDelegate final : public accessory::StreamDelegate {
 public:
  explicit LettingGoFaceDelegate(LetGo& letGo) : letGo_(letGo) {}
  void handleEvent(accessory::Stream&, accessory::StreamEvent event) override {
    if (event == accessory::StreamEvent::HasBytesAvailable) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

void btleStream(LetGo& letGo) {
  auto radio = bluetooth::SimulatedRadio::create();
  letGo.keep(radio);
  devices::SimulatedBleDevice::Options options;
  options.startOn = true;
  auto device = std::make_shared<devices::SimulatedBleDevice>(radio, options);
  letGo.keep(device);
  auto stream = BTLEStream::create(radio);
  const auto found = stream->discoverSupportedDevices(3, true);
  if (!found || found->empty()) return testhome::waitRanOut("the peripheral to be discovered");
  Error error;
  if (!stream->connectToDevice(found->front(), &error)) return testhome::waitRanOut("the peripheral to connect");
  auto face = std::make_shared<LettingGoFaceDelegate>(letGo);
  letGo.keep(face);
  stream->inputStream()->setDelegate(face);
  stream->inputStream()->open();
  stream->outputStream()->open();
  letGo.hold(std::move(stream));
  if (!device->send(Bytes{1, 2, 3})) testhome::waitRanOut("the stream's subscription");
}

// A radio's listener hears a discovery on the radio's own thread.
class LettingGoRadioListener final : public bluetooth::RadioListener {
 public:
  // Lets go at a discovery, or (`atValue`) at a notified value.
  explicit LettingGoRadioListener(LetGo& letGo, bool atValue = false) : letGo_(letGo), atValue_(atValue) {}
  void radioStateChanged(bluetooth::CentralState) override {}
  void radioDiscovered(const bluetooth::Advertisement&) override {
    if (!atValue_) letGo_.inCallback();
  }
  void radioConnected(const bluetooth::Uuid&) override {}
  void radioConnectFailed(const bluetooth::Uuid&, const foundation::Error&) override {}
  void radioDisconnected(const bluetooth::Uuid&, const std::optional<foundation::Error>&) override {}
  void radioServicesDiscovered(const bluetooth::Uuid&, const std::vector<bluetooth::Uuid>&,
                               const std::optional<foundation::Error>&) override {}
  void radioCharacteristicsDiscovered(const bluetooth::Uuid&, const bluetooth::Uuid&, const std::vector<bluetooth::Uuid>&,
                                      const std::optional<foundation::Error>&) override {}
  void radioNotifyStateChanged(const bluetooth::Uuid&, const bluetooth::Uuid&, const bluetooth::Uuid&, bool,
                               const std::optional<foundation::Error>&) override {}
  void radioValueUpdated(const bluetooth::Uuid&, const bluetooth::Uuid&, const bluetooth::Uuid&, const Bytes&,
                         const std::optional<foundation::Error>&) override {
    if (atValue_) letGo_.inCallback();
  }
  void radioValueWritten(const bluetooth::Uuid&, const bluetooth::Uuid&, const bluetooth::Uuid&,
                         const std::optional<foundation::Error>&) override {}

 private:
  LetGo& letGo_;
  bool atValue_;
};

std::shared_ptr<bluetooth::SimulatedPeripheral> advertiser() {
  return std::make_shared<bluetooth::SimulatedPeripheral>("Pellan BLE 1", std::vector<bluetooth::Uuid>{});
}

void simulatedRadio(LetGo& letGo) {
  auto listener = std::make_shared<LettingGoRadioListener>(letGo);
  letGo.keep(listener);
  auto radio = bluetooth::SimulatedRadio::create();
  radio->add(advertiser());
  radio->addListener(listener);
  auto& r = *radio;
  letGo.hold(std::move(radio));
  letGo.call([&] { r.startScan({}); });
}

// A central's delegate hears a discovery on the central's own queue.
class LettingGoCentralDelegate final : public bluetooth::CentralManagerDelegate {
 public:
  explicit LettingGoCentralDelegate(LetGo& letGo) : letGo_(letGo) {}
  void didDiscoverPeripheral(bluetooth::CentralManager&, const std::shared_ptr<bluetooth::Peripheral>&,
                             const bluetooth::Advertisement&) override {
    letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

void centralManager(LetGo& letGo) {
  auto delegate = std::make_shared<LettingGoCentralDelegate>(letGo);
  auto radio = bluetooth::SimulatedRadio::create();
  letGo.keep(delegate);
  letGo.keep(radio);
  radio->add(advertiser());
  auto central = bluetooth::CentralManager::create(delegate, "com.kestra.letgo", radio);
  auto& c = *central;
  letGo.hold(std::move(central));
  letGo.call([&] { c.scanForPeripherals({}); });
}

// The sleeve driver's RF reader frames reach its module sink on the driver's own delivery
// thread.
class LettingGoModuleSink final : public PellanModuleSink {
 public:
  explicit LettingGoModuleSink(LetGo& letGo) : letGo_(letGo) {}
  void rfDataAvailable(const Bytes&) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void pellan(LetGo& letGo) {
  auto bench = std::make_shared<devices::SleeveTestBench>();
  letGo.keep(bench);
  if (!bench->connect()) return testhome::waitRanOut("the sleeve to connect");
  auto sink = std::make_shared<LettingGoModuleSink>(letGo);
  letGo.keep(sink);
  bench->pellan->setModuleSink(sink);
  // The accessory manager holds the drivers registered with it: both go.
  letGo.hold(std::move(bench->pellan), std::move(bench->manager));
  bench->sleeve->sendEvent(0, 0x1F, {0x00, 0x00, 0xAB, 0xCD});
}

// A pass-through packet (POG) reaches the pinpad driver's delegates on the driver's own
// delivery thread.
void pinpad(LetGo& letGo) {
  auto bench = std::make_shared<devices::PinpadTestBench>();
  letGo.keep(bench);
  if (!bench->connect()) return testhome::waitRanOut("the pinpad to connect");
  bench->delegate->log().onLine = [&letGo](const std::string& line) {
    if (line.rfind("kxdev_pogdata:", 0) == 0) letGo.inCallback();
  };
  letGo.hold(std::move(bench->pad), std::move(bench->bench.manager));
  bench->device->sendPacket(ppad::kTypePog, 0, {0x01, 0x02, 0x03});
}

// The pinpad command path's cache write thread writes the queued commands to the link (the
// caller's) once they have been quiet for the cache's quiet time.
class LettingGoLink final : public PPadLink {
 public:
  explicit LettingGoLink(LetGo& letGo) : letGo_(letGo) {}
  bool write(const uint8_t*, size_t) override {
    letGo_.inCallback();
    return true;
  }

 private:
  LetGo& letGo_;
};

void ppadTransport(LetGo& letGo) {
  auto link = std::make_shared<LettingGoLink>(letGo);
  letGo.keep(link);
  auto transport = std::make_shared<PPadTransport>();
  transport->fakeConnected = true;
  transport->setLink(link);
  transport->setCaching(true);
  transport->startCacheWriteThread(transport);
  auto& t = *transport;
  letGo.hold(std::move(transport));
  letGo.call([&] {
    if (t.command(0x01, {0x02}, nullptr, /*cached=*/true) != ppad::kOK) testhome::waitRanOut("the command to be queued");
  });
}

// The printer's connection reaches its delegate on the main queue while the printer's write
// thread runs.
void printer(LetGo& letGo) {
  auto bench = std::make_shared<devices::PrinterTestBench>();
  letGo.keep(bench);
  letGo.watchThreadsNamed("PrinterWrite");
  bench->delegate->log().onLine = [&letGo](const std::string& line) {
    if (line == "prnConnectionState:2") letGo.inCallback();
  };
  kestra::Printer& p = *bench->printer;
  letGo.hold(std::move(bench->printer), std::move(bench->bench.manager));
  const auto persona = devices::PrinterPersona::receipt();
  bench->sim = &bench->bench.attach<devices::SimulatedPrinter>(devices::SimulatedPrinter::identityFor(persona), persona);
  letGo.call([&] { p.connect(); });
}

// An event the caller hands the printer itself reaches its delegate within that call.
void printerEventHandedIn(LetGo& letGo) {
  auto bench = std::make_shared<devices::PrinterTestBench>();
  letGo.keep(bench);
  if (!bench->connect()) return testhome::waitRanOut("the printer to connect");
  bench->delegate->log().onLine = [&letGo](const std::string& line) {
    if (line == "paperStatus:1") letGo.inCallback();
  };
  kestra::Printer& p = *bench->printer;
  letGo.hold(std::move(bench->printer), std::move(bench->bench.manager));
  const foundation::Bytes event{0, 0, 0, uint8_t(kestra::printer::kEventPaperPresent | kestra::printer::kEventPaperChanged)};
  letGo.setOff([&] { p.processData(event); });
}

// A request's completion on the main queue (a port nobody listens on: it fails at once).
void httpClient(LetGo& letGo) {
  auto client = std::make_shared<net::HttpClient>();
  net::HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(net::testing::closedPort()) + "/";
  auto& c = *client;
  letGo.hold(std::move(client));
  (void)c.send(std::move(request), [&letGo](std::optional<net::HttpResponse>, foundation::Error) { letGo.inCallback(); });
}

// An accessory's attachment, posted on the main queue from what the registry's own watcher
// thread saw.
void accessoryRegistry(LetGo& letGo) {
  struct Folder {
    std::filesystem::path path;
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  auto folder = std::make_shared<Folder>();
  std::string name = (std::filesystem::temp_directory_path() / "kestra-letgo-XXXXXX").string();
  if (!::mkdtemp(name.data())) return testhome::waitRanOut("a folder of its own");
  folder->path = name;
  letGo.keep(folder);
  auto registry = std::make_shared<accessory::AccessoryManager>(folder->path);
  registry->registerForLocalNotifications();
  const void* object = registry.get();
  auto observer = std::make_shared<int>();
  letGo.keep(std::shared_ptr<void>(observer.get(), [observer](void*) {
    foundation::NotificationCenter::defaultCenter().removeObserver(observer.get());
  }));
  foundation::NotificationCenter::defaultCenter().addObserver(
      observer.get(), accessory::kAccessoryDidConnectNotification, object,
      [&letGo](const foundation::Notification&) { letGo.inCallback(); });
  letGo.hold(std::move(registry));
  accessory::AccessoryIdentity identity;
  identity.name = "Let-go accessory";
  identity.protocolStrings = {"com.kestra.letgo"};
  auto device = std::make_shared<devices::SimulatedAccessory>(identity, folder->path);
  letGo.keep(device);
  if (!device->attach()) testhome::waitRanOut("the accessory's socket");
}

// ---- The charging case ------------------------------------------------------------------------

// A folder of its own for a row's accessories, removed with the row.
struct AccessoryFolder {
  std::filesystem::path path = [] {
    std::string name = (std::filesystem::temp_directory_path() / "kestra-letgo-XXXXXX").string();
    return ::mkdtemp(name.data()) ? std::filesystem::path(name) : std::filesystem::path();
  }();
  ~AccessoryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

class PhoneOnBattery final : public KXPhoneBattery {
 public:
  int batteryState() override { return kUnplugged; }
  float batteryLevel() override { return 0.5f; }
};

// The case over a registry of its own, and the simulated case attached to it, connected. The
// row keeps the registry and the simulator; the case is the caller's to hold.
std::shared_ptr<OKTCD> connectedCase(LetGo& letGo, std::shared_ptr<devices::SimulatedChargingCase>& sim) {
  auto folder = std::make_shared<AccessoryFolder>();
  letGo.keep(folder);
  auto registry = std::make_shared<accessory::AccessoryManager>(folder->path);
  letGo.keep(registry);
  auto device = OKTCD::create(OKTEADSessionController::create(*registry), std::make_shared<PhoneOnBattery>());
  sim = std::make_shared<devices::SimulatedChargingCase>(devices::SimulatedChargingCase::defaultIdentity(), folder->path);
  letGo.keep(sim);
  if (!sim->attach()) {
    testhome::waitRanOut("the case's socket");
    return nullptr;
  }
  if (!testhome::waitOnMainFor("the case to connect and report", [&] {
        return device->connState() == 2 && device->protocolControl().getPIM() == 4;
      }))
    return nullptr;
  return device;
}

// Two of the case's buttons pressed in one report of its switches.
void pressTwoButtonsAtOnce(devices::SimulatedChargingCase& sim) {
  sim.sendControl({chargingcase::controlMessage(chargingcase::kReplySwitchPositions, {0x03, 0x09, 0xC4})});
}

// The case's delegate hears the first button of the report on the main queue, from the control
// protocol's reply: the case goes there, and the second button of the report is nobody's.
class LettingGoCaseDelegate final : public OKTCDDelegate {
 public:
  explicit LettingGoCaseDelegate(LetGo& letGo) : letGo_(letGo) {}
  void toravelConnectionState(int) override {}
  void deviceButtonPressed(int) override { letGo_.inCallback(); }
  void deviceButtonReleased(int) override {}
  void firmwareUpdateProgress(int, int) override {}

 private:
  LetGo& letGo_;
};

void chargingCase(LetGo& letGo) {
  std::shared_ptr<devices::SimulatedChargingCase> sim;
  auto device = connectedCase(letGo, sim);
  if (!device) return;
  auto delegate = std::make_shared<LettingGoCaseDelegate>(letGo);
  letGo.keep(delegate);
  device->setDelegate(delegate);
  letGo.hold(std::move(device));
  pressTwoButtonsAtOnce(*sim);
}

// The application's delegate of the facade hears the case's first button: a screen that owns
// the facade (and, through it, the case) closes there.
class LettingGoDeviceDelegate final : public KXDeviceDelegate {
 public:
  explicit LettingGoDeviceDelegate(LetGo& letGo) : letGo_(letGo) { implements({kxsel::deviceButtonPressed}); }
  void deviceButtonPressed(int) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void facadeOverTheCase(LetGo& letGo) {
  auto api = std::make_shared<testing::ApiFixture>();
  letGo.keep(api);
  std::shared_ptr<devices::SimulatedChargingCase> sim;
  auto device = connectedCase(letGo, sim);
  if (!device) return;
  auto facade = OKTKXDevices::create(api->api, std::move(device), std::make_shared<KXDeviceAgentStandIn>());
  auto delegate = std::make_shared<LettingGoDeviceDelegate>(letGo);
  letGo.keep(delegate);
  facade->addDelegate(delegate);
  letGo.hold(std::move(facade));
  pressTwoButtonsAtOnce(*sim);
}

// ---- The transports ---------------------------------------------------------------------------

// A stream pair's owner is offered the bytes on the run-loop thread.
class LettingGoCommOwner final : public CommStreamDelegate {
 public:
  explicit LettingGoCommOwner(LetGo& letGo) : letGo_(letGo) {}
  void streamConnected(CommStream&) override {}
  int streamData(CommStream&, const uint8_t*, int length) override {
    letGo_.inCallback();
    return length;
  }
  void streamDisconnected(CommStream&) override {}

 private:
  LetGo& letGo_;
};

// The far end of a socket pair, which the row plays.
struct FarEnd {
  int fd = -1;
  ~FarEnd() {
    if (fd >= 0) ::close(fd);
  }
};

void commStream(LetGo& letGo) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return testhome::waitRanOut("a socket pair");
  auto far = std::make_shared<FarEnd>();
  far->fd = fds[1];
  letGo.keep(far);
  // A run-loop thread of the row's own (the shared one would outlive the test).
  auto loop = std::make_shared<KXUNISDKCommRunLoop>();
  letGo.keep(loop);
  auto owner = std::make_shared<LettingGoCommOwner>(letGo);
  letGo.keep(owner);
  auto comm = CommStream::initWithName("LetGo", loop.get());
  comm->setDelegate(owner);
  const auto pair = accessory::makeFdStreamPair(fds[0]);
  comm->connect(pair.input, pair.output);
  if (!testhome::waitOnMainFor("the pair to open", [&] { return comm->connstate() == CommStream::kOpen; })) return;
  letGo.hold(std::move(comm));
  const uint8_t bytes[] = {1, 2, 3};
  if (::write(far->fd, bytes, sizeof bytes) != ssize_t(sizeof bytes)) testhome::waitRanOut("the far end's write");
}

// A Bluetooth stream's core announces its bytes from its own thread once they have been
// quiet for its quiet time.
void btStreamCore(LetGo& letGo) {
  auto core = std::make_shared<BTStreamCore>([&letGo] {
    letGo.inCallback();
    return true;
  }, [](const uint8_t*, size_t) { return true; });
  core->setNotificationsEnabled(true);
  core->setDataNotification(0.02, 0, std::nullopt);
  core->run();
  auto& c = *core;
  letGo.hold(std::move(core));
  const Bytes in{'O', 'K'};
  letGo.call([&] { c.append(in.data(), in.size()); });
}

// An accessory driver of the row's: it claims the device and lets go where the row says.
class LettingGoDriver final : public AccessoryManagerDelegate {
 public:
  enum class Where { kAsked, kConnected, kData };
  LettingGoDriver(LetGo& letGo, Where where) : letGo_(letGo), where_(where) {}
  std::optional<std::vector<std::string>> accessoryShouldConnect(const std::string&,
                                                                 std::vector<std::string> channels) override {
    if (where_ == Where::kAsked) letGo_.inCallback();
    return channels;
  }
  void accessoryConnected(const std::shared_ptr<EAStream>& stream) override {
    {
      std::lock_guard lock(mutex_);
      stream_ = stream;
    }
    if (where_ == Where::kConnected) letGo_.inCallback();
  }
  int accessoryData(int, const uint8_t*, int length) override {
    if (where_ == Where::kData) letGo_.inCallback();
    return length;
  }
  void accessoryDisconnected(const std::shared_ptr<EAStream>&) override {}
  // The stream the manager gave (the row lets go of it).
  std::shared_ptr<EAStream> takeStream() {
    std::lock_guard lock(mutex_);
    return std::move(stream_);
  }

 private:
  LetGo& letGo_;
  const Where where_;
  std::mutex mutex_;
  std::shared_ptr<EAStream> stream_;
};

accessory::AccessoryIdentity echoIdentity() {
  accessory::AccessoryIdentity identity;
  identity.name = "Let-go echo";
  identity.protocolStrings = {"com.kestra.letgo"};
  return identity;
}

// An accessory tells its delegate it went away, on the main queue.
class LettingGoAccessoryDelegate final : public accessory::AccessoryDelegate {
 public:
  explicit LettingGoAccessoryDelegate(LetGo& letGo) : letGo_(letGo) {}
  void accessoryDidDisconnect(const std::shared_ptr<accessory::Accessory>&) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void accessoryGone(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto delegate = std::make_shared<LettingGoAccessoryDelegate>(letGo);
  letGo.keep(delegate);
  auto& device = bench->attach(echoIdentity());
  const auto listed = bench->registry->connectedAccessories();
  if (listed.size() != 1) return testhome::waitRanOut("the accessory to be listed");
  auto accessory = listed.front();
  accessory->setDelegate(delegate);
  letGo.hold(std::move(accessory));
  device.detach();
}

// The accessory manager tells its driver of a device connected, on the search's thread.
void eaManager(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto driver = std::make_shared<LettingGoDriver>(letGo, LettingGoDriver::Where::kConnected);
  letGo.keep(driver);
  bench->manager->setDelegate(driver);
  bench->attach(echoIdentity());
  auto& manager = *bench->manager;
  letGo.hold(std::move(bench->manager));
  letGo.call([&] { manager.tryConnect(); });
}

// A device's stream offers its bytes to its driver on the run-loop thread.
void eaStream(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto driver = std::make_shared<LettingGoDriver>(letGo, LettingGoDriver::Where::kData);
  letGo.keep(driver);
  bench->manager->setDelegate(driver);
  auto& device = bench->attach(echoIdentity());
  bench->manager->tryConnect();
  std::shared_ptr<EAStream> stream;
  if (!testhome::waitOnMainFor("the driver's stream", [&] { return (stream = driver->takeStream()) != nullptr; }))
    return;
  // The manager lists the stream too: both go.
  letGo.hold(std::move(stream), std::move(bench->manager));
  device.send(0, Bytes{1, 2, 3});
}

// The sleeve's transport writes a command's frame through the caller's link and waits for the
// reply.
class LettingGoPellanLink final : public PellanLink {
 public:
  explicit LettingGoPellanLink(LetGo& letGo) : letGo_(letGo) {}
  bool write(int, const uint8_t*, size_t) override {
    letGo_.inCallback();
    return true;
  }
  bool isOpen() const override { return true; }

 private:
  LetGo& letGo_;
};

void pellanTransport(LetGo& letGo) {
  auto link = std::make_shared<LettingGoPellanLink>(letGo);
  letGo.keep(link);
  auto transport = std::make_shared<PellanTransport>();
  transport->setLink(link);
  transport->setInConnection(true);
  auto& t = *transport;
  letGo.hold(std::move(transport));
  const uint8_t data[] = {0x01};
  letGo.setOff([&] { (void)t.sendCommand(0, 0x01, data, sizeof data, false, nullptr); });
}

// A Bluetooth module's host hears of its devices' links ending, on the main queue; or (`atWrite`)
// is asked to write the module's bytes.
class LettingGoModuleHost final : public BTModuleHost {
 public:
  explicit LettingGoModuleHost(LetGo& letGo, bool atWrite = false) : letGo_(letGo), atWrite_(atWrite) {}
  bool _bt301Write(const uint8_t*, int*, Error*) override {
    if (atWrite_) letGo_.inCallback();
    return true;
  }
  bool _bt301SetEnabled(bool, Error*) override { return true; }
  void bluetoothDeviceConnected(const std::string&) override {}
  void bluetoothDeviceDisconnected(const std::string&) override {
    if (!atWrite_) letGo_.inCallback();
  }
  bool bluetoothDeviceRequestedConnection(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> bluetoothDevicePINCodeRequired(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void bluetoothDevicePassKeySent(const std::string&, const std::string&) override {}
  bool clientsRespondToSelector(std::string_view) override { return false; }

 private:
  LetGo& letGo_;
  bool atWrite_;
};

void btModuleHost(LetGo& letGo) {
  auto host = std::make_shared<LettingGoModuleHost>(letGo);
  letGo.keep(host);
  auto module = btBT301::create();
  module->setControlDelegate(host);
  module->addConnectedDevice("00:11:22:33:44:55");
  module->addConnectedDevice("00:11:22:33:44:66");
  auto& m = *module;
  letGo.hold(std::shared_ptr<btModule>(std::move(module)));
  letGo.call([&] { m.btDeviceDisconnected(""); });
}

// The module's work queue (the caller's) is handed the disconnect's work.
void btBT301WorkQueue(LetGo& letGo) {
  auto module = btBT301::create([&letGo](GlobalQueue::Block block) {
    letGo.inCallback();
    GlobalQueue::async(std::move(block));
  });
  auto& m = *module;
  letGo.hold(std::move(module));
  letGo.call([&] { (void)m.btDisconnect("", nullptr); });
}

// ---- Bluetooth LE --------------------------------------------------------------------------------

const bluetooth::Uuid kLetGoService = bluetooth::Uuid::fromString("227DAF10-3127-402A-9907-0485AF3468CE");
const bluetooth::Uuid kLetGoCharacteristic = bluetooth::Uuid::fromString("D839FC3C-84DD-4C36-9126-187B07255280");

class QuietCentralDelegate final : public bluetooth::CentralManagerDelegate {};

// A central, its radio and a connected peripheral of the simulated radio's.
struct Link {
  std::shared_ptr<bluetooth::SimulatedRadio> radio = bluetooth::SimulatedRadio::create();
  std::shared_ptr<bluetooth::SimulatedPeripheral> device =
      std::make_shared<bluetooth::SimulatedPeripheral>("Let-go link", std::vector{kLetGoService});
  std::shared_ptr<QuietCentralDelegate> delegate = std::make_shared<QuietCentralDelegate>();
  std::shared_ptr<bluetooth::CentralManager> central;
  std::shared_ptr<bluetooth::Peripheral> peripheral;

  [[nodiscard]] bool connect() {
    device->addService(kLetGoService, {kLetGoCharacteristic});
    radio->add(device);
    central = bluetooth::CentralManager::create(delegate, "com.kestra.letgo.link", radio);
    central->waitUntilIdle();
    auto found = central->retrievePeripherals({device->identifier()});
    if (found.size() != 1) return false;
    peripheral = found.front();
    central->connectPeripheral(peripheral);
    radio->waitIdle();
    central->waitUntilIdle();
    return peripheral->state() == bluetooth::PeripheralState::Connected;
  }
};

// A peripheral's delegate hears its services found, on the central's queue: the caller lets go
// of the peripheral and of the central it came from.
class LettingGoPeripheralDelegate final : public bluetooth::PeripheralDelegate {
 public:
  explicit LettingGoPeripheralDelegate(LetGo& letGo) : letGo_(letGo) {}
  void didDiscoverServices(bluetooth::Peripheral&, const std::optional<Error>&) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void peripheral(LetGo& letGo) {
  auto link = std::make_shared<Link>();
  if (!link->connect()) return testhome::waitRanOut("the peripheral to connect");
  auto delegate = std::make_shared<LettingGoPeripheralDelegate>(letGo);
  letGo.keep(delegate);
  letGo.keep(link->radio);
  letGo.keep(link->device);
  link->peripheral->setDelegate(delegate);
  auto& p = *link->peripheral;
  auto central = std::move(link->central);
  letGo.hold(std::move(link->peripheral), std::move(central));
  letGo.call([&] { p.discoverServices({}); });
}

// A simulated peripheral tells the caller of a write on the radio's thread: the caller lets
// go of the peripheral and of the radio, the central and the link that wrote.
void simulatedPeripheral(LetGo& letGo) {
  auto link = std::make_shared<Link>();
  if (!link->connect()) return testhome::waitRanOut("the peripheral to connect");
  link->device->setOnWrite([&letGo](const bluetooth::Uuid&, const Bytes&, bool) { letGo.inCallback(); });
  auto& p = *link->peripheral;
  p.discoverServices({});
  link->radio->waitIdle();
  link->central->waitUntilIdle();
  const auto services = p.services();
  if (!services || services->empty()) return testhome::waitRanOut("the peripheral's services");
  p.discoverCharacteristics({}, services->front());
  link->radio->waitIdle();
  link->central->waitUntilIdle();
  const auto characteristic = services->front()->characteristic(kLetGoCharacteristic);
  if (!characteristic) return testhome::waitRanOut("the peripheral's characteristic");
  auto peripheral = link->peripheral;
  auto device = std::move(link->device);
  letGo.hold(std::move(device), std::move(link));
  letGo.call([&] { (void)peripheral->writeValue(Bytes{1}, characteristic, bluetooth::WriteType::WithoutResponse); });
}

// A simulated peripheral's notified value reaches the radio's listeners on the radio's queue:
// the listener lets go of the peripheral there.
void simulatedPeripheralNotifying(LetGo& letGo) {
  auto listener = std::make_shared<LettingGoRadioListener>(letGo, /*atValue=*/true);
  auto radio = bluetooth::SimulatedRadio::create();
  letGo.keep(listener);
  auto device = std::make_shared<bluetooth::SimulatedPeripheral>("Let-go link", std::vector{kLetGoService});
  device->addService(kLetGoService, {kLetGoCharacteristic});
  radio->add(device);
  radio->connect(device->identifier());
  radio->setNotify(device->identifier(), kLetGoService, kLetGoCharacteristic, true);
  radio->waitIdle();
  if (!device->connected()) return testhome::waitRanOut("the simulated peripheral to connect");
  radio->addListener(listener);
  auto& d = *device;
  letGo.hold(std::move(device), std::move(radio));  // the radio it is known to holds it too
  letGo.setOff([&] { (void)d.notify(kLetGoCharacteristic, Bytes{1}); });
}

// ---- The device API and the case's firmware loader ----------------------------------------------

// The device API passes a driver's event on to its delegate on the thread that delivered it.
class LettingGoApiDelegate final : public KXDeviceDelegate {
 public:
  explicit LettingGoApiDelegate(LetGo& letGo) : letGo_(letGo) { implements({kxsel::connectionState}); }
  void connectionState(int) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

// A driver's event, where the row's kind says (a driver tells from its own thread or loop).
void deviceApi(LetGo& letGo) {
  auto api = std::make_shared<testing::ApiFixture>();
  letGo.keep(api);
  auto delegate = std::make_shared<LettingGoApiDelegate>(letGo);
  letGo.keep(delegate);
  api->api->addDelegate(delegate);
  auto& a = *api->api;
  letGo.hold(std::move(api->api));
  api->drivers.sleeve->state = 2;
  letGo.setOff([&] { a.connectionState(2); });
}

// The merged state a caller's own `disconnect` or `connect` sets, told within that call (a
// screen that owns the device API and closes when its devices go): the caller lets go of the
// device API inside `connectionState`, through the device API itself or through the facade.
class LettingGoAtState final : public KXDeviceDelegate {
 public:
  LettingGoAtState(LetGo& letGo, int state) : letGo_(letGo), state_(state) { implements({kxsel::connectionState}); }
  void connectionState(int state) override {
    if (state == state_) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
  const int state_;
};

// A device API with its sleeve connected (`connected`) or not, whose delegate lets go of it
// when the merged state becomes `state`.
std::shared_ptr<KXDevices> deviceApiLettingGoAt(LetGo& letGo, bool connected, int state) {
  auto fixture = std::make_shared<testing::ApiFixture>();
  letGo.keep(fixture);
  if (connected) fixture->sleeveState(2);
  auto delegate = std::make_shared<LettingGoAtState>(letGo, state);
  letGo.keep(delegate);
  fixture->api->addDelegate(delegate);
  return std::move(fixture->api);
}

void deviceApiDisconnect(LetGo& letGo) {
  auto api = deviceApiLettingGoAt(letGo, true, CONN_DISCONNECTED);
  auto& a = *api;
  letGo.hold(std::move(api));
  letGo.call([&] { a.disconnect(); });
}

void deviceApiConnect(LetGo& letGo) {
  auto api = deviceApiLettingGoAt(letGo, false, CONN_CONNECTING);
  auto& a = *api;
  letGo.hold(std::move(api));
  letGo.call([&] { a.connect(); });
}

// The same through the facade: its delegate lets go of the facade (the device API goes with it).
std::shared_ptr<OKTKXDevices> facadeLettingGoAt(LetGo& letGo, bool connected, int state) {
  auto fixture = std::make_shared<testing::ApiFixture>();
  letGo.keep(fixture);
  if (connected) fixture->sleeveState(2);
  auto facade = OKTKXDevices::create(std::move(fixture->api), std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  auto delegate = std::make_shared<LettingGoAtState>(letGo, state);
  letGo.keep(delegate);
  facade->addDelegate(delegate);
  return facade;
}

void facadeDisconnect(LetGo& letGo) {
  auto facade = facadeLettingGoAt(letGo, true, CONN_DISCONNECTED);
  auto& f = *facade;
  letGo.hold(std::move(facade));
  letGo.call([&] { f.disconnect(); });
}

void facadeConnect(LetGo& letGo) {
  auto facade = facadeLettingGoAt(letGo, false, CONN_CONNECTING);
  auto& f = *facade;
  letGo.hold(std::move(facade));
  letGo.call([&] { f.connect(); });
}

// The case's firmware loader tells its delegate of the download's start, on the main queue.
class LettingGoFirmwareDelegate final : public FirmwareDelegate {
 public:
  explicit LettingGoFirmwareDelegate(LetGo& letGo) : letGo_(letGo) {}
  void firmwareUpdateProgress(int, int) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

Bytes caseImage() {
  Bytes image(300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  const Bytes packed = chargingcase::packCaseName("Toravel");
  std::copy(packed.begin(), packed.end(), image.begin() + 12);
  return image;
}

void firmwareLoader(LetGo& letGo) {
  std::shared_ptr<devices::SimulatedChargingCase> sim;
  auto device = connectedCase(letGo, sim);
  if (!device) return;
  letGo.keep(device);
  auto delegate = std::make_shared<LettingGoFirmwareDelegate>(letGo);
  letGo.keep(delegate);
  device->protocolControl().closeSession();
  auto loader = std::make_shared<FirmwareLoader>(device->protocolControl());
  loader->setDelegate(delegate);
  auto& l = *loader;
  letGo.hold(std::move(loader));
  if (l.updateFirmware(caseImage())) testhome::waitRanOut("the download to start");
}

// ---- The places each holder calls out within a public call (and the same call from a loop's
// turn or a thread, as the library's own loops and threads make it) ------------------------

// A Bluetooth module's stream tells its delegate it is open within the caller's `open`.
class LettingGoAtBTEvent final : public BTStreamDelegate {
 public:
  LettingGoAtBTEvent(LetGo& letGo, int event) : letGo_(letGo), event_(event) {}
  void handleEvent(BTStream&, int event) override {
    if (event == event_) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
  const int event_;
};

void btStreamOpened(LetGo& letGo) {
  auto module = btBT301::create();
  module->setDelegate(std::make_shared<LettingGoAtBTEvent>(letGo, kBTStreamOpenCompleted));
  module->setNotificationsEnabled(true);
  BTStream& stream = *module;
  letGo.hold(std::shared_ptr<btBT301>(std::move(module)));
  letGo.setOff([&] { stream.open(); });
}

// A module asks its host (the caller's) to write within the caller's `btWrite`.
void btModuleWrite(LetGo& letGo) {
  auto host = std::make_shared<LettingGoModuleHost>(letGo, /*atWrite=*/true);
  letGo.keep(host);
  auto module = btBT301::create();
  module->setControlDelegate(host);
  auto& m = *module;
  letGo.hold(std::shared_ptr<btModule>(std::move(module)));
  const Bytes out{'A', 'T'};
  letGo.setOff([&] { (void)m.btWrite(out.data(), int(out.size()), nullptr); });
}

// A stream's core hands its bytes to the caller's send within the caller's `write`.
void btStreamCoreWrite(LetGo& letGo) {
  auto core = std::make_shared<BTStreamCore>([] { return true; },
                                             [&letGo](const uint8_t*, size_t) {
                                               letGo.inCallback();
                                               return true;
                                             });
  auto& c = *core;
  letGo.hold(std::move(core));
  const Bytes out{'O', 'K'};
  letGo.setOff([&] { (void)c.write(out.data(), out.size()); });
}

// A sleeve's and a pinpad's driver tell their delegates of their module's events within the
// module's call of them (the driver is its module's host).
template <class Delegate>
class LettingGoModuleEvents final : public Delegate {
 public:
  explicit LettingGoModuleEvents(LetGo& letGo) : letGo_(letGo) { this->implements({btsel::bluetoothDeviceConnected}); }
  void bluetoothDeviceConnected(const std::string&) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void pellanModuleEvent(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto delegate = std::make_shared<LettingGoModuleEvents<PellanDelegate>>(letGo);
  letGo.keep(delegate);
  auto driver = Pellan::create(*bench->manager);
  driver->addDelegate(delegate);
  auto& d = *driver;
  letGo.hold(std::move(driver), std::move(bench->manager));
  letGo.setOff([&] { d.bluetoothDeviceConnected("00:11:22:33:44:55"); });
}

void ppadModuleEvent(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto delegate = std::make_shared<LettingGoModuleEvents<PPadDelegate>>(letGo);
  letGo.keep(delegate);
  auto driver = PPad::create(*bench->manager);
  driver->addDelegate(delegate);
  auto& d = *driver;
  letGo.hold(std::move(driver), std::move(bench->manager));
  letGo.setOff([&] { d.bluetoothDeviceConnected("00:11:22:33:44:55"); });
}

// A sleeve's and a pinpad's driver made over the program's own manager tell their delegates
// of state 0 at once, within the caller's own `disconnect`, and go on with their link after it.
class LettingGoSleeveAtStateZero final : public PellanDelegate {
 public:
  explicit LettingGoSleeveAtStateZero(LetGo& letGo) : letGo_(letGo) { implements({sel::connectionState}); }
  void connectionState(int state) override {
    if (state == 0) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

class LettingGoPinpadAtStateZero final : public PPadDelegate {
 public:
  explicit LettingGoPinpadAtStateZero(LetGo& letGo) : letGo_(letGo) { implements({ppsel::ppadConnectionState}); }
  void ppadConnectionState(int state) override {
    if (state == 0) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

template <class Driver, class Delegate>
void driverDisconnected(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto delegate = std::make_shared<Delegate>(letGo);
  letGo.keep(delegate);
  auto driver = Driver::create(*bench->manager);
  driver->addDelegate(delegate);
  driver->managedConnect();  // state 1: the disconnect below changes it
  if (driver->connstate() != 1) {
    ADD_FAILURE() << "the driver did not move to state 1";
    return;
  }
  auto& d = *driver;
  letGo.hold(std::move(driver), std::move(bench->manager));
  letGo.setOff([&] { d.disconnect(); });
}

void pellanDisconnected(LetGo& letGo) { driverDisconnected<Pellan, LettingGoSleeveAtStateZero>(letGo); }
void ppadDisconnected(LetGo& letGo) { driverDisconnected<PPad, LettingGoPinpadAtStateZero>(letGo); }

// The AT-command module, made by its public `create`, tells its host (the caller's, carrying
// the module's bytes to a simulated module) of the link within the host's own `btConnect`,
// and goes on with the link after it.
class LettingGoLinkHost final : public BTModuleHost {
 public:
  explicit LettingGoLinkHost(LetGo& letGo) : letGo_(letGo) {
    devices::SimulatedBT301::Remote pinpad;
    pinpad.address = kAddress;
    pinpad.name = "PP-750";
    sim_.remotes = {pinpad};
  }
  static constexpr const char* kAddress = "00119F0A0B01";
  std::weak_ptr<btBT301> module;

  bool _bt301Write(const uint8_t* data, int* length, Error*) override {
    deliver(sim_.receive(std::string(reinterpret_cast<const char*>(data), size_t(*length))));
    return true;
  }
  bool _bt301SetEnabled(bool on, Error*) override {
    if (!on) {
      sim_.powerOff();
      return true;
    }
    deliver(sim_.powerOn());
    return true;
  }
  void bluetoothDeviceConnected(const std::string&) override { letGo_.inCallback(); }
  void bluetoothDeviceDisconnected(const std::string&) override {}
  bool bluetoothDeviceRequestedConnection(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> bluetoothDevicePINCodeRequired(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  void bluetoothDevicePassKeySent(const std::string&, const std::string&) override {}
  bool clientsRespondToSelector(std::string_view) override { return false; }

 private:
  // The module's answer, handed back as its owner does (the module is the caller's call's).
  void deliver(const std::string& out) {
    if (out.empty()) return;
    if (auto m = module.lock()) m->btAppendData(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  }
  LetGo& letGo_;
  devices::SimulatedBT301 sim_;  // called on the caller's thread only
};

void btBT301Connected(LetGo& letGo) {
  auto host = std::make_shared<LettingGoLinkHost>(letGo);
  letGo.keep(host);
  auto module = btBT301::create();
  module->setControlDelegate(host);
  host->module = module;
  auto& m = *module;
  letGo.hold(std::move(module));
  letGo.setOff([&] {
    Error e;
    EXPECT_TRUE(m.btConnect(LettingGoLinkHost::kAddress, "", &e)) << e.text;
  });
}

// The pinpad's command path writes an uncached command to the caller's link within the
// caller's `command`.
void ppadTransportCommand(LetGo& letGo) {
  auto link = std::make_shared<LettingGoLink>(letGo);
  letGo.keep(link);
  auto transport = std::make_shared<PPadTransport>();
  transport->fakeConnected = true;
  transport->setLink(link);
  auto& t = *transport;
  letGo.hold(std::move(transport));
  letGo.setOff([&] { (void)t.command(0x01, {0x02}, nullptr, /*cached=*/false); });
}

// A device's stream offers its bytes to its driver within the caller's `driverData`.
void eaStreamDriverData(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto driver = std::make_shared<LettingGoDriver>(letGo, LettingGoDriver::Where::kData);
  letGo.keep(driver);
  bench->manager->setDelegate(driver);
  bench->attach(echoIdentity());
  bench->manager->tryConnect();
  std::shared_ptr<EAStream> stream;
  if (!testhome::waitOnMainFor("the driver's stream", [&] { return (stream = driver->takeStream()) != nullptr; }))
    return;
  auto& s = *stream;
  letGo.hold(std::move(stream), std::move(bench->manager));
  const uint8_t bytes[] = {1, 2, 3};
  letGo.setOff([&] { (void)s.driverData(0, bytes, int(sizeof bytes)); });
}

// A driver of the caller's asked whether it claims a device, within the caller's
// `findAccessory`.
void eaManagerAsked(LetGo& letGo) {
  auto bench = std::make_shared<devices::AccessoryTestBench>();
  letGo.keep(bench);
  auto driver = std::make_shared<LettingGoDriver>(letGo, LettingGoDriver::Where::kAsked);
  letGo.keep(driver);
  bench->manager->setDelegate(driver);
  bench->attach(echoIdentity());
  if (!testhome::waitOnMainFor("the registry to list the device",
                               [&] { return bench->registry->connectedAccessories().size() == 1; }))
    return;
  auto& manager = *bench->manager;
  letGo.hold(std::move(bench->manager));
  letGo.setOff([&] { (void)manager.findAccessory(); });
}

// A stream of the caller's, handed to a stream connection, asked within the caller's
// `connect` whether it tells its own events: it lets go of the connection there.
class LettingGoInput final : public accessory::InputStream {
 public:
  explicit LettingGoInput(LetGo& letGo) : letGo_(letGo) {}
  void open() override {}
  void close() override {}
  accessory::StreamStatus status() const override { return accessory::StreamStatus::NotOpen; }
  void schedule(foundation::RunLoop&) override {}
  void remove(foundation::RunLoop&) override {}
  bool deliversOwnEvents() const override {
    letGo_.inCallback();
    return true;
  }
  ssize_t read(uint8_t*, size_t) override { return -1; }
  bool hasBytesAvailable() const override { return false; }

 private:
  LetGo& letGo_;
};

class QuietOutput final : public accessory::OutputStream {
 public:
  void open() override {}
  void close() override {}
  accessory::StreamStatus status() const override { return accessory::StreamStatus::NotOpen; }
  void schedule(foundation::RunLoop&) override {}
  void remove(foundation::RunLoop&) override {}
  bool deliversOwnEvents() const override { return true; }
  ssize_t write(const uint8_t*, size_t) override { return -1; }
  bool hasSpaceAvailable() const override { return false; }
};

void commStreamConnect(LetGo& letGo) {
  auto loop = std::make_shared<KXUNISDKCommRunLoop>();
  letGo.keep(loop);
  auto input = std::make_shared<LettingGoInput>(letGo);
  auto output = std::make_shared<QuietOutput>();
  letGo.keep(input);
  letGo.keep(output);
  auto comm = CommStream::initWithName("LetGo", loop.get());
  auto& c = *comm;
  letGo.hold(std::move(comm));
  letGo.setOff([&] { c.connect(input, output); });
}

// The device API's facade hears a driver's event and tells its own delegate, where the driver
// tells it.
void facadeDriverEvent(LetGo& letGo) {
  auto fixture = std::make_shared<testing::ApiFixture>();
  letGo.keep(fixture);
  auto facade = OKTKXDevices::create(fixture->api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  fixture->api.reset();
  auto delegate = std::make_shared<LettingGoAtState>(letGo, CONN_CONNECTED);
  letGo.keep(delegate);
  facade->addDelegate(delegate);
  auto& f = *facade;
  letGo.hold(std::move(facade));
  fixture->drivers.sleeve->state = 2;
  letGo.setOff([&] { f.devices().connectionState(2); });
}

// A driver door (the device API's hold on a driver of the caller's) calls its driver within
// the device API's call of it, made on the device API's loop or thread: the driver lets go of
// the door there.
template <class Interface>
class LettingGoManagedDriver final : public Interface {
 public:
  explicit LettingGoManagedDriver(LetGo& letGo) : letGo_(letGo) {}
  bool connectWithStreams(std::shared_ptr<accessory::InputStream>, std::shared_ptr<accessory::OutputStream>, Error*,
                          std::optional<uint64_t>) override {
    return letGo_.inCallback(), true;
  }

 private:
  LetGo& letGo_;
};

class LettingGoPinpadDriver final : public KXPinpadDriver {
 public:
  explicit LettingGoPinpadDriver(LetGo& letGo) : letGo_(letGo) {}
  int connectWithStreams(std::shared_ptr<accessory::InputStream>, std::shared_ptr<accessory::OutputStream>,
                         std::optional<uint64_t>) override {
    return letGo_.inCallback(), 0;
  }

 private:
  LetGo& letGo_;
};

template <class Interface>
class LettingGoStreamDriver final : public Interface {
 public:
  explicit LettingGoStreamDriver(LetGo& letGo) : letGo_(letGo) {}
  void connect() override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

// A driver that lets go of the door when the door asks it to disconnect: the call every driver
// door answers, those made of the door templates themselves among them.
template <class Interface>
class LettingGoOnDisconnect final : public Interface {
 public:
  explicit LettingGoOnDisconnect(LetGo& letGo) : letGo_(letGo) {}
  void disconnect() override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

// A door made of a driver door template (a caller may make one of its own driver) asked to
// disconnect its driver.
template <class Door, class Driver>
void templateDoor(LetGo& letGo) {
  auto driver = std::make_shared<Driver>(letGo);
  letGo.keep(driver);
  auto door = std::make_shared<Door>("driver", driver);
  auto& d = *door;
  letGo.hold(std::move(door));
  letGo.setOff([&] { d.disconnect(); });
}

template <class Door, class Driver>
void driverDoor(LetGo& letGo) {
  auto driver = std::make_shared<Driver>(letGo);
  letGo.keep(driver);
  auto door = std::make_shared<Door>("driver", driver);
  auto& d = *door;
  letGo.hold(std::move(door));
  if constexpr (requires { d.connect(); })
    letGo.setOff([&] { d.connect(); });
  else if constexpr (std::is_same_v<Driver, LettingGoPinpadDriver>)
    letGo.setOff([&] { (void)d.connectWithStreams(nullptr, nullptr, std::nullopt); });
  else
    letGo.setOff([&] { (void)d.connectWithStreams(nullptr, nullptr, nullptr, std::nullopt); });
}

// A radio of the caller's (a back end handed to a central): the central calls it within the
// caller's calls of the central and of its peripherals; it lets go of them where the row says.
class LettingGoRadio final : public bluetooth::Radio {
 public:
  enum class At { kScan, kServices };
  LettingGoRadio(LetGo& letGo, At at) : letGo_(letGo), at_(at) {}
  bluetooth::CentralState state() const override { return bluetooth::CentralState::PoweredOn; }
  void startScan(const std::vector<bluetooth::Uuid>&) override {
    if (at_ == At::kScan) letGo_.inCallback();
  }
  void stopScan() override {}
  std::optional<bluetooth::Advertisement> knownPeripheral(const bluetooth::Uuid& identifier) override {
    return bluetooth::Advertisement{identifier, "Let-go link", {}, -60};
  }
  void connect(const bluetooth::Uuid&) override {}
  void cancelConnection(const bluetooth::Uuid&) override {}
  void discoverServices(const bluetooth::Uuid&, const std::vector<bluetooth::Uuid>&) override {
    if (at_ == At::kServices) letGo_.inCallback();
  }
  void discoverCharacteristics(const bluetooth::Uuid&, const bluetooth::Uuid&, const std::vector<bluetooth::Uuid>&) override {}
  void setNotify(const bluetooth::Uuid&, const bluetooth::Uuid&, const bluetooth::Uuid&, bool) override {}
  void readValue(const bluetooth::Uuid&, const bluetooth::Uuid&, const bluetooth::Uuid&) override {}
  bool writeValue(const bluetooth::Uuid&, const bluetooth::Uuid&, const bluetooth::Uuid&, const Bytes&, bool) override {
    return true;
  }

 private:
  LetGo& letGo_;
  const At at_;
};

void centralScan(LetGo& letGo) {
  auto radio = std::make_shared<LettingGoRadio>(letGo, LettingGoRadio::At::kScan);
  letGo.keep(radio);
  auto delegate = std::make_shared<QuietCentralDelegate>();
  letGo.keep(delegate);
  auto central = bluetooth::CentralManager::create(delegate, "com.kestra.letgo.scan", radio);
  auto& c = *central;
  letGo.hold(std::move(central));
  letGo.setOff([&] { c.scanForPeripherals({}); });
}

void peripheralServices(LetGo& letGo) {
  auto radio = std::make_shared<LettingGoRadio>(letGo, LettingGoRadio::At::kServices);
  letGo.keep(radio);
  auto delegate = std::make_shared<QuietCentralDelegate>();
  letGo.keep(delegate);
  auto central = bluetooth::CentralManager::create(delegate, "com.kestra.letgo.services", radio);
  auto found = central->retrievePeripherals({kLetGoService});
  if (found.size() != 1) return testhome::waitRanOut("the peripheral the radio knows");
  auto& p = *found.front();
  letGo.hold(std::move(found.front()), std::move(central));
  letGo.setOff([&] { p.discoverServices({}); });
}

// A Bluetooth LE stream tells its control delegate of the link within the caller's
// `connectToDevice`.
class LettingGoBleControl final : public BTLEDelegate {
 public:
  explicit LettingGoBleControl(LetGo& letGo) : letGo_(letGo) {}
  void btleDeviceConnected(const std::shared_ptr<bluetooth::Peripheral>&) override { letGo_.inCallback(); }
  void btleDeviceDisconnected(const std::shared_ptr<bluetooth::Peripheral>&) override {}

 private:
  LetGo& letGo_;
};

void btleStreamConnect(LetGo& letGo) {
  auto radio = bluetooth::SimulatedRadio::create();
  letGo.keep(radio);
  devices::SimulatedBleDevice::Options options;
  options.startOn = true;
  auto device = std::make_shared<devices::SimulatedBleDevice>(radio, options);
  letGo.keep(device);
  auto stream = BTLEStream::create(radio);
  const auto found = stream->discoverSupportedDevices(3, true);
  if (!found || found->empty()) return testhome::waitRanOut("the peripheral to be discovered");
  auto control = std::make_shared<LettingGoBleControl>(letGo);
  letGo.keep(control);
  stream->setControlDelegate(control);
  auto& s = *stream;
  letGo.hold(std::move(stream));
  const auto peripheral = found->front();
  letGo.setOff([&] { (void)s.connectToDevice(peripheral, nullptr); });
}

// The case tells its delegate of its firmware loader's progress within the loader's call of it
// (the case is the loader's delegate), made where the row says.
class LettingGoAtProgress final : public OKTCDDelegate {
 public:
  explicit LettingGoAtProgress(LetGo& letGo) : letGo_(letGo) {}
  void toravelConnectionState(int) override {}
  void deviceButtonPressed(int) override {}
  void deviceButtonReleased(int) override {}
  void firmwareUpdateProgress(int, int) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void chargingCaseProgress(LetGo& letGo) {
  std::shared_ptr<devices::SimulatedChargingCase> sim;
  auto device = connectedCase(letGo, sim);
  if (!device) return;
  auto delegate = std::make_shared<LettingGoAtProgress>(letGo);
  letGo.keep(delegate);
  device->setDelegate(delegate);
  auto& d = *device;
  letGo.hold(std::move(device));
  letGo.setOff([&] { d.firmwareUpdateProgress(0, 10); });
}

const testhome::LetGoRow kRows[] = {
    {"OperationQueue", PlaceKind::FromAThread, "ABlockOnItsWorker", &operationQueue},
    {"KXUNISDKCommRunLoop", PlaceKind::FromAThread, "ABlockOnItsThread", &commRunLoop},
    {"BTStream", PlaceKind::FromAThread, "ItsBytesAvailableEvent", &btStream},
    {"BTLEStream", PlaceKind::FromAThread, "ItsInputFacesBytesAvailableEvent", &btleStream},
    {"Radio", PlaceKind::FromALoop, "SimulatedRadiosListener", &simulatedRadio},
    {"CentralManager", PlaceKind::FromAThread, "ItsDelegate", &centralManager},
    {"Pellan", PlaceKind::FromAThread, "ItsModuleSink", &pellan},
    {"PPad", PlaceKind::FromAThread, "ItsDelegatesPassThroughPacket", &pinpad},
    {"PPadTransport", PlaceKind::FromAThread, "ItsLinkOnItsCacheWriteThread", &ppadTransport},
    {"Printer", PlaceKind::FromALoop, "ItsDelegateWhileItsWriteThreadRuns", &printer},
    {"Printer", PlaceKind::InTheCall, "ItsDelegateToldOfAnEventHandedIn", &printerEventHandedIn},
    {"HttpClient", PlaceKind::FromALoop, "ACompletion", &httpClient},
    {"AccessoryManager", PlaceKind::FromALoop, "ItsConnectNotification", &accessoryRegistry},
    {"OKTCD", PlaceKind::FromALoop, "ItsDelegateTwoButtonsInOneReport", &chargingCase},
    {"OKTKXDevices", PlaceKind::FromALoop, "ItsDelegateTwoCaseButtonsInOneReport", &facadeOverTheCase},
    {"CommStream", PlaceKind::FromAThread, "ItsOwnersData", &commStream},
    {"Accessory", PlaceKind::FromALoop, "ItsDelegateWhenItGoes", &accessoryGone},
    {"BTStreamCore", PlaceKind::FromAThread, "ItsAnnouncementOnItsThread", &btStreamCore},
    {"EAManager", PlaceKind::FromAThread, "ItsDriversConnection", &eaManager},
    {"EAStream", PlaceKind::FromAThread, "ItsDriversData", &eaStream},
    {"PellanTransport", PlaceKind::InTheCall, "ItsLinkInACommand", &pellanTransport},
    {"btModule", PlaceKind::FromALoop, "ItsHostsDisconnectionsOnTheMainQueue", &btModuleHost},
    {"btBT301", PlaceKind::InTheCall, "ItsWorkQueueHandedTheDisconnect", &btBT301WorkQueue},
    {"Peripheral", PlaceKind::FromAThread, "ItsDelegatesServices", &peripheral},
    {"SimulatedPeripheral", PlaceKind::FromAThread, "ItsWriteHandler", &simulatedPeripheral},
    {"SimulatedPeripheral", PlaceKind::FromALoop, "ARadioListenerToldOfItsValue", &simulatedPeripheralNotifying},
    {"KXDevices", PlaceKind::InTheCall, "ItsDelegatesConnectionStateOnADriversEvent", &deviceApi},
    {"KXDevices", PlaceKind::FromALoop, "ItsDelegatesConnectionStateOnADriversEvent", &deviceApi},
    {"KXDevices", PlaceKind::FromAThread, "ItsDelegatesConnectionStateOnADriversEvent", &deviceApi},
    {"KXDevices", PlaceKind::InTheCall, "ItsDelegatesConnectionStateToldWithinDisconnect", &deviceApiDisconnect},
    {"KXDevices", PlaceKind::InTheCall, "ItsDelegatesConnectionStateToldWithinConnect", &deviceApiConnect},
    {"OKTKXDevices", PlaceKind::InTheCall, "ItsDelegatesConnectionStateToldWithinDisconnect", &facadeDisconnect},
    {"OKTKXDevices", PlaceKind::InTheCall, "ItsDelegatesConnectionStateToldWithinConnect", &facadeConnect},
    {"FirmwareLoader", PlaceKind::FromALoop, "ItsDelegatesProgress", &firmwareLoader},
    {"BTStream", PlaceKind::InTheCall, "OpenCompletedInOpen", &btStreamOpened},
    {"BTStream", PlaceKind::FromALoop, "OpenCompletedInOpen", &btStreamOpened},
    {"btModule", PlaceKind::InTheCall, "ItsHostAskedToWriteInBtWrite", &btModuleWrite},
    {"btModule", PlaceKind::FromAThread, "ItsHostAskedToWriteInBtWrite", &btModuleWrite},
    {"btBT301", PlaceKind::FromALoop, "ItsHostAskedToWriteInBtWrite", &btModuleWrite},
    {"btBT301", PlaceKind::FromAThread, "ItsHostAskedToWriteInBtWrite", &btModuleWrite},
    {"BTStreamCore", PlaceKind::InTheCall, "ItsSendInWrite", &btStreamCoreWrite},
    {"BTStreamCore", PlaceKind::FromALoop, "ItsSendInWrite", &btStreamCoreWrite},
    {"Pellan", PlaceKind::InTheCall, "ItsDelegatesToldOfItsModulesLink", &pellanModuleEvent},
    {"Pellan", PlaceKind::FromALoop, "ItsDelegatesToldOfItsModulesLink", &pellanModuleEvent},
    {"PPad", PlaceKind::InTheCall, "ItsDelegatesToldOfItsModulesLink", &ppadModuleEvent},
    {"PPad", PlaceKind::FromALoop, "ItsDelegatesToldOfItsModulesLink", &ppadModuleEvent},
    {"Pellan", PlaceKind::InTheCall, "ItsDelegatesToldOfStateZeroInDisconnect", &pellanDisconnected},
    {"PPad", PlaceKind::InTheCall, "ItsDelegatesToldOfStateZeroInDisconnect", &ppadDisconnected},
    {"btBT301", PlaceKind::InTheCall, "ItsHostToldOfTheLinkInBtConnect", &btBT301Connected},
    {"PPadTransport", PlaceKind::InTheCall, "ItsLinkInAnUncachedCommand", &ppadTransportCommand},
    {"PPadTransport", PlaceKind::FromALoop, "ItsLinkInAnUncachedCommand", &ppadTransportCommand},
    {"PellanTransport", PlaceKind::FromALoop, "ItsLinkInACommand", &pellanTransport},
    {"PellanTransport", PlaceKind::FromAThread, "ItsLinkInACommand", &pellanTransport},
    {"EAStream", PlaceKind::InTheCall, "ItsDriverGivenData", &eaStreamDriverData},
    {"EAStream", PlaceKind::FromALoop, "ItsDriverGivenData", &eaStreamDriverData},
    {"EAManager", PlaceKind::InTheCall, "ItsDriverAskedToClaimADevice", &eaManagerAsked},
    {"EAManager", PlaceKind::FromALoop, "ItsDriverAskedToClaimADevice", &eaManagerAsked},
    {"CommStream", PlaceKind::InTheCall, "ItsCallersStreamAskedInConnect", &commStreamConnect},
    {"CommStream", PlaceKind::FromALoop, "ItsCallersStreamAskedInConnect", &commStreamConnect},
    {"OKTKXDevices", PlaceKind::FromAThread, "ItsDelegateToldOfADriversEvent", &facadeDriverEvent},
    {"OKTCD", PlaceKind::InTheCall, "ItsDelegateToldOfTheLoadersProgress", &chargingCaseProgress},
    {"CentralManager", PlaceKind::InTheCall, "ItsCallersRadioAskedToScan", &centralScan},
    {"CentralManager", PlaceKind::FromALoop, "ItsCallersRadioAskedToScan", &centralScan},
    {"Peripheral", PlaceKind::InTheCall, "ItsCentralsRadioAskedForServices", &peripheralServices},
    {"Peripheral", PlaceKind::FromALoop, "ItsCentralsRadioAskedForServices", &peripheralServices},
    {"BTLEStream", PlaceKind::InTheCall, "ItsControlDelegateToldOfTheLinkInConnect", &btleStreamConnect},
    {"BTLEStream", PlaceKind::FromALoop, "ItsControlDelegateToldOfTheLinkInConnect", &btleStreamConnect},
    {"KXSleeveDoor", PlaceKind::FromALoop, "DriverAskedToLinkTheStreams",
     &driverDoor<KXSleeveDoor, LettingGoManagedDriver<KXSleeveDriver>>},
    {"KXSleeveDoor", PlaceKind::FromAThread, "DriverAskedToLinkTheStreams",
     &driverDoor<KXSleeveDoor, LettingGoManagedDriver<KXSleeveDriver>>},
    {"KXPrinterDoor", PlaceKind::FromALoop, "DriverAskedToLinkTheStreams",
     &driverDoor<KXPrinterDoor, LettingGoManagedDriver<KXPrinterDriver>>},
    {"KXPrinterDoor", PlaceKind::FromAThread, "DriverAskedToLinkTheStreams",
     &driverDoor<KXPrinterDoor, LettingGoManagedDriver<KXPrinterDriver>>},
    {"KXPinpadDoor", PlaceKind::FromALoop, "DriverAskedToLinkTheStreams", &driverDoor<KXPinpadDoor, LettingGoPinpadDriver>},
    {"KXPinpadDoor", PlaceKind::FromAThread, "DriverAskedToLinkTheStreams", &driverDoor<KXPinpadDoor, LettingGoPinpadDriver>},
    {"KXStreamDoor", PlaceKind::FromALoop, "DriverAskedToConnect",
     &driverDoor<KXStreamDoor, LettingGoStreamDriver<KXStreamDriver>>},
    {"KXStreamDoor", PlaceKind::FromAThread, "DriverAskedToConnect",
     &driverDoor<KXStreamDoor, LettingGoStreamDriver<KXStreamDriver>>},
    {"KXAdapterDoor", PlaceKind::FromALoop, "DriverAskedToConnect",
     &driverDoor<KXAdapterDoor, LettingGoStreamDriver<KXSerialAdapterDriver>>},
    {"KXAdapterDoor", PlaceKind::FromAThread, "DriverAskedToConnect",
     &driverDoor<KXAdapterDoor, LettingGoStreamDriver<KXSerialAdapterDriver>>},
    {"KXDriverDoor", PlaceKind::FromALoop, "DriverAskedToDisconnect",
     &templateDoor<KXDriverDoor<KXPrinterDriver>, LettingGoOnDisconnect<KXPrinterDriver>>},
    {"KXDriverDoor", PlaceKind::FromAThread, "DriverAskedToDisconnect",
     &templateDoor<KXDriverDoor<KXPrinterDriver>, LettingGoOnDisconnect<KXPrinterDriver>>},
    {"KXManagedDoor", PlaceKind::FromALoop, "DriverAskedToDisconnect",
     &templateDoor<KXManagedDoor<KXSleeveDriver>, LettingGoOnDisconnect<KXSleeveDriver>>},
    {"KXManagedDoor", PlaceKind::FromAThread, "DriverAskedToDisconnect",
     &templateDoor<KXManagedDoor<KXSleeveDriver>, LettingGoOnDisconnect<KXSleeveDriver>>},
    {"KXStreamCalls", PlaceKind::FromALoop, "DriverAskedToDisconnect",
     &templateDoor<KXStreamCalls<KXStreamDriver>, LettingGoOnDisconnect<KXStreamDriver>>},
    {"KXStreamCalls", PlaceKind::FromAThread, "DriverAskedToDisconnect",
     &templateDoor<KXStreamCalls<KXStreamDriver>, LettingGoOnDisconnect<KXStreamDriver>>},
};

TEST_P(LetGoInOwnCallback, EndsFreesNothingInUseAndWaitsForNothingThatWaitsForIt) {
  testhome::runLetGoRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Each, LetGoInOwnCallback, ::testing::ValuesIn(kRows), testhome::letGoRowName);

// ---- The driver doors: the caller's driver (and the streams handed on to it) only within the
// device API's own call of the door --------------------------------------------------------

// A driver of the caller's that marks each call the door makes of it.
template <class Interface>
class MarkedManagedDriver final : public Interface {
 public:
  explicit MarkedManagedDriver(testhome::WithinTheCall& within) : within_(within) {}
  bool connectWithStreams(std::shared_ptr<accessory::InputStream>, std::shared_ptr<accessory::OutputStream>, Error*,
                          std::optional<uint64_t>) override {
    return within_.callback(), true;
  }

 private:
  testhome::WithinTheCall& within_;
};

class MarkedPinpadDriver final : public KXPinpadDriver {
 public:
  explicit MarkedPinpadDriver(testhome::WithinTheCall& within) : within_(within) {}
  int connectWithStreams(std::shared_ptr<accessory::InputStream>, std::shared_ptr<accessory::OutputStream>,
                         std::optional<uint64_t>) override {
    return within_.callback(), 0;
  }

 private:
  testhome::WithinTheCall& within_;
};

template <class Interface>
class MarkedStreamDriver final : public Interface {
 public:
  explicit MarkedStreamDriver(testhome::WithinTheCall& within) : within_(within) {}
  void connect() override { within_.callback(); }

 private:
  testhome::WithinTheCall& within_;
};

template <class Interface>
class MarkedOnDisconnect final : public Interface {
 public:
  explicit MarkedOnDisconnect(testhome::WithinTheCall& within) : within_(within) {}
  void disconnect() override { within_.callback(); }

 private:
  testhome::WithinTheCall& within_;
};

template <class Door, class Driver>
Door doorOver(testhome::WithinTheCall& within) {
  return Door("driver", std::make_shared<Driver>(within));
}

struct DoorRow {
  const char* name;
  void (*callInside)(testhome::WithinTheCall&);
};
void PrintTo(const DoorRow& row, std::ostream* os) { *os << row.name; }

const DoorRow kDoorRows[] = {
    {"KXSleeveDoor_DriverAskedToLinkTheStreams",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXSleeveDoor, MarkedManagedDriver<KXSleeveDriver>>(within);
       within.during([&] { EXPECT_TRUE(door.connectWithStreams(nullptr, nullptr, nullptr, std::nullopt)); });
     }},
    {"KXPrinterDoor_DriverAskedToLinkTheStreams",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXPrinterDoor, MarkedManagedDriver<KXPrinterDriver>>(within);
       within.during([&] { EXPECT_TRUE(door.connectWithStreams(nullptr, nullptr, nullptr, std::nullopt)); });
     }},
    {"KXPinpadDoor_DriverAskedToLinkTheStreams",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXPinpadDoor, MarkedPinpadDriver>(within);
       within.during([&] { EXPECT_EQ(door.connectWithStreams(nullptr, nullptr, std::nullopt), 0); });
     }},
    {"KXStreamDoor_DriverAskedToConnect",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXStreamDoor, MarkedStreamDriver<KXStreamDriver>>(within);
       within.during([&] { door.connect(); });
     }},
    {"KXAdapterDoor_DriverAskedToConnect",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXAdapterDoor, MarkedStreamDriver<KXSerialAdapterDriver>>(within);
       within.during([&] { door.connect(); });
     }},
    // The door templates themselves, made of a driver of the caller's.
    {"KXDriverDoor_DriverAskedToDisconnect",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXDriverDoor<KXPrinterDriver>, MarkedOnDisconnect<KXPrinterDriver>>(within);
       within.during([&] { door.disconnect(); });
     }},
    {"KXManagedDoor_DriverAskedToDisconnect",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXManagedDoor<KXSleeveDriver>, MarkedOnDisconnect<KXSleeveDriver>>(within);
       within.during([&] { door.disconnect(); });
     }},
    {"KXStreamCalls_DriverAskedToDisconnect",
     [](testhome::WithinTheCall& within) {
       const auto door = doorOver<KXStreamCalls<KXStreamDriver>, MarkedOnDisconnect<KXStreamDriver>>(within);
       within.during([&] { door.disconnect(); });
     }},
};

class DriverDoorCallsBackWithinTheCall : public ::testing::TestWithParam<DoorRow> {};

TEST_P(DriverDoorCallsBackWithinTheCall, TheDriverOnlyInTheDoorsCall) {
  testhome::WithinTheCall within;
  GetParam().callInside(within);
  within.expectOnlyWithin();
}

INSTANTIATE_TEST_SUITE_P(Each, DriverDoorCallsBackWithinTheCall, ::testing::ValuesIn(kDoorRows),
                         [](const ::testing::TestParamInfo<DoorRow>& row) { return std::string(row.param.name); });

}  // namespace letgo_rows
}  // namespace
}  // namespace kestra
