// Every call of the facade's lists (KXDevicesAPI.inc, with KXPrinterAPI.inc inside it) walked
// through the real road, once for every production adapter: OKTKXDevices -> KXDevices -> the
// adapter (PPadPinpad, PellanSleeve, PrinterDevice, the hub's and the serial adapter's
// drivers, BTLELink with the sleeve behind it) -> the driver -> the simulated device over
// the accessory layer, a pseudo-terminal or the simulated radio; and the facade with the
// charging case alone. For each call, what the device does with it is read off the
// simulator and compared with that device's column of the support table
// (KXDeviceSupport.inc). A call without a row, a row without a call, and a call that ends in
// a "no device" body (-20 "No device connected", or the pinpad's "not connected" status 16)
// while its device is connected all fail.
//
// Each call gets sample arguments: zero values, empty data, out-places to write into, and an
// error slot. The table's "Quiet" rows are calls that the SDK answers without a command with
// those arguments (pure functions, the driver's own state, or arguments refused first).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <cctype>
#include <limits>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/accessory/AccessoryManager.h"
#include "platform/bluetooth/BluetoothUuid.h"
#include "platform/bluetooth/SimulatedRadio.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/BTLELink.h"
#include "testing/sdk/device/KXDevicesAdapterBench.h"
#include "testing/sdk/device/KXDevicesPinpadFixture.h"
#include "sdk/device/OKTCD.h"
#include "sdk/device/OKTEADSessionController.h"
#include "sdk/device/PrinterDevice.h"
#include "sdk/printer/Printer.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/sleeve/PellanModels.h"
#include "sdk/rf/RFWrapper.h"
#include "sdk/transport/BTLEStream.h"
#include "sdk/transport/BTStreamCore.h"
#include "sdk/transport/EAManager.h"
#include "sdk/transport/GlobalQueue.h"
#include "sdk/transport/KXUNISDKCommRunLoop.h"
#include "sdk/transport/bluetooth/btBT301.h"
#include "testing/devices/base/ClockPump.h"
#include "testing/devices/chargingcase/SimulatedChargingCase.h"
#include "testing/devices/hub/SimulatedHub.h"
#include "testing/devices/hub/SimulatedSerialAdapter.h"
#include "testing/devices/printer/SimulatedPrinter.h"
#include "testing/devices/rf/SimulatedPn544.h"
#include "testing/devices/sleeve/SimulatedBleSleeve.h"
#include "testing/devices/sleeve/SleeveTestBench.h"

namespace kestra::testing {
namespace {

using foundation::Bytes;

// ---- Sample arguments ----------------------------------------------------------------------

Error& sampleError() {
  static Error e;
  return e;
}

// The arguments a careless caller passes: the walk's own samples, or every number of one
// kind (texts and data of that kind's size), null pointers or NaN for "null".
enum class Misuse { None, Zero, Null, MinusOne, IntMax, IntMin, Sized300 };
Misuse& misuse() {
  static Misuse kind = Misuse::None;
  return kind;
}

const void* zeros() {
  // Large enough for every list and table of 300 entries a call reads.
  alignas(16) static const uint8_t buffer[64 * 1024] = {};
  return buffer;
}

// One number of the current kind, for a parameter of type `N`.
template <class N>
N number() {
  if constexpr (std::is_floating_point_v<N>) {
    switch (misuse()) {
      case Misuse::Null: return std::numeric_limits<N>::quiet_NaN();
      case Misuse::MinusOne: return -1;
      case Misuse::IntMax: return std::numeric_limits<N>::max();
      case Misuse::IntMin: return std::numeric_limits<N>::lowest();
      case Misuse::Sized300: return 300;
      default: return 0;
    }
  } else {
    switch (misuse()) {
      case Misuse::MinusOne: return N(-1);
      case Misuse::IntMax: return std::numeric_limits<N>::max();
      case Misuse::IntMin: return std::numeric_limits<N>::min();
      case Misuse::Sized300: return N(300);
      default: return 0;
    }
  }
}

template <class T>
T sample() {
  using U = std::remove_cvref_t<T>;
  const Misuse kind = misuse();
  if constexpr (std::is_same_v<U, Error*>) {
    sampleError() = Error{};
    return &sampleError();
  } else if constexpr (std::is_pointer_v<U>) {
    if (kind == Misuse::Null) return nullptr;
    using P = std::remove_pointer_t<U>;
    if constexpr (std::is_const_v<P>) {
      // No buffer holds a count of -1, INT_MAX or INT_MIN entries: with those the data is
      // none, as a careless caller's would be.
      if (kind == Misuse::MinusOne || kind == Misuse::IntMax || kind == Misuse::IntMin) return nullptr;
      return static_cast<U>(zeros());
    } else {
      // An out-place has room for all that a call may write into it. A count beside it may
      // claim anything (300, INT_MAX) and a read hands out what it holds, at most the count:
      // the most any link keeps unread.
      using Place = std::remove_cv_t<P>;
      constexpr size_t kRoom = std::max<size_t>(1, BTStreamCore::kMaxUnread / sizeof(Place));
      alignas(16) static Place places[kRoom];
      std::fill(std::begin(places), std::end(places), Place{});
      return places;
    }
  } else if constexpr (std::is_lvalue_reference_v<T>) {
    static U value{};
    value = U{};
    if constexpr (std::is_same_v<U, Bytes> || std::is_same_v<U, std::string>) {
      if (kind == Misuse::Sized300) value = U(300, 'A');
    } else if constexpr (std::is_same_v<U, std::optional<Bytes>> || std::is_same_v<U, std::optional<std::string>>) {
      if (kind == Misuse::Sized300) value = typename U::value_type(300, 'A');
      if (kind == Misuse::Zero || kind == Misuse::MinusOne || kind == Misuse::IntMax || kind == Misuse::IntMin)
        value = typename U::value_type{};
    } else if constexpr (std::is_same_v<U, std::vector<int>>) {
      if (kind == Misuse::Sized300) value.assign(300, 1);
      if (kind == Misuse::IntMax || kind == Misuse::IntMin || kind == Misuse::MinusOne) value.assign(3, number<int>());
    }
    return value;
  } else if constexpr (std::is_same_v<U, bool>) {
    return kind != Misuse::None && kind != Misuse::Zero && kind != Misuse::Null;
  } else if constexpr (std::is_arithmetic_v<U>) {
    return kind == Misuse::None ? U{} : number<U>();
  } else {
    return U{};
  }
}

// Calls a forwarder with sample arguments.
template <class R, class... Args>
void callWithSamples(R (*forward)(OKTKXDevices&, Args...), OKTKXDevices& facade) {
  (void)forward(facade, sample<Args>()...);
}

// ---- The calls of the lists ----------------------------------------------------------------

struct Call {
  std::string name;
  std::function<void(OKTKXDevices&)> run;
};

#define KX_CAT2(a, b) a##b
#define KX_CAT(a, b) KX_CAT2(a, b)
#define KX_WITH_FACADE(...) (OKTKXDevices & kxf __VA_OPT__(, ) __VA_ARGS__)
#define KX_API_AT(K, R, N, P, A)                                              \
  struct KX_CAT(Forward, K) {                                                 \
    static R forward KX_WITH_FACADE P { return kxf.N A; }                     \
  };                                                                          \
  calls.push_back({#N, [](OKTKXDevices& f) { callWithSamples(&KX_CAT(Forward, K)::forward, f); }});
#define KX_API(R, N, P, A) KX_API_AT(__COUNTER__, R, N, P, A)
#define KX_OWN(R, N, P, A)

std::vector<Call> facadeCalls() {
  std::vector<Call> calls;
#include "sdk/device/KXDevicesAPI.inc"
  return calls;
}

#undef KX_OWN
#undef KX_API

// ---- The table -----------------------------------------------------------------------------

enum class On { Sent, Quiet, NotHere, Skip };

struct Row {
  std::string call;
  On pinpad, sleeve, card, printer, hub, adapter, ble, case_;
};

std::vector<Row> supportTable() {
  std::vector<Row> rows;
#define KX_SUPPORT(call, pinpad, sleeve, card, printer, hub, adapter, ble, case_) \
  rows.push_back(                                                                  \
      {#call, On::pinpad, On::sleeve, On::card, On::printer, On::hub, On::adapter, On::ble, On::case_});
#include "sdk/device/KXDeviceSupport.inc"
#include "testing/home/WaitRanOut.h"
#undef KX_SUPPORT
  return rows;
}

const char* nameOf(On on) {
  switch (on) {
    case On::Sent: return "Sent";
    case On::Quiet: return "Quiet";
    case On::NotHere: return "NotHere";
    case On::Skip: return "Skip";
  }
  return "?";
}

TEST(KXDevicesConformance, EveryCallHasOneRowAndEveryRowACall) {
  std::map<std::string, int> calls, rows;
  for (const auto& c : facadeCalls()) ++calls[c.name];
  for (const auto& r : supportTable()) ++rows[r.call];
  for (const auto& [name, n] : calls) {
    EXPECT_EQ(rows.count(name), 1u) << name << " has no row in KXDeviceSupport.inc";
    (void)n;
  }
  for (const auto& [name, n] : rows) {
    EXPECT_EQ(calls.count(name), 1u) << "the row " << name << " names no call of the lists";
    EXPECT_EQ(n, 1) << name << " has " << n << " rows";
  }
}

// ---- The walk ------------------------------------------------------------------------------

// A walk's time, from before its device is made until after it is gone: a manual clock that
// moves on only while no other thread has work in hand and the walked device has read all
// that was sent to it. The time-outs a call runs into (a scan with no scanner answering, a
// Bluetooth LE discovery with nothing in range, a reply that never comes) pass in a fraction
// of real time, and none ends early because a loaded machine has not yet run a reply.
class WalkClock {
 public:
  // While `busy` is alive, the clock also stands still while it says so.
  class Hold {
   public:
    Hold(WalkClock& clock, std::function<bool()> busy) : clock_(clock) { clock_.set(std::move(busy)); }
    ~Hold() { clock_.set({}); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    WalkClock& clock_;
  };

 private:
  void set(std::function<bool()> busy) {
    std::lock_guard<std::mutex> lock(mutex_);
    busy_ = std::move(busy);
  }
  bool held() {
    if (anotherThreadRunnable()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return busy_ && busy_();
  }
  std::mutex mutex_;
  std::function<bool()> busy_;
  foundation::ScopedManualClock clock_;
  // With careless arguments, a call's long wait with nothing on its way (a read's 300-second
  // time-out, as the 300s give it) passes in steps that grow to 1.6 s; one left without its
  // bound (24 days for INT_MAX milliseconds) still outlasts the test's limit. Those walks ask
  // only that each call comes back and the device stays: the walks that read what each call
  // sent keep the steps of 100 ms their device's background work is timed by.
  ClockPump pump_{*clock_, [this] { return held(); }, std::chrono::milliseconds(100),
                  misuse() == Misuse::None ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1600)};
};

// One connected device and how to read what it was sent.
struct Walk {
  OKTKXDevices* facade = nullptr;
  On Row::*column = nullptr;
  // What the device has seen so far (frames or bytes), once everything the SDK queued or
  // wrote has reached it.
  std::function<size_t()> seen;
  // Whether the device is still connected.
  std::function<bool()> connected;
  // Waits for what a call started in the background to end on its own, so that its bytes
  // count for that call.
  std::function<void()> settle = [] {};
  // Ends what a call may have started in the background (a PIN entry, a scan).
  std::function<void()> afterCall = [] {};
  // Puts back, after the call of that name, what later calls rely on (the pinpad's
  // contactless reader, which `rfClose` shut, for the card calls that follow it).
  std::function<void(const std::string& call)> restore = [](const std::string&) {};
  // The error that says "not on this device".
  int notHereCode = -7;
  // Whether a "no device" answer means a forward left out (not when the device API has no
  // device of its own, as with the charging case alone).
  bool noDeviceIsAForwardLeftOut = true;
};

bool noDeviceBody(const Error& error) {
  return (error.code == -20 && error.text == "No device connected") || error.code == -16516;
}

// Every call of the lists with a row that is not Skip: what the device did with it, against
// the column. Returns one line per mismatch.
std::vector<std::string> walk(const Walk& w) {
  // The card table lives for the process (an entry stays until a later detection replaces
  // it): a walk starts without the cards an earlier walk's reader left there.
  for (int i = 0; i < kRFMaxCards; ++i) rfUpdateCard(i, [](RFCardEntry& e) { e = RFCardEntry{}; });
  std::map<std::string, On> table;
  // Without a column (no device at all) only the calls no walk takes are left out.
  for (const auto& r : supportTable()) {
    const On all[] = {r.pinpad, r.sleeve, r.card, r.printer, r.hub, r.adapter, r.ble, r.case_};
    table[r.call] = w.column ? r.*(w.column) : std::find(std::begin(all), std::end(all), On::Skip) != std::end(all)
                                                   ? On::Skip
                                                   : On::Quiet;
  }
  std::vector<std::string> mismatches;
  for (const auto& c : facadeCalls()) {
    const auto row = table.find(c.name);
    if (row == table.end() || row->second == On::Skip) continue;
    SCOPED_TRACE(c.name);
    const size_t before = w.seen();
    sampleError() = Error{};
    c.run(*w.facade);
    const Error error = sampleError();
    w.settle();
    const size_t after = w.seen();
    w.afterCall();
    w.restore(c.name);
    if (misuse() != Misuse::None) {
      // Careless arguments: what matters is that the call came back (clean under the
      // sanitizers) and left the device as it was.
      if (!w.connected()) {
        mismatches.push_back(c.name + " lost the device");
        break;
      }
      continue;
    }
    const On seen = after > before ? On::Sent : error.code == w.notHereCode ? On::NotHere : On::Quiet;
    // A forward left out shows as a "no device" body although the device is connected.
    if (w.noDeviceIsAForwardLeftOut && seen != On::Sent && noDeviceBody(error))
      mismatches.push_back(c.name + ": no device (" + std::to_string(error.code) + " " + error.text + ")");
    else if (seen != row->second)
      mismatches.push_back(c.name + ": " + nameOf(seen) + ", the table says " + nameOf(row->second) + " (" +
                           std::to_string(error.code) + " " + error.text + ")");
    if (!w.connected()) {
      mismatches.push_back(c.name + " lost the device");
      break;
    }
  }
  return mismatches;
}

// Bytes the host sent on every channel of `device`, once it has read all of them.
size_t bytesSeen(devices::SimulatedAccessory& device) {
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return !device.busy(); }, testhome::waitLimit()));
  size_t n = 0;
  for (int channel = 0; channel < 4; ++channel) n += device.received(channel).size();
  return n;
}

// ---- The pinpad ----------------------------------------------------------------------------

// Runs the call of the lists named `name` with its sample arguments.
void runCall(OKTKXDevices& facade, const std::string& name) {
  for (const auto& c : facadeCalls())
    if (c.name == name) return c.run(facade);
  ADD_FAILURE() << "no call " << name;
}

// The contactless reader is process-wide: a walk closes the one it opened, so that the next
// walk in the same process finds no reader driver left over.
void closeTheReader(OKTKXDevices& facade) {
  facade.rfClose();
  RFWrapper::setDelegate(nullptr);
  RFWrapper::setCommDelegate(nullptr);
}

// Returns once the run-loop thread of `comm` has handled everything it had read before.
void passTheRunLoop(KXUNISDKCommRunLoop& comm) {
  foundation::RunLoop* loop = comm.threadActive() ? comm.runLoop() : nullptr;
  if (!loop) return;
  auto passed = std::make_shared<std::atomic<bool>>(false);
  loop->perform([passed] { *passed = true; });
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return passed->load(); }, testhome::waitLimit()));
}

void walkThePinpad() {
  WalkClock clock;
  PinpadFixture f;
  ASSERT_TRUE(f.connect());
  // The simulated pinpad exists once connected.
  const WalkClock::Hold hold(clock, [&] { return f.bench.device->busy(); });
  // Its contactless reader (the persona's pn544), so that opening the reader succeeds.
  auto reader = std::make_shared<devices::SimulatedPn544>();
  reader->onOutput = f.bench.device->attachRfReader([reader](const Bytes& b) { reader->receive(b); });
  PPad* pad = f.bench.pad.get();
  ASSERT_NE(pad, nullptr);
  Walk w;
  w.facade = f.facade.get();
  w.column = &Row::pinpad;
  // Commands the driver queues (the command cache, the printer channel's buffer) are sent
  // before the count is read. So is what the reader still has on its way: its answers reach
  // the reader driver on the pinpad's packet queue after the call returned, and the driver
  // acknowledges them with frames of its own. The count is read once a round of all that
  // adds nothing, so that none of it spills into the next call's count (a few rounds at most:
  // a background PIN entry polls on until the call's end stops it).
  w.seen = [&] {
    size_t last = SIZE_MAX;
    for (int round = 0;; ++round) {
      pad->prnFlushCache();
      pad->transport().flushCache();
      EXPECT_TRUE(f.bench.runUntil([&] { return pad->transport().cachedResponsesOutstanding() == 0; }));
      EXPECT_TRUE(f.bench.runUntil([&] { return !f.bench.device->busy(); }));
      passTheRunLoop(*f.bench.bench.comm);
      EXPECT_TRUE(f.bench.runUntil([&] { return pad->packetsInDelivery() == 0; }));
      // The reader driver's own background work (a card's polling resumed) has ended; a
      // background PIN entry polls on until the call's end stops it.
      EXPECT_TRUE(f.bench.runUntil([&] { return GlobalQueue::running() == 0 || pad->pinEntryRunning(); }));
      // What the driver posted to the main queue (the card reader restarted once a PIN
      // entry ended) runs now too.
      bool mainRan = false;
      foundation::MainQueue::post([&] { mainRan = true; });
      EXPECT_TRUE(f.bench.runUntil([&] { return mainRan; }));
      const size_t frames = f.bench.device->frames().hostFrames().size();
      if ((frames == last && !f.bench.device->busy()) || round == 4) return frames;
      last = frames;
    }
  };
  w.connected = [&] { return f.api->connstate() == 2; };
  w.afterCall = [&] { pad->uiEnterPINCancel(); };  // a background PIN entry started by the call ends here
  // The column gives the card calls with the reader open, as an application uses them.
  w.restore = [&](const std::string& call) {
    if (call == "rfClose") runCall(*w.facade, "rfInit");
  };
  for (const auto& m : walk(w)) ADD_FAILURE() << "pinpad: " << m;
  closeTheReader(*w.facade);
}

TEST(KXDevicesConformance, ThePinpadServesWhatItsColumnSays) { walkThePinpad(); }

// ---- The sleeve ----------------------------------------------------------------------------

// The device API and the facade over the production drivers, on one accessory bench: the
// sleeve, both printers, the pinpad slot, the serial adapter and the hub all wait for their
// accessories.
struct Bench {
  explicit Bench(devices::SimulatedSleeve::Options sleeve = {}) : bench(std::move(sleeve)) {}
  devices::SleeveTestBench bench;
  std::shared_ptr<KXDevices> api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  std::shared_ptr<OKTKXDevices> facade =
      OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(), std::make_shared<KXDeviceAgentStandIn>());
};

devices::SimulatedSleeve::Options sleeveModel(const std::string& name) {
  devices::SimulatedSleeve::Options o;
  o.config.name = name;
  return o;
}

void walkTheSleeve(const std::string& model, On Row::*column) {
  WalkClock clock;
  Bench b(sleeveModel(model));
  const WalkClock::Hold hold(clock, [&] { return b.bench.sleeve->busy(); });
  ASSERT_TRUE(b.bench.sleeve->attach());
  b.facade->connect();
  ASSERT_TRUE(b.bench.runUntil([&] { return b.api->connstate() == 2; }));
  Walk w;
  w.facade = b.facade.get();
  w.column = column;
  w.seen = [&] { return bytesSeen(*b.bench.sleeve); };
  w.connected = [&] { return b.api->connstate() == 2; };
  // A call that switched the sleeve's Bluetooth module on (a discovery) leaves its read
  // thread asking the module for data every 0.1 s; the module goes off again after the
  // call, so that those reads count for no later call. The switch-off ends the read thread
  // first and powers the module off after that: the walk goes on once the module is off,
  // or that last command would count for the next call.
  // Careless arguments may keep the module listening (a time-out of -1): no count is kept
  // then, and the walk goes on with the module on.
  bool listening = false;
  w.afterCall = [&] {
    if (listening || !b.bench.pellan->bt301ReadThreadActive()) return;
    const auto module = b.bench.pellan->bt301Module();
    b.bench.pellan->btSetEnabled(false);
    const auto isOff = [&] { return !b.bench.pellan->bt301ReadThreadActive() && !module->enabled(); };
    // With careless arguments no count is kept, so the walk does not wait for a module that a
    // careless listen keeps on: it goes on at once, the switch-off under way beside it.
    if (misuse() != Misuse::None) {
      listening = !isOff();
      return;
    }
    const bool off = b.bench.runUntil(isOff);
    EXPECT_TRUE(off);
    listening = !off;
  };
  for (const auto& m : walk(w)) ADD_FAILURE() << model << ": " << m;
  closeTheReader(*w.facade);
}

TEST(KXDevicesConformance, TheBarcodeSleeveServesWhatItsColumnSays) { walkTheSleeve("Pellan Pro", &Row::sleeve); }

TEST(KXDevicesConformance, TheCardReaderSleeveServesWhatItsColumnSays) {
  walkTheSleeve(std::string(pellan::kCardReaderDisplayName), &Row::card);
}

// ---- The printer ---------------------------------------------------------------------------

void walkThePrinter() {
  WalkClock clock;
  Bench b;
  const auto persona = devices::PrinterPersona::receipt();
  devices::SimulatedPrinter printer(devices::SimulatedPrinter::identityFor(persona), b.bench.folder, persona);
  const WalkClock::Hold hold(clock, [&] { return printer.busy(); });
  ASSERT_TRUE(printer.attach());
  ASSERT_TRUE(b.bench.runUntil([&] { return b.bench.registry->connectedAccessories().size() == 1; }));
  b.facade->connect();
  ASSERT_TRUE(b.bench.runUntil([&] { return b.api->connstate() == 2; }));
  auto* device = dynamic_cast<PrinterDevice*>(&b.api->printer());
  ASSERT_NE(device, nullptr);
  // The connection's feature announcements ask the printer which modules it has, from the
  // main queue: they must be done before the walk, or their bytes count for whichever call
  // runs the main queue first.
  bool drained = false;
  foundation::MainQueue::post([&] { drained = true; });
  ASSERT_TRUE(b.bench.runUntil([&] { return drained; }));
  Walk w;
  w.facade = b.facade.get();
  w.column = &Row::printer;
  // Text the driver keeps in its cache goes out before the count is read.
  w.seen = [&] {
    device->driver()->flushCache();
    return bytesSeen(printer);
  };
  w.connected = [&] { return b.api->connstate() == 2; };
  for (const auto& m : walk(w)) ADD_FAILURE() << "printer: " << m;
  b.api->disconnect();
  EXPECT_TRUE(b.bench.runUntil([&] { return b.api->connstate() == 0; }));
}

TEST(KXDevicesConformance, ThePrinterServesWhatItsColumnSays) { walkThePrinter(); }

// ---- The hub and its ports -----------------------------------------------------------------

void walkTheHub() {
  WalkClock clock;
  Bench b;
  devices::SimulatedHub hub(devices::SimulatedHub::identity(), b.bench.folder, 4);
  const WalkClock::Hold hold(clock, [&] { return hub.busy(); });
  ASSERT_TRUE(hub.attach());
  ASSERT_TRUE(b.bench.runUntil([&] { return b.bench.registry->connectedAccessories().size() == 1; }));
  b.facade->connect();
  auto listed = [&](int type) {
    for (const auto& info : b.api->getConnectedDevicesInfo())
      if (info && info->deviceType == type) return true;
    return false;
  };
  ASSERT_TRUE(b.bench.runUntil([&] { return listed(DEVICE_TYPE_HUB); }));
  hub.plugIn(2, "Barcode Scanner|USB|hid.barcode");
  hub.plugIn(3, "USB Swipe Reader|USB|com.magtek.msr");
  ASSERT_TRUE(b.bench.runUntil([&] { return listed(DEVICE_TYPE_HID_BARCODE) && listed(DEVICE_TYPE_USB_MSR); }));
  Walk w;
  w.facade = b.facade.get();
  w.column = &Row::hub;
  w.seen = [&] { return bytesSeen(hub); };
  w.connected = [&] { return listed(DEVICE_TYPE_HUB); };
  for (const auto& m : walk(w)) ADD_FAILURE() << "hub: " << m;
  hub.detach();
  EXPECT_TRUE(b.bench.runUntil([&] { return !listed(DEVICE_TYPE_HUB); }));
  EXPECT_TRUE(b.bench.runUntil([] { return GlobalQueue::running() == 0; }));
}

TEST(KXDevicesConformance, TheHubAndItsPortsServeWhatTheirColumnSays) { walkTheHub(); }

// ---- The charging case ---------------------------------------------------------------------

// A phone that is not charging, so the facade's automatic charging stays still.
class PhoneOnBattery final : public KXPhoneBattery {
 public:
  int batteryState() override { return kUnplugged; }
  float batteryLevel() override { return 0.5f; }
};

void walkTheChargingCase() {
  WalkClock clock;
  devices::SleeveTestBench bench;
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get()));
  auto chargingCase = OKTCD::create(OKTEADSessionController::create(*bench.registry), std::make_shared<PhoneOnBattery>());
  auto facade = OKTKXDevices::create(api, chargingCase, std::make_shared<KXDeviceAgentStandIn>());
  devices::SimulatedChargingCase sim(devices::SimulatedChargingCase::defaultIdentity(), bench.folder);
  const WalkClock::Hold hold(clock, [&] { return sim.busy(); });
  ASSERT_TRUE(sim.attach());
  facade->connect();
  ASSERT_TRUE(bench.runUntil([&] { return chargingCase->connState() == 2 && facade->connstate() == 2; }));
  // The case announces its connection once more a moment later, from a timer of the main
  // queue; what the facade does on that announcement belongs to the connection, not to
  // whichever call runs the main queue first.
  const auto announced = foundation::Clock::current().now() + kCaseConnectedDelay;
  ASSERT_TRUE(bench.runUntil([&] { return foundation::Clock::current().now() >= announced; }));
  bool drained = false;
  foundation::MainQueue::post([&] { drained = true; });
  ASSERT_TRUE(bench.runUntil([&] { return drained; }));
  (void)bytesSeen(sim);
  Walk w;
  w.facade = facade.get();
  w.column = &Row::case_;
  w.seen = [&] { return bytesSeen(sim); };
  w.connected = [&] { return chargingCase->connState() == 2; };
  // The case is not a device of the device API: what the facade passes on finds none there.
  w.notHereCode = -20;
  w.noDeviceIsAForwardLeftOut = false;
  for (const auto& m : walk(w)) ADD_FAILURE() << "charging case: " << m;
  sim.detach();
  EXPECT_TRUE(bench.runUntil([&] { return chargingCase->connState() == 0; }));
}

TEST(KXDevicesConformance, TheChargingCaseServesWhatItsColumnSays) { walkTheChargingCase(); }

// ---- The serial adapter --------------------------------------------------------------------

// The adapter's discoveries end in the background: the radio goes off from a worker once the
// adapter reports the end, and only then is the completion told. A discovery's bytes all
// belong to its call, so the walk waits for that completion before it counts.
void walkTheSerialAdapter() {
  WalkClock clock;
  AdapterBench b;
  const auto adapter = b.adapter();
  ASSERT_NE(adapter, nullptr);
  // The adapter is on a pseudo-terminal, whose bytes the kernel passes on from a worker of
  // its own: while a frame is on its way there, no thread of this process need be running.
  // The clock also stands still, from the connection on, until each end has handled every
  // frame the other sent.
  const WalkClock::Hold hold(clock, [&] {
    return adapter->framesSent() != b.sim.framesHandled() || b.sim.framesSent() != adapter->framesReceived();
  });
  ASSERT_TRUE(b.connect());
  ASSERT_TRUE(b.pump([&] { return b.api->connstate() == 2; }));
  auto inquiries = [&] {
    size_t n = 0;
    for (const auto& command : b.sim.bluetoothCommands()) n += !command.empty() && command[0] == 0x0A;
    return n;
  };
  auto completions = [&] { return b.log->count("api:complete:yes") + b.log->count("api:complete:no"); };
  Walk w;
  w.facade = b.facade.get();
  w.column = &Row::adapter;
  w.settle = [&] { EXPECT_TRUE(b.pump([&] { return completions() == inquiries(); })) << "a discovery never completed"; };
  w.seen = [&] { return b.sim.bytesSeen(); };
  w.connected = [&] { return b.listed(); };
  for (const auto& m : walk(w)) ADD_FAILURE() << "serial adapter: " << m;
  EXPECT_GT(inquiries(), 0u);
}

TEST(KXDevicesConformance, TheSerialAdapterServesWhatItsColumnSays) { walkTheSerialAdapter(); }

// ---- A sleeve over Bluetooth Low Energy ----------------------------------------------------

void walkTheBleSleeve() {
  WalkClock clock;
  devices::SleeveTestBench bench;
  auto radio = bluetooth::SimulatedRadio::create();
  devices::SimulatedBleSleeve sleeve(radio, {.name = "Pellan BLE 0042"});
  auto stream = BTLEStream::create(radio);
  auto api = KXDevices::create(makePellanDriverFactory(bench.pellan, bench.manager.get(), nullptr, makeBTLELink(stream)));
  auto facade = OKTKXDevices::create(api, std::make_shared<KXChargingCaseStandIn>(),
                                     std::make_shared<KXDeviceAgentStandIn>());
  Error e;
  auto found = facade->btleDiscoverSupportedDevices(0, true, &e);
  ASSERT_TRUE(found) << e.text;
  ASSERT_EQ(found->size(), 1u);
  ASSERT_TRUE(facade->btleConnectToDevice(found->front(), &e)) << e.text;
  ASSERT_TRUE(bench.runUntil([&] { return api->connstate() == 2; }));
  Walk w;
  w.facade = facade.get();
  w.column = &Row::ble;
  w.seen = [&] {
    radio->waitIdle();
    return sleeve.received().size();
  };
  w.connected = [&] { return api->connstate() == 2 && bench.pellan->connectionType() == 3; };
  for (const auto& m : walk(w)) ADD_FAILURE() << "sleeve over Bluetooth LE: " << m;
  closeTheReader(*w.facade);
  bench.pellan->disconnect();
  GlobalQueue::waitIdle();
}

TEST(KXDevicesConformance, ASleeveOverBluetoothLEServesWhatItsColumnSays) { walkTheBleSleeve(); }

// ---- All walks in one process --------------------------------------------------------------

struct NamedWalk {
  const char* name;
  std::function<void()> run;
};

std::vector<NamedWalk> allWalks() {
  return {
      {"pinpad", walkThePinpad},
      {"barcode sleeve", [] { walkTheSleeve("Pellan Pro", &Row::sleeve); }},
      {"card-reader sleeve", [] { walkTheSleeve(std::string(pellan::kCardReaderDisplayName), &Row::card); }},
      {"printer", walkThePrinter},
      {"hub", walkTheHub},
      {"charging case", walkTheChargingCase},
      {"serial adapter", walkTheSerialAdapter},
      {"sleeve over Bluetooth LE", walkTheBleSleeve},
  };
}

// Orders of the walks 0..n-1, each with every walk once, that together have every walk
// directly after every other walk exactly once: the zigzags i, i+1, i-1, i+2, i-2, ... round
// a circle of n points share no edge, and each is taken both ways. (An odd n gets one point
// more, left out of the orders: the two walks beside it make one more pair, a repeat.)
std::vector<std::vector<size_t>> ordersWithEveryWalkAfterEveryOther(size_t n) {
  const size_t points = n + n % 2;
  std::vector<std::vector<size_t>> orders;
  for (size_t i = 0; i < points / 2; ++i) {
    std::vector<size_t> order;
    for (size_t k = 0; k < points; ++k) {
      const size_t at = (k % 2 ? i + (k + 1) / 2 : i + points - k / 2) % points;
      if (at < n) order.push_back(at);
    }
    orders.emplace_back(order.rbegin(), order.rend());
    orders.push_back(std::move(order));
  }
  return orders;
}

TEST(KXDevicesConformance, TheOrdersOfWalksHaveEveryWalkDirectlyAfterEveryOther) {
  for (size_t n = 2; n <= 9; ++n) {
    SCOPED_TRACE(n);
    std::set<std::pair<size_t, size_t>> pairs;
    size_t adjacent = 0;
    for (const auto& order : ordersWithEveryWalkAfterEveryOther(n)) {
      EXPECT_EQ(std::set<size_t>(order.begin(), order.end()).size(), n);
      EXPECT_EQ(order.size(), n);
      for (size_t i = 1; i < order.size(); ++i, ++adjacent) pairs.insert({order[i - 1], order[i]});
    }
    EXPECT_EQ(pairs.size(), n * (n - 1));
    if (n % 2 == 0) {
      EXPECT_EQ(adjacent, n * (n - 1)) << "a pair walked twice";
    }
  }
}

// What one walk leaves in the process (the contactless front and its card table, the queues,
// the drivers' process-wide state, late traffic) must not change what the next one sees.
// Each case runs every walk once, all in its own process; together the cases have every walk
// directly after every other one.
class KXDevicesConformanceOrders : public ::testing::TestWithParam<size_t> {};

TEST_P(KXDevicesConformanceOrders, AllWalksInOneProcessAnswerAsTheirColumnsSay) {
  const auto walks = allWalks();
  const auto orders = ordersWithEveryWalkAfterEveryOther(walks.size());
  ASSERT_LT(GetParam(), orders.size());
  const auto& order = orders[GetParam()];
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& w = walks[order[i]];
    SCOPED_TRACE(std::string(w.name) + " after " + (i == 0 ? std::string("none") : walks[order[i - 1]].name));
    w.run();
  }
}

// ---- Careless arguments --------------------------------------------------------------------

// Every call with no device at all.
void walkWithoutADevice() {
  WalkClock clock;
  Bench b;
  Walk w;
  w.facade = b.facade.get();
  w.seen = [] { return size_t(0); };
  w.connected = [] { return true; };
  for (const auto& m : walk(w)) ADD_FAILURE() << "no device: " << m;
  closeTheReader(*w.facade);
}

const char* nameOf(Misuse kind) {
  switch (kind) {
    case Misuse::Zero: return "zero";
    case Misuse::Null: return "null";
    case Misuse::MinusOne: return "minus one";
    case Misuse::IntMax: return "INT_MAX";
    case Misuse::IntMin: return "INT_MIN";
    case Misuse::Sized300: return "300-sized";
    case Misuse::None: break;
  }
  return "samples";
}

// Every call of the lists, on no device and on each device, with every number of one kind
// (data and texts of that size, null pointers and NaN for "null"): each call comes back,
// with no report from the address and undefined-behaviour sanitizers of the sanitizer stage,
// and the device stays connected. One case per kind and device (0: no device).
class KXDevicesMisuse : public ::testing::TestWithParam<std::tuple<Misuse, size_t>> {
 protected:
  void SetUp() override { misuse() = std::get<0>(GetParam()); }
  void TearDown() override { misuse() = Misuse::None; }
};

TEST_P(KXDevicesMisuse, EveryCallComesBackCleanly) {
  const size_t device = std::get<1>(GetParam());
  if (device == 0) return walkWithoutADevice();
  const auto walks = allWalks();
  ASSERT_LE(device, walks.size());
  walks[device - 1].run();
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindAndDevice, KXDevicesMisuse,
    ::testing::Combine(::testing::Values(Misuse::Zero, Misuse::Null, Misuse::MinusOne, Misuse::IntMax, Misuse::IntMin,
                                         Misuse::Sized300),
                       ::testing::Range<size_t>(0, allWalks().size() + 1)),
    [](const ::testing::TestParamInfo<std::tuple<Misuse, size_t>>& info) {
      const size_t device = std::get<1>(info.param);
      std::string name = std::string(nameOf(std::get<0>(info.param))) + "_" +
                         (device == 0 ? std::string("no device") : std::string(allWalks()[device - 1].name));
      std::replace(name.begin(), name.end(), ' ', '_');
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; });
      return name;
    });

// As many cases as orders of all walks.
INSTANTIATE_TEST_SUITE_P(EveryWalkAfterEveryOther, KXDevicesConformanceOrders,
                         ::testing::Range<size_t>(0, ordersWithEveryWalkAfterEveryOther(allWalks().size()).size()));

}  // namespace
}  // namespace kestra::testing
