// The hub folder's let-go rows (testing/home/LetGo.h): the hub, the serial adapter, their port
// devices and streams, the hidraw reader and the hub readers, each let go by its caller from
// inside its own callback.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/accessory/AccessoryManager.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/CarvikStreams.h"
#include "sdk/hub/HidrawReader.h"
#include "sdk/hub/HubPort.h"
#include "sdk/hub/HubReaders.h"
#include "sdk/hub/USBManager.h"
#include "sdk/transport/EAManager.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"
#include "testing/devices/hub/SimulatedHub.h"
#include "testing/devices/hub/SimulatedSerialAdapter.h"
#include "testing/home/LetGo.h"
#include "testing/home/WaitRanOut.h"

namespace kestra {
namespace {

namespace fs = std::filesystem;
using testhome::LetGo;
using testhome::LetGoInOwnCallback;
using testhome::PlaceKind;

// A registry over a folder of its own (and the serial accessories' file, when given), a
// run-loop thread and an accessory manager. The row takes the manager over: it goes with the
// object the row lets go of, which it holds. At its end the bench waits until every stream
// has let go of the run-loop thread.
struct Bench {
  fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "kestra-hub-letgo-XXXXXX").string();
    return ::mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
  }();
  std::unique_ptr<accessory::AccessoryManager> registry;
  std::unique_ptr<KXUNISDKCommRunLoop> comm = std::make_unique<KXUNISDKCommRunLoop>();
  std::shared_ptr<EAManager> manager;
  std::unique_ptr<devices::SimulatedAccessory> sim;

  // `serial`: the serial accessories' file, written into the bench's folder, names them.
  explicit Bench(const nlohmann::json& serial = nullptr) {
    if (serial.is_null()) {
      registry = std::make_unique<accessory::AccessoryManager>(dir);
    } else {
      std::ofstream(dir / "serial-accessories.json") << serial.dump();
      registry = std::make_unique<accessory::AccessoryManager>(dir / "accessories", dir / "serial-accessories.json");
    }
    manager = EAManager::create(*registry, *comm);
  }
  ~Bench() {
    if (sim) sim->detach();
    if (!testhome::waitOnMainFor("the streams to let go of the run-loop thread", [&] {
          return GlobalQueue::running() == 0 && comm->requestCounter() == 0;
        }))
      return;
    sim.reset();
    comm.reset();
    registry.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  [[nodiscard]] bool listed(size_t count) {
    return testhome::waitOnMainFor("the registry to list the accessory",
                                   [&] { return registry->connectedAccessories().size() == count; });
  }
};

// ---- The hub and its port devices -----------------------------------------------------------

// The hub's control delegate hears the hub connected, on the main queue.
class LettingGoHubControl final : public HubControlDelegate {
 public:
  explicit LettingGoHubControl(LetGo& letGo) : letGo_(letGo) {}
  void TrelmoConnected() override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

// A hub driver with `control` as its control delegate, its simulated hub attached and listed
// (empty when the listing ran out of time, which fails the row).
std::shared_ptr<USBManager> attachedHub(LetGo& letGo, const std::shared_ptr<HubControlDelegate>& control,
                                        std::shared_ptr<Bench>& bench) {
  bench = std::make_shared<Bench>();
  letGo.keep(bench);
  letGo.keep(control);
  auto hub = USBManager::create();
  hub->setControlDelegate(control);
  bench->manager->setDelegate(hub);
  auto sim = std::make_unique<devices::SimulatedHub>(devices::SimulatedHub::identity(), bench->dir, 2);
  sim->attach();
  bench->sim = std::move(sim);
  if (!bench->listed(1)) return nullptr;
  return hub;
}

void usbManager(LetGo& letGo) {
  std::shared_ptr<Bench> bench;
  auto hub = attachedHub(letGo, std::make_shared<LettingGoHubControl>(letGo), bench);
  if (!hub) return;
  auto& manager = *bench->manager;
  // The accessory manager holds the drivers registered with it: both go.
  letGo.hold(std::move(hub), std::move(bench->manager));
  letGo.call([&] { manager.tryConnect(); });
}

// A port device's delegate hears the port's bytes on the run-loop thread (the hub passes them
// on as its accessory manager would).
class LettingGoPortDelegate final : public TrelmoDeviceDelegate {
 public:
  explicit LettingGoPortDelegate(LetGo& letGo) : letGo_(letGo) {}
  void TrelmoDataReceivedForDevice(TrelmoDevice&, const Bytes&) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void trelmoDevice(LetGo& letGo) {
  auto delegate = std::make_shared<LettingGoPortDelegate>(letGo);
  letGo.keep(delegate);
  auto device = TrelmoDevice::create(std::make_shared<USBStream>(1, 1, 2, std::weak_ptr<USBManager>()), false);
  device->setDelegate(delegate);
  auto& d = *device;
  letGo.hold(std::move(device));
  const Bytes bytes{1, 2, 3};
  letGo.setOff([&] { (void)d.accessoryData(0, bytes.data(), int(bytes.size())); });
}

// A port's stream face tells its delegate of bytes it was given.
class LettingGoPortStreamDelegate final : public TrelmoStreamDelegate {
 public:
  explicit LettingGoPortStreamDelegate(LetGo& letGo) : letGo_(letGo) {}
  void handleEvent(int event) override {
    if (event == kTrelmoHasBytesAvailable) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

void trelmoStream(LetGo& letGo) {
  auto delegate = std::make_shared<LettingGoPortStreamDelegate>(letGo);
  letGo.keep(delegate);
  auto stream = std::make_shared<TrelmoStream>(std::weak_ptr<USBStream>());
  stream->setDelegate(delegate);
  stream->setNotificationsEnabled(true);
  stream->open();
  stream->setDataNotification({}, 1, {});
  auto& s = *stream;
  letGo.hold(std::move(stream));
  const Bytes bytes{1, 2, 3};
  s.streamAppendData(bytes.data(), int(bytes.size()));
  letGo.setOff([&] { s.streamNotify(); });
}

// ---- The serial adapter ---------------------------------------------------------------------

class LettingGoAdapterControl final : public CarvikControlDelegate {
 public:
  explicit LettingGoAdapterControl(LetGo& letGo) : letGo_(letGo) {}
  void carvikConnected() override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

// The adapter's control delegate hears it connected, on the main queue.
void carvikStream(LetGo& letGo) {
  auto sim = std::make_shared<devices::SimulatedSerialAdapter>();
  letGo.keep(sim);
  auto bench = std::make_shared<Bench>(nlohmann::json{{"accessories",
                                                        {{{"name", "Carvik Adapter"},
                                                          {"modelNumber", "R"},
                                                          {"serialNumber", "C42"},
                                                          {"firmwareRevision", "1.24.0"},
                                                          {"protocolStrings", {"com.sabrel.carvik.communication"}},
                                                          {"devices", {sim->slavePath()}},
                                                          {"baudRate", 115200}}}}});
  letGo.keep(bench);
  auto control = std::make_shared<LettingGoAdapterControl>(letGo);
  letGo.keep(control);
  auto adapter = CarvikStream::create();
  adapter->setControlDelegate(control);
  bench->manager->setDelegate(adapter);
  if (!bench->listed(1)) return;
  auto& manager = *bench->manager;
  letGo.hold(std::move(adapter), std::move(bench->manager));
  letGo.call([&] { manager.tryConnect(); });
}

// The serial adapter over its RS-232 port (a pseudo-terminal the simulator holds), connected:
// the bench keeps the simulator and the registry; the adapter and the manager that holds it are
// the row's to let go of.
struct SerialAdapter {
  std::shared_ptr<Bench> bench;
  std::shared_ptr<CarvikStream> adapter = CarvikStream::create();
};

class QuietAdapterControl final : public CarvikControlDelegate {
 public:
  std::atomic<bool> connected{false};
  void carvikConnected() override { connected = true; }
};

std::optional<SerialAdapter> serialAdapter(LetGo& letGo) {
  auto sim = std::make_shared<devices::SimulatedSerialAdapter>();
  letGo.keep(sim);
  SerialAdapter a;
  a.bench = std::make_shared<Bench>(nlohmann::json{{"accessories",
                                                     {{{"name", "Carvik Adapter"},
                                                       {"modelNumber", "R"},
                                                       {"serialNumber", "C42"},
                                                       {"firmwareRevision", "1.24.0"},
                                                       {"protocolStrings", {"com.sabrel.carvik.communication"}},
                                                       {"devices", {sim->slavePath()}},
                                                       {"baudRate", 115200}}}}});
  letGo.keep(a.bench);
  auto control = std::make_shared<QuietAdapterControl>();
  letGo.keep(control);
  a.adapter->setControlDelegate(control);
  a.bench->manager->setDelegate(a.adapter);
  if (!a.bench->listed(1)) return std::nullopt;
  a.bench->manager->tryConnect();
  if (!testhome::waitOnMainFor("the adapter to connect", [&] { return control->connected.load(); })) return std::nullopt;
  return a;
}

// The adapter's stream delegate hears it open within the caller's `serialConnect`.
class LettingGoAdapterStream final : public CarvikStreamDelegate {
 public:
  explicit LettingGoAdapterStream(LetGo& letGo) : letGo_(letGo) {}
  void handleEvent(int event) override {
    if (event == kStreamOpenCompleted) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

void carvikStreamOpened(LetGo& letGo) {
  auto a = serialAdapter(letGo);
  if (!a) return;
  auto delegate = std::make_shared<LettingGoAdapterStream>(letGo);
  letGo.keep(delegate);
  a->adapter->setDelegate(delegate);
  a->adapter->open();
  auto& adapter = *a->adapter;
  letGo.hold(std::move(a->adapter), std::move(a->bench->manager));
  letGo.setOff([&] { (void)adapter.serialConnect(); });
}

// The adapter's stream pair (`carvikStreams`) over its open serial link: a side opens within the
// program's `open`, and the program, which holds only that side, lets go of it in
// `OpenCompleted`.
class LettingGoSide final : public accessory::StreamDelegate {
 public:
  explicit LettingGoSide(LetGo& letGo) : letGo_(letGo) {}
  void handleEvent(accessory::Stream&, accessory::StreamEvent event) override {
    if (event == accessory::StreamEvent::OpenCompleted) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

// `adapterOpen`: the adapter's own stream is opened before its serial link comes up, so the
// side finds it open; else the link comes up first (as the device API connects it) and the
// side's `open` opens the adapter's stream, which tells the side's opening through its relay.
void carvikSide(LetGo& letGo, bool input, bool adapterOpen = true) {
  auto a = serialAdapter(letGo);
  if (!a) return;
  if (adapterOpen) a->adapter->open();
  if (!a->adapter->serialConnect()) return testhome::waitRanOut("the adapter's serial link");
  if (!adapterOpen && a->adapter->streamStatus() == 2) {
    ADD_FAILURE() << "the adapter's stream opened with its serial link";
    return;
  }
  auto pair = carvikStreams(a->adapter);
  std::shared_ptr<accessory::Stream> side =
      input ? std::shared_ptr<accessory::Stream>(std::move(pair.input)) : std::shared_ptr<accessory::Stream>(std::move(pair.output));
  pair = {};
  auto delegate = std::make_shared<LettingGoSide>(letGo);
  letGo.keep(delegate);
  side->setDelegate(delegate);
  // The adapter and the manager that holds it go with the side (as the program would let go
  // of all it held).
  struct Rest {
    std::shared_ptr<CarvikStream> adapter;
    std::shared_ptr<EAManager> manager;
  };
  auto rest = std::make_shared<Rest>(Rest{std::move(a->adapter), std::move(a->bench->manager)});
  auto& s = *side;
  letGo.hold(std::move(side), std::move(rest));
  letGo.setOff([&] { s.open(); });
}

void carvikInput(LetGo& letGo) { carvikSide(letGo, true); }
void carvikInputOverALinkFirst(LetGo& letGo) { carvikSide(letGo, true, /*adapterOpen=*/false); }
void carvikOutput(LetGo& letGo) { carvikSide(letGo, false); }

// ---- The hidraw reader and the hub readers ---------------------------------------------------

// A keyboard-mode scanner's packet pair, as hidraw gives its reports; the row types a code.
struct ScannerPair {
  int host = -1, device = -1;
  ScannerPair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) == 0) {
      host = sv[0];
      device = sv[1];
    }
  }
  ~ScannerPair() {
    if (device >= 0) ::close(device);
  }
  // Sends one report (a key down, or all keys up).
  void report(const Bytes& r) const {
    if (::send(device, r.data(), r.size(), MSG_NOSIGNAL) != ssize_t(r.size()))
      testhome::waitRanOut("the scanner's report to be written");
  }
  // Types `text` and Enter, each key down and up.
  void type(const std::string& text) const {
    for (char c : text + "\r") {
      const auto r = devices::SimulatedHub::keyReport(c);
      if (!r) return testhome::waitRanOut("a key report for the text");
      report(*r);
      report(Bytes(8, 0));
    }
  }
};

const HidrawDevice kScanner{"/dev/hidraw-letgo", "Scanner", 0x0C2E, 0x0B61, "hid.barcode"};

// The hidraw reader's driver is given the reports on the run-loop thread: it lets go of the
// reader there.
class LettingGoReaderDriver final : public AccessoryManagerDelegate {
 public:
  explicit LettingGoReaderDriver(LetGo& letGo) : letGo_(letGo) {}
  std::optional<std::vector<std::string>> accessoryShouldConnect(const std::string&,
                                                                 std::vector<std::string> channels) override {
    return channels;
  }
  void accessoryConnected(const std::shared_ptr<EAStream>&) override {}
  int accessoryData(int, const uint8_t*, int length) override {
    letGo_.inCallback();
    return length;
  }
  void accessoryDisconnected(const std::shared_ptr<EAStream>&) override {}

 private:
  LetGo& letGo_;
};

void hidrawReader(LetGo& letGo) {
  auto comm = std::make_shared<KXUNISDKCommRunLoop>();
  letGo.keep(comm);
  auto pair = std::make_shared<ScannerPair>();
  letGo.keep(pair);
  auto reader = HidrawReader::open(kScanner, std::make_shared<LettingGoReaderDriver>(letGo), pair->host, comm.get());
  if (!reader) return testhome::waitRanOut("the reader to open");
  letGo.hold(std::move(reader));
  // One report: the reader is gone once its driver has it.
  pair->report(Bytes(8, 0));
}

// A barcode reader's delegate hears a typed code on the main queue; the caller lets go of the
// reader and of the hidraw reader that feeds it.
class LettingGoReaders final : public HubReaderDelegate {
 public:
  explicit LettingGoReaders(LetGo& letGo) : letGo_(letGo) {}
  void kxdev_barcodeData(const Bytes&) override { letGo_.inCallback(); }

 private:
  LetGo& letGo_;
};

void hubReader(LetGo& letGo) {
  auto comm = std::make_shared<KXUNISDKCommRunLoop>();
  letGo.keep(comm);
  auto pair = std::make_shared<ScannerPair>();
  letGo.keep(pair);
  auto readers = std::make_shared<LettingGoReaders>(letGo);
  letGo.keep(readers);
  auto barcode = BarcodeHID::create();
  barcode->setDelegate(readers);
  auto reader = HidrawReader::open(kScanner, barcode, pair->host, comm.get());
  if (!reader) return testhome::waitRanOut("the reader to open");
  letGo.hold(std::move(barcode), std::move(reader));
  pair->type("A-42");
}

// The hub's control delegate hears it go within the caller's `disconnect`.
class LettingGoAtHubsEnd final : public HubControlDelegate {
 public:
  explicit LettingGoAtHubsEnd(LetGo& letGo) : letGo_(letGo) {}
  std::atomic<bool> connected{false};
  void TrelmoConnected() override { connected = true; }
  void TrelmoDisconnected() override {
    if (connected) letGo_.inCallback();
  }

 private:
  LetGo& letGo_;
};

void usbManagerDisconnected(LetGo& letGo) {
  std::shared_ptr<Bench> bench;
  auto control = std::make_shared<LettingGoAtHubsEnd>(letGo);
  auto hub = attachedHub(letGo, control, bench);
  if (!hub) return;
  bench->manager->tryConnect();
  if (!testhome::waitOnMainFor("the hub to connect", [&] { return control->connected.load(); })) return;
  auto& h = *hub;
  letGo.hold(std::move(hub), std::move(bench->manager));
  letGo.setOff([&] { h.disconnect(); });
}

const testhome::LetGoRow kRows[] = {
    {"USBManager", PlaceKind::FromAThread, "ItsControlDelegatesConnection", &usbManager},
    {"USBManager", PlaceKind::InTheCall, "ItsControlDelegateToldOfItsEndInDisconnect", &usbManagerDisconnected},
    {"USBManager", PlaceKind::FromALoop, "ItsControlDelegateToldOfItsEndInDisconnect", &usbManagerDisconnected},
    {"TrelmoDevice", PlaceKind::InTheCall, "ItsDelegatesPortData", &trelmoDevice},
    {"TrelmoDevice", PlaceKind::FromALoop, "ItsDelegatesPortData", &trelmoDevice},
    {"TrelmoDevice", PlaceKind::FromAThread, "ItsDelegatesPortData", &trelmoDevice},
    {"TrelmoStream", PlaceKind::InTheCall, "ItsDelegatesBytesAvailable", &trelmoStream},
    {"TrelmoStream", PlaceKind::FromALoop, "ItsDelegatesBytesAvailable", &trelmoStream},
    {"TrelmoStream", PlaceKind::FromAThread, "ItsDelegatesBytesAvailable", &trelmoStream},
    {"CarvikStream", PlaceKind::InTheCall, "ItsStreamOpenInSerialConnect", &carvikStreamOpened},
    {"CarvikStream", PlaceKind::FromALoop, "ItsStreamOpenInSerialConnect", &carvikStreamOpened},
    {"CarvikInput", PlaceKind::InTheCall, "OpenCompletedInOpen", &carvikInput},
    {"CarvikInput", PlaceKind::FromALoop, "OpenCompletedInOpen", &carvikInput},
    {"CarvikInput", PlaceKind::FromAThread, "OpenCompletedInOpen", &carvikInput},
    {"CarvikInput", PlaceKind::InTheCall, "OpenCompletedInOpenWithTheAdaptersStreamNotOpen", &carvikInputOverALinkFirst},
    {"CarvikInput", PlaceKind::FromALoop, "OpenCompletedInOpenWithTheAdaptersStreamNotOpen", &carvikInputOverALinkFirst},
    {"CarvikOutput", PlaceKind::InTheCall, "OpenCompletedInOpen", &carvikOutput},
    {"CarvikOutput", PlaceKind::FromALoop, "OpenCompletedInOpen", &carvikOutput},
    {"CarvikOutput", PlaceKind::FromAThread, "OpenCompletedInOpen", &carvikOutput},
    {"CarvikStream", PlaceKind::FromAThread, "ItsControlDelegatesConnection", &carvikStream},
    {"HidrawReader", PlaceKind::FromALoop, "ItsDriversReport", &hidrawReader},
    {"HubReader", PlaceKind::FromALoop, "BarcodesDelegateToldACode", &hubReader},
};

TEST_P(LetGoInOwnCallback, EndsFreesNothingInUseAndWaitsForNothingThatWaitsForIt) {
  testhome::runLetGoRow(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hub, LetGoInOwnCallback, ::testing::ValuesIn(kRows), testhome::letGoRowName);

// The hidraw reader asks its driver whether it claims the device within `open`, before the
// caller holds the reader.
class ClaimingDriver final : public AccessoryManagerDelegate {
 public:
  explicit ClaimingDriver(testhome::WithinTheCall& within) : within_(within) {}
  std::optional<std::vector<std::string>> accessoryShouldConnect(const std::string&,
                                                                 std::vector<std::string> channels) override {
    within_.callback();
    return channels;
  }
  void accessoryConnected(const std::shared_ptr<EAStream>&) override {}
  int accessoryData(int, const uint8_t*, int length) override { return length; }
  void accessoryDisconnected(const std::shared_ptr<EAStream>&) override {}

 private:
  testhome::WithinTheCall& within_;
};

TEST(HubCallsBackWithinTheCall, HidrawReader_DriverAskedToClaimTheDeviceInOpen) {
  testhome::WithinTheCall within;
  auto comm = std::make_shared<KXUNISDKCommRunLoop>();
  ScannerPair pair;
  std::shared_ptr<HidrawReader> reader;
  within.during([&] { reader = HidrawReader::open(kScanner, std::make_shared<ClaimingDriver>(within), pair.host, comm.get()); });
  EXPECT_TRUE(reader);
  reader.reset();
  within.expectOnlyWithin();
}

}  // namespace
}  // namespace kestra
