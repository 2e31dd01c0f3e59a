// The device API's Bluetooth Low Energy links: discovery and look-up through the stream, the
// connect that recognises the device family by the peripheral's services and hands the
// stream to the matching driver, the raw-stream mode, disconnection and the link events.
#include <algorithm>

#include "platform/accessory/Stream.h"
#include "platform/bluetooth/Central.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/BTLELink.h"
#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/transport/BTLEStream.h"

namespace kestra {

using bluetooth::Uuid;

// ---- Without a radio ---------------------------------------------------------------------------------

std::optional<std::vector<std::shared_ptr<bluetooth::Peripheral>>> KXBLEStreamDriver::discoverSupportedDevices(
    int, bool, Error* error) {
  // The answer of a driver that does not override the call. The empty optional marks a failure,
  // which callers can tell from a search that found an empty list.
  foundation::fail(error, noDeviceError());
  return std::nullopt;
}

std::shared_ptr<bluetooth::Peripheral> KXBLEStreamDriver::getKnownDevice(const Uuid&, Error* error) {
  foundation::fail(error, noDeviceError());
  return nullptr;
}

bool KXBLEStreamDriver::connectToDevice(const std::shared_ptr<bluetooth::Peripheral>&, Error* error) {
  return foundation::fail(error, noDeviceError());
}

// A sleeve driver that does not take streams refuses the link here, and the connect that offered
// it closes the link again. The printer's version does the same.
bool KXSleeveDriver::connectWithStreams(std::shared_ptr<accessory::InputStream>,
                                        std::shared_ptr<accessory::OutputStream>, Error* error,
                                        std::optional<uint64_t>) {
  return foundation::fail(error, noDeviceError());
}

bool KXPrinterDriver::connectWithStreams(std::shared_ptr<accessory::InputStream>,
                                         std::shared_ptr<accessory::OutputStream>, Error* error,
                                         std::optional<uint64_t>) {
  return foundation::fail(error, noDeviceError());
}

// ---- The stream as the device API's link ---------------------------------------------------------------------

namespace {

// Passes the stream's link reports on to the device API.
class LinkReports final : public BTLEDelegate {
 public:
  // The API is held weakly so that a stream's delegate does not keep it alive; a report that
  // arrives after the API is gone is dropped.
  explicit LinkReports(std::weak_ptr<KXDevices> api) : api_(std::move(api)) {}
  void btleDeviceConnected(const std::shared_ptr<bluetooth::Peripheral>& p) override {
    if (auto api = api_.lock()) api->btleDeviceConnected(p);
  }
  void btleDeviceDisconnected(const std::shared_ptr<bluetooth::Peripheral>& p) override {
    if (auto api = api_.lock()) api->btleDeviceDisconnected(p);
  }

 private:
  std::weak_ptr<KXDevices> api_;
};

// Adapts a BTLEStream to the driver interface that the device API calls. It shares ownership of
// the stream and holds the delegate that carries the stream's link reports back to the API.
class BTLELink final : public KXBLEStreamDriver {
 public:
  explicit BTLELink(std::shared_ptr<BTLEStream> stream) : stream_(std::move(stream)) {}
  void attach(std::weak_ptr<KXDevices> api) override {
    reports_ = std::make_shared<LinkReports>(std::move(api));
    stream_->setControlDelegate(reports_);
  }
  // The link counts as open for as long as the stream has a peripheral.
  bool linkOpen() override { return stream_->peripheral() != nullptr; }
  void close() override { stream_->close(); }
  std::optional<std::vector<std::shared_ptr<bluetooth::Peripheral>>> discoverSupportedDevices(
      int types, bool stopOnFound, Error* error) override {
    return stream_->discoverSupportedDevices(types, stopOnFound, error);
  }
  void discoverStop() override { stream_->discoverStop(); }
  std::shared_ptr<bluetooth::Peripheral> getKnownDevice(const Uuid& identifier, Error* error) override {
    return stream_->btleGetKnownDeviceWithUUID(identifier, error);
  }
  bool connectToDevice(const std::shared_ptr<bluetooth::Peripheral>& p, Error* error) override {
    return stream_->connectToDevice(p, error);
  }
  std::shared_ptr<accessory::InputStream> inputStream() override { return stream_->inputStream(); }
  std::shared_ptr<accessory::OutputStream> outputStream() override { return stream_->outputStream(); }

 private:
  std::shared_ptr<BTLEStream> stream_;
  std::shared_ptr<LinkReports> reports_;
};

// Raw is the one route without a driver: the application reads and writes the streams itself.
enum class BleRoute { Pinpad, Printer, Raw, Sleeve };

// The services that name a device family, in the order they are compared.
const std::vector<std::pair<Uuid, BleRoute>>& routeTable() {
  // Built once, on first use, and then shared by each look-up.
  static const std::vector<std::pair<Uuid, BleRoute>> table = {
      {Uuid::fromString("D839FC3C-84DD-4C36-9126-187B07255126"), BleRoute::Pinpad},
      {Uuid::fromString("D839FC3C-84DD-4C36-9126-187B07255115"), BleRoute::Pinpad},
      {Uuid::fromString("D839FC3C-84DD-4C36-9126-187B07255111"), BleRoute::Pinpad},
      {Uuid::fromString("D839FC3C-84DD-4C36-9126-187B07255125"), BleRoute::Pinpad},
      {Uuid::fromString("D839FC3C-84DD-4C36-9126-187B07255114"), BleRoute::Pinpad},
      {Uuid::fromString("65311AB6-D92E-4CE5-A515-F9CD53167F18"), BleRoute::Printer},
      {Uuid::fromString("d839fc3c-84dd-4c36-9126-187b07255202"), BleRoute::Printer},
      {Uuid::fromString("D839FC3C-84DD-4C36-9126-187B07255280"), BleRoute::Printer},
      {Uuid::fromString("67390300-A0DF-44B7-905E-BD91F291F716"), BleRoute::Raw},
      {Uuid::fromString("227DAF10-3127-402A-9907-0485AF3468CE"), BleRoute::Sleeve},
  };
  return table;
}

// The route of the first of the peripheral's services (in its own order) that the table names.
std::optional<BleRoute> routeFor(const std::vector<std::shared_ptr<bluetooth::Service>>& services) {
  // The peripheral's services form the outer loop, so its order wins over the table's: a
  // peripheral that lists the sleeve service and then the printer service is a sleeve, though the
  // printer's rows come first in the table.
  for (const auto& s : services)
    for (const auto& [uuid, route] : routeTable())
      if (s->UUID() == uuid) return route;
  return std::nullopt;
}

// Runs this thread's run loop for `d` of the clock, so that work queued on it goes on.
void runCurrentLoopFor(foundation::Duration d) {
  auto& loop = foundation::RunLoop::current();
  // Shared with the timer's callback, so the flag stays valid even if the callback outlives this
  // call.
  auto due = std::make_shared<std::atomic<bool>>(false);
  const auto timer = loop.addTimer(foundation::Clock::current().now() + d, [due] { *due = true; });
  (void)loop.runUntil([due] { return due->load(); }, std::chrono::milliseconds(600000));
  // Normally the timer has fired by now. If the ten-minute bound ended the wait instead, this
  // keeps it from firing later.
  loop.cancelTimer(timer);
}

// Blocks the thread without running its loop. Nobody can notify the local condition variable and
// the predicate stays false, so only the time ends the wait; it goes through Clock, so a test's
// manual clock can drive it.
void sleepFor(foundation::Duration d) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  foundation::Clock::current().waitFor(lock, cv, d, [] { return false; });
}

constexpr foundation::Duration kHandOffWait = std::chrono::milliseconds(500);
// Comes on top of kHandOffWait, so a pinpad gets its streams about 500 + 200 = 700 ms after the
// link has opened.
constexpr foundation::Duration kPinpadSettle = std::chrono::milliseconds(200);
constexpr size_t kPinpadDiscard = 512;

// Logs the error even when the caller passed no place for it. It returns the Error rather than a
// bool, which is why callers add ", false" to their return.
Error failLogged(Error* error, int code, const char* text) {
  // The text goes in as an argument, so a percent sign in it is not read as a format.
  Error e = KXUNISDKGlobals::makeError(code, "%s", text);
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  if (error) *error = e;
  return e;
}

}  // namespace

std::shared_ptr<KXBLEStreamDriver> makeBTLELink(std::shared_ptr<BTLEStream> stream) {
  // A null stream means that the link creates its own; a caller passes one in to share it or to
  // choose the radio.
  return std::make_shared<BTLELink>(stream ? std::move(stream) : BTLEStream::create());
}

namespace {
// A call the stream's driver did not answer (it threw; the door logged it by type).
bool bleFailed(Error* error) {
  return foundation::fail(error, KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral)));
}
}  // namespace

// ---- Calls ----------------------------------------------------------------------------------------------

std::optional<std::vector<std::shared_ptr<CBPeripheral>>> KXDevices::btleDiscoverSupportedDevicesInside(int types,
                                                                                                 bool stopOnFound,
                                                                                                 Error* error) {
  using Found = std::optional<std::vector<std::shared_ptr<CBPeripheral>>>;
  const auto found = ble_.ask<Found>("discoverSupportedDevices", [&](KXBLEStreamDriver& ble) {
    return ble.discoverSupportedDevices(types, stopOnFound, error);
  });
  // An empty optional from the driver is still an answer, and the error the driver set stands. The
  // general error is for a call that gave no answer.
  if (found.answered()) return *found.value();
  bleFailed(error);
  return std::nullopt;
}

bool KXDevices::btleDiscoverStopInside() {
  // Any outcome but a throw counts as success.
  return ble_.call("discoverStop", [](KXBLEStreamDriver& ble) { ble.discoverStop(); }) != KXCallOutcome::kThrew;
}

std::shared_ptr<CBPeripheral> KXDevices::btleGetKnownDeviceWithUUIDInside(const Uuid& identifier, Error* error) {
  const auto known = ble_.ask<std::shared_ptr<CBPeripheral>>(
      "getKnownDevice", [&](KXBLEStreamDriver& ble) { return ble.getKnownDevice(identifier, error); });
  // A null peripheral is also an answer: the driver did not know the identifier and has set its
  // own error.
  if (known.answered()) return *known.value();
  bleFailed(error);
  return nullptr;
}

bool KXDevices::btleConnectToDeviceInside(const std::shared_ptr<CBPeripheral>& peripheral, Error* error) {
  // While this is false the stream's own report of the new link is dropped. _btleConnectToDevice
  // announces the link itself once a driver has accepted it, so the application hears of it once,
  // and not at all for a link that was refused.
  btleCanNotifyConnection_ = false;
  const bool ok = _btleConnectToDevice(peripheral, error);
  btleCanNotifyConnection_ = true;
  if (!ok) {
    std::lock_guard<std::mutex> lock(bleLock_);
    // A failed connect leaves no list, rather than the empty one that btleDisconnect sets.
    // btleDeviceDisconnectedInside treats the two differently.
    btleConnectedDevices_.reset();
  }
  return ok;
}

// ---- The stream's driver, behind the door ---------------------------------------------------------

bool KXDevices::bleLinkOpen() const {
  // A driver that throws counts as having no open link.
  return ble_.ask<bool>("linkOpen", [](KXBLEStreamDriver& ble) { return ble.linkOpen(); }).valueOr(false);
}

bool KXDevices::bleConnect(const std::shared_ptr<CBPeripheral>& peripheral, Error* error) {
  const auto linked =
      ble_.ask<bool>("connectToDevice", [&](KXBLEStreamDriver& ble) { return ble.connectToDevice(peripheral, error); });
  // Separates a refusal, whose error the driver has set, from a throw, which gets the general
  // error.
  return linked.answered() ? *linked.value() : bleFailed(error);
}

bool KXDevices::handBleLink(const LinkTickets& tickets, LinkTarget target, Error* error) {
  // Both faces in one call: a driver that throws hands no stream, and the link is refused.
  using Faces = std::pair<std::shared_ptr<accessory::InputStream>, std::shared_ptr<accessory::OutputStream>>;
  const auto faces = ble_.ask<Faces>("inputStream", [](KXBLEStreamDriver& ble) {
    return Faces(ble.inputStream(), ble.outputStream());
  });
  if (!faces.answered()) return bleFailed(error);
  return handLink(tickets, target, faces.value()->first, faces.value()->second, error);
}

// Tells whether someone still uses an open link, by asking the driver that the peripheral's
// services lead to; connection state 2 is the connected one. No known service gives false, and the
// caller then makes the link anew.
bool KXDevices::bleLinkInUse(const std::shared_ptr<CBPeripheral>& peripheral) {
  const auto services = peripheral->services();
  const auto route = services ? routeFor(*services) : std::nullopt;
  if (!route) return false;
  switch (*route) {
    case BleRoute::Sleeve: return sleeve_.connstate() == 2;
    case BleRoute::Printer: return activePrinter().connstate() == 2;
    case BleRoute::Pinpad: return pinpad_.connstate() == 2;
    // There is no driver to ask, so a raw link counts as in use for as long as it is listed.
    case BleRoute::Raw: return true;
  }
  return false;
}

// Opens the link, finds the driver by service, hands over the streams and announces the link. Call
// it through btleConnectToDeviceInside, which holds back the stream's own report and drops the
// list when this returns false.
bool KXDevices::_btleConnectToDevice(const std::shared_ptr<CBPeripheral>& peripheral, Error* error) {
  // The tickets of the drivers this link may reach, taken before it opens: a disconnect of
  // the caller's from here on stands (the driver refuses the link, which is closed then).
  const LinkTickets tickets = takeLinkTickets(LinkKind::BluetoothLE);
  bool linked;
  {
    // Held just for the look at the list. The mutex is not recursive and btleDisconnect takes it
    // too, so it must be free before the calls below.
    std::lock_guard<std::mutex> lock(bleLock_);
    linked = btleConnectedDevices_ && peripheral &&
             std::find(btleConnectedDevices_->begin(), btleConnectedDevices_->end(), peripheral) !=
                 btleConnectedDevices_->end();
    // A different peripheral is wanted. With no list, a loss reported while the connect runs is
    // passed on to the application.
    if (!linked) btleConnectedDevices_.reset();
  }
  if (linked) {
    // Already linked: true only while a driver still uses the link. One the caller
    // disconnected is closed and made anew.
    if (bleLinkInUse(peripheral)) return true;
    btleDisconnect(peripheral, nullptr);
    std::lock_guard<std::mutex> lock(bleLock_);
    // The disconnect above left an empty list, which would silence a loss reported during the new
    // connect, so it is turned back into none.
    btleConnectedDevices_.reset();
  }
  if (!bleConnect(peripheral, error)) return false;
  {
    std::lock_guard<std::mutex> lock(bleLock_);
    // Listed before the hand-off, so that a loss or a disconnect during the waits below finds the
    // peripheral here and is announced once.
    btleConnectedDevices_ = std::vector<std::shared_ptr<CBPeripheral>>{peripheral};
  }
  const auto services = peripheral->services();
  if (!services) return failLogged(error, kErrorUnsupported, "No compatilbe services found"), false;
  const auto route = routeFor(*services);
  if (!route) {
    // The link is open by now and no driver will take it over, so it is closed first. The null
    // error keeps the close from touching the one reported next.
    btleDisconnect(peripheral, nullptr);
    return failLogged(error, kErrorUnsupported, "Bluetooth device is not supported"), false;
  }
  runCurrentLoopFor(kHandOffWait);
  bool ok = true;
  switch (*route) {
    case BleRoute::Sleeve:
      // Each of the three driver routes sets the connection type before the hand-off, so the
      // driver already knows the kind of link when the streams arrive.
      sleeve_.setConnectionType(3);
      ok = handBleLink(tickets, LinkTarget::Sleeve, error);
      break;
    case BleRoute::Printer:
      activePrinter().setConnectionType(3);
      ok = handBleLink(tickets, LinkTarget::Printer, error);
      break;
    case BleRoute::Pinpad: {
      pinpad_.setConnectionType(3);
      sleepFor(kPinpadSettle);
      // Throws away what the pinpad sent before the hand-off, so that its driver does not start on
      // old bytes. One read takes at most 512 bytes; of 600 waiting, at least 88 stay. The outcome
      // of notify is not used, so a throw here does not fail the connect.
      ble_.notify("inputStream", [](KXBLEStreamDriver& ble) {
        if (ble.inputStream() && ble.inputStream()->hasBytesAvailable()) {
          uint8_t discard[kPinpadDiscard];
          const ssize_t n = ble.inputStream()->read(discard, sizeof discard);
          KXUNISDKGlobals::LOG("Waaa: %d", int(n));
        }
      });
      ok = handBleLink(tickets, LinkTarget::Pinpad, error);
      break;
    }
    // Nothing is handed over and ok stays true; the application fetches the streams with
    // btleInputStream and btleOutputStream.
    case BleRoute::Raw: break;
  }
  if (!ok) {
    btleDisconnect(peripheral, nullptr);
    // The driver's own error is more exact, so the general text is filled in only where the driver
    // left none.
    if (error && !error->isError()) failLogged(error, kErrorCommandFailed, "Failed connecting to device");
    return false;
  }
  // On the main thread the delegates hear of the link before this call returns. From another
  // thread the event is posted and may arrive after the return.
  if (foundation::MainQueue::isMainThread()) {
    btleFanOut(true, peripheral);
  } else {
    std::weak_ptr<KXDevices> self = weak_from_this();
    foundation::MainQueue::post([self, peripheral] {
      if (auto api = self.lock()) api->btleFanOut(true, peripheral);
    });
  }
  return true;
}

// Opens the link for an application that speaks to the device itself: no service is matched, no
// driver is told, and peripherals outside the route table are accepted too.
bool KXDevices::btleConnectToDeviceAndGetStreamsInside(const std::shared_ptr<CBPeripheral>& peripheral, Error* error) {
  {
    std::lock_guard<std::mutex> lock(bleLock_);
    btleConnectedDevices_.reset();
  }
  // As in btleConnectToDeviceInside, the stream's report is held back and the event is sent from
  // here instead.
  btleCanNotifyConnection_ = false;
  const bool linked = bleConnect(peripheral, error);
  btleCanNotifyConnection_ = true;
  if (!linked) return false;
  if (!peripheral->services())
    return failLogged(error, kErrorUnsupported, "No compatilbe services found"), false;
  runCurrentLoopFor(kHandOffWait);
  {
    std::lock_guard<std::mutex> lock(bleLock_);
    btleConnectedDevices_ = std::vector<std::shared_ptr<CBPeripheral>>{peripheral};
  }
  std::weak_ptr<KXDevices> self = weak_from_this();
  // Posted even on the main thread, unlike the routed connect, so a caller there gets its result
  // before the event.
  foundation::MainQueue::post([self, peripheral] {
    if (auto api = self.lock()) api->btleFanOut(true, peripheral);
  });
  return true;
}

// Both arguments are ignored: the stream has one link, and whichever is open is closed. The result
// is true even without a link.
bool KXDevices::btleDisconnectInside(const std::shared_ptr<CBPeripheral>&, Error*) {
  // Closed before the lock is taken, because the stream may report the loss meanwhile and that
  // report needs the lock. If it comes first it removes the peripheral and announces the end, and
  // nothing is left to announce below.
  ble_.notify("close", [](KXBLEStreamDriver& ble) { ble.close(); });
  std::optional<std::vector<std::shared_ptr<CBPeripheral>>> taken;
  {
    std::lock_guard<std::mutex> lock(bleLock_);
    taken = std::move(btleConnectedDevices_);
    // Empty, not none: the stream's own report of this link's end is not passed on again.
    btleConnectedDevices_.emplace();
  }
  // Without a listed peripheral there was no link to end, so no event is sent.
  if (taken && !taken->empty()) {
    std::weak_ptr<KXDevices> self = weak_from_this();
    foundation::MainQueue::post([self, p = taken->front()] {
      if (auto api = self.lock()) api->btleFanOut(false, p);
    });
  }
  return true;
}

std::shared_ptr<accessory::InputStream> KXDevices::btleInputStreamInside() {
  // Keeps the list from changing while the driver is asked. A driver that throws gives null, like
  // one without a stream.
  std::lock_guard<std::mutex> lock(bleLock_);
  return ble_.ask<std::shared_ptr<accessory::InputStream>>("inputStream", [](KXBLEStreamDriver& ble) {
               return ble.inputStream();
             }).valueOr(nullptr);
}

std::shared_ptr<accessory::OutputStream> KXDevices::btleOutputStreamInside() {
  std::lock_guard<std::mutex> lock(bleLock_);
  return ble_.ask<std::shared_ptr<accessory::OutputStream>>("outputStream", [](KXBLEStreamDriver& ble) {
               return ble.outputStream();
             }).valueOr(nullptr);
}

std::optional<std::vector<std::shared_ptr<CBPeripheral>>> KXDevices::btleConnectedDevicesInside() {
  // Hands out a copy taken under the lock. None means that no link was made or the last connect
  // failed; an empty list means that a link has ended.
  std::lock_guard<std::mutex> lock(bleLock_);
  return btleConnectedDevices_;
}

// ---- Stream reports ----------------------------------------------------------------------------------------

void KXDevices::btleDeviceConnectedInside(const std::shared_ptr<CBPeripheral>& peripheral) {
  // Dropped while one of the two connect calls runs, as they announce the link themselves.
  if (!btleCanNotifyConnection_.load()) return;
  KXUNISDKGlobals::LOG("btleDeviceConnected: %s", peripheral ? peripheral->name().c_str() : "(null)");
  std::weak_ptr<KXDevices> self = weak_from_this();
  foundation::MainQueue::post([self, peripheral] {
    if (auto api = self.lock()) api->btleFanOut(true, peripheral);
  });
}

void KXDevices::btleDeviceDisconnectedInside(const std::shared_ptr<CBPeripheral>& peripheral) {
  KXUNISDKGlobals::LOG("btleDeviceDisconnected: %s", peripheral ? peripheral->name().c_str() : "(null)");
  {
    // Told once per link: a link that `btleDisconnect` closed was announced there. A loss
    // while a connect runs (no list yet) is passed on.
    std::lock_guard<std::mutex> lock(bleLock_);
    // There are three cases. With no list the report is passed on; with an empty list nothing is
    // erased and it stops here; with the peripheral listed it is erased and passed on, so a second
    // report of the same loss finds it gone.
    if (btleConnectedDevices_ && std::erase(*btleConnectedDevices_, peripheral) == 0) return;
  }
  std::weak_ptr<KXDevices> self = weak_from_this();
  foundation::MainQueue::post([self, peripheral] {
    if (auto api = self.lock()) api->btleFanOut(false, peripheral);
  });
}

// Callers see to it that this runs on the main thread: they post it, or have checked that they are
// already there.
void KXDevices::btleFanOut(bool connected, const std::shared_ptr<CBPeripheral>& peripheral) const {
  if (connected)
    fanOut(kxsel::bluetoothLEDeviceConnected, [&](KXDeviceDelegate& d) { d.bluetoothLEDeviceConnected(peripheral); });
  else
    fanOut(kxsel::bluetoothLEDeviceDisconnected,
           [&](KXDeviceDelegate& d) { d.bluetoothLEDeviceDisconnected(peripheral); });
}

}  // namespace kestra
