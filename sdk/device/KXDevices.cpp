// The device API's core: life cycle, delegates, connection state, routing, identity and
// features.

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXThreadRouting.h"
#include "sdk/device/KXDevicesEmv2.h"
#include "sdk/device/KXDevicesInternal.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/foundation/Emsr.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXTLV.h"
#include "sdk/transport/EAManager.h"

namespace kestra {

namespace {

// The encrypted-head library keeps a small table of transports keyed by owner. Each device
// API registers itself as an owner while it lives, and names itself as the owner of its head
// commands, so the library hands the command back to the device API that issued it.
int emsrTransport(void* owner, const uint8_t* request, int length, uint8_t* reply, int capacity,
                  int /*timeoutMs*/) {
  if (!owner) return kErrorUnsupported;
  return static_cast<KXDevices*>(owner)->emsrCommand(request, length, reply, capacity);
}

}  // namespace

Error ppadError(int status) {
  const int code = status == 41 ? kErrorDeviceNoData : kErrorDeviceStatusBase - status;
  return KXUNISDKGlobals::makeError(code, std::string(KXErrors::getErrorDescription(code)));
}

// ---- Life cycle -------------------------------------------------------------------------

KXDevices& KXDevices::sharedDevice() {
  // Lives for the whole process, like the drivers it routes to; the holder stays reachable.
  static std::shared_ptr<KXDevices>* const holder = new std::shared_ptr<KXDevices>(create(KXDriverFactory::standard()));
  return **holder;
}

std::shared_ptr<KXDevices> KXDevices::create(std::shared_ptr<KXDriverFactory> factory) {
  std::shared_ptr<KXDevices> api(new KXDevices(std::move(factory)));
  api->init();
  return api;
}

KXDevices::KXDevices(std::shared_ptr<KXDriverFactory> factory) {
  factory_.keep(std::move(factory));
  supportedFeaturesDirty_.fill(true);
}

void KXDevices::init() {
  KXUNISDKGlobals::LOG("%s", "");
  KXDriverSet set = KXDriverFactory::makeDrivers(factory_);
  sleeve_ = KXSleeveDoor("sleeve", std::move(set.sleeve));
  printers_[0] = KXPrinterDoor("printer 0", std::move(set.printers[0]));
  printers_[1] = KXPrinterDoor("printer 1", std::move(set.printers[1]));
  pinpad_ = KXPinpadDoor("pinpad", std::move(set.pinpad));
  barcodeHID_ = KXStreamDoor("HID barcode", std::move(set.barcodeHID));
  keyboardHID_ = KXStreamDoor("HID keyboard", std::move(set.keyboardHID));
  magtek_ = KXStreamDoor("USB magnetic reader", std::move(set.magtek));
  adapter_ = KXAdapterDoor("serial adapter", std::move(set.adapter));
  hub_ = KXStreamDoor("hub", std::move(set.hub));
  ble_.keep(KXDriverFactory::makeBLEStream(factory_));
  const std::weak_ptr<KXDevices> self = weak_from_this();
  for (const auto& r : registeredDrivers()) KXDriverDoor<KXDriverBase>(r.name.c_str(), r.driver).attach(self);
  ble_.notify("attach", [&](KXBLEStreamDriver& ble) { ble.attach(self); });
  emsrSetCallbacks(this, &emsrTransport);
  observeApplication();
}

KXDevices::~KXDevices() {
  emsrRemoveCallbacks(this);
  if (backgroundObserver_) foundation::NotificationCenter::defaultCenter().removeToken(backgroundObserver_);
}

void KXDevices::observeApplication() {
  std::weak_ptr<KXDevices> self = weak_from_this();
  backgroundObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
      this, kApplicationDidEnterBackgroundNotification, nullptr,
      [self](const foundation::Notification&) {
        if (auto api = self.lock()) api->applicationDidEnterBackground();
      });
}

void KXDevices::applicationDidEnterBackgroundInside() {
  // Network printer links end; the Bluetooth Low Energy link is dropped unless the
  // application keeps it in the background.
  tcpDisconnect("", nullptr);
  if (!bleBackground_.load() && bleLinkOpen()) btleDisconnect(nullptr);
}

std::vector<KXDevices::RegisteredDriver> KXDevices::registeredDriversInside() const {
  std::vector<RegisteredDriver> out;
  const auto add = [&](const auto& driver) { out.push_back({driver.name(), driver.kept()}); };
  add(sleeve_);
  add(printers_[0]);
  add(printers_[1]);
  add(pinpad_);
  add(barcodeHID_);
  add(keyboardHID_);
  add(magtek_);
  add(adapter_);
  add(hub_);
  return out;
}

// ---- Delegates ----------------------------------------------------------------------------

void KXDevices::addDelegateInside(const std::shared_ptr<KXDeviceDelegate>& delegate) { delegates_.add(delegate); }

void KXDevices::removeDelegateInside(const std::shared_ptr<KXDeviceDelegate>& delegate) { delegates_.remove(delegate); }

void KXDevices::setDelegateInside(const std::shared_ptr<KXDeviceDelegate>& delegate) { delegates_.set(delegate); }

std::shared_ptr<KXDeviceDelegate> KXDevices::delegateInside() { return delegates_.firstForCaller(); }

std::vector<std::shared_ptr<KXDeviceDelegate>> KXDevices::delegatesInside() const { return delegates_.forCaller(); }

KXDelegateSet<KXBarcodeDelegate> KXDevices::barcodeSnapshot() const { return delegates_.view<KXBarcodeDelegate>(); }

bool KXDevices::clientsRespondToSelectorInside(std::string_view selector) const {
  return delegates_.any(selector, [&](KXDeviceDelegate& d) { return d.respondsNow(selector); });
}

// ---- Routing ----------------------------------------------------------------------------

bool KXDevices::kindConnected(Kind kind) const {
  switch (kind) {
    case Kind::Sleeve: return sleeve_.connstate() == CONN_CONNECTED;
    case Kind::Printer: return activePrinter().connstate() == CONN_CONNECTED;
    case Kind::Pinpad: return pinpad_.connstate() == CONN_CONNECTED;
    case Kind::Adapter: return adapter_.connected();
    case Kind::Hub: return hub_.connected();
    case Kind::HidBarcode: return barcodeHID_.connected();
    case Kind::Magtek: return magtek_.connected();
    case Kind::Keyboard: return keyboardHID_.connected();
  }
  return false;
}

namespace {
// The calling thread's routing of one device API, set by `KXThreadRouting`.
thread_local const KXDevices* tRoutedDevices = nullptr;
thread_local int tRoutedType = DEVICE_TYPE_AUTOMATIC;
}  // namespace

KXThreadRouting::KXThreadRouting(const KXDevices& devices, int type)
    : previousDevices_(tRoutedDevices), previousType_(tRoutedType) {
  tRoutedDevices = &devices;
  tRoutedType = type;
}

KXThreadRouting::~KXThreadRouting() {
  tRoutedDevices = previousDevices_;
  tRoutedType = previousType_;
}

std::optional<int> KXThreadRouting::routedType(const KXDevices& devices) {
  if (tRoutedDevices != &devices) return std::nullopt;
  return tRoutedType;
}

int KXDevices::routedActiveType() const {
  return KXThreadRouting::routedType(*this).value_or(activeDeviceType_.load());
}

std::optional<KXDevices::Kind> KXDevices::route(std::initializer_list<Kind> candidates) const {
  const int type = routedActiveType();
  if (type == DEVICE_TYPE_AUTOMATIC) {
    for (Kind k : candidates)
      if (kindConnected(k)) return k;
    return std::nullopt;
  }
  // Type 4 is accepted like 1 when it is made active and by isPresent, but names no driver
  // here: with it active, calls find no candidate (nor does type 9).
  std::optional<Kind> explicitKind;
  switch (type) {
    case DEVICE_TYPE_SLEEVE: explicitKind = Kind::Sleeve; break;
    case DEVICE_TYPE_PRINTER: explicitKind = Kind::Printer; break;
    case DEVICE_TYPE_PINPAD: explicitKind = Kind::Pinpad; break;
    case DEVICE_TYPE_SERIAL_ADAPTER: explicitKind = Kind::Adapter; break;
    case DEVICE_TYPE_HUB: explicitKind = Kind::Hub; break;
    case DEVICE_TYPE_HID_BARCODE: explicitKind = Kind::HidBarcode; break;
    case DEVICE_TYPE_USB_MSR: explicitKind = Kind::Magtek; break;
    case DEVICE_TYPE_USB_KEYBOARD: explicitKind = Kind::Keyboard; break;
    default: return std::nullopt;
  }
  if (std::find(candidates.begin(), candidates.end(), *explicitKind) != candidates.end())
    return explicitKind;
  return std::nullopt;
}

bool KXDevices::routeError(Error* error) const {
  const Error e = connstate_.load() != CONN_CONNECTED
                      ? KXUNISDKGlobals::makeError(kErrorNoDevice, std::string(kTextNoDevice))
                      : KXUNISDKGlobals::makeError(kErrorNotSupportedHere, std::string(kTextNotSupportedHere));
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}

bool KXDevices::ppadResult(int status, Error* error) const {
  if (status == 0) return true;
  return foundation::fail(error, ppadError(status));
}

// ---- Connection ----------------------------------------------------------------------------

void KXDevices::connectInside() {
  sleeve_.managedConnect();
  printers_[0].managedConnect();
  printers_[1].managedConnect();
  pinpad_.managedConnect();
  // The hub's port devices before the hub: a port the hub offers at once finds them taking
  // ports again.
  barcodeHID_.connect();
  keyboardHID_.connect();
  magtek_.connect();
  adapter_.connect();
  hub_.connect();
  factory_.notify("tryConnect", [](KXDriverFactory& f) { f.tryConnect(); });
}

void KXDevices::disconnectInside() {
  if (!foundation::MainQueue::isMainThread()) {
    std::weak_ptr<KXDevices> self = weak_from_this();
    foundation::MainQueue::post([self] {
      if (auto api = self.lock()) api->disconnect();
    });
    return;
  }
  {
    // Connection changes are held while the drivers go, and heard again afterwards even when
    // a driver's disconnect throws: otherwise no change would ever be announced again.
    disableConnState_ = true;
    struct Resume {
      std::atomic<bool>& held;
      ~Resume() { held = false; }
    } resume{disableConnState_};
    // Every driver, the hub before the devices on its ports (a port device that connects
    // after its hub went raises nothing).
    const auto drivers = registeredDrivers();
    for (auto it = drivers.rbegin(); it != drivers.rend(); ++it)
      KXDriverDoor<KXDriverBase>(it->name.c_str(), it->driver).disconnect();
    {
      // The printer's TCP link went with it: no host is connected any more.
      std::lock_guard l(tcpMutex_);
      tcpDevices_.clear();
    }
  }
  setConnState();
}

bool KXDevices::isPresentInside(int type) {
  switch (type) {
    case DEVICE_TYPE_SLEEVE: return sleeve_.isPresent();
    case DEVICE_TYPE_PRINTER:
    case DEVICE_TYPE_PRINTER_ALIAS: return activePrinter().isPresent();
    case DEVICE_TYPE_PINPAD: return pinpad_.isPresent();
    case DEVICE_TYPE_SERIAL_ADAPTER:
    case DEVICE_TYPE_HUB: return adapter_.isPresent();
    default: return false;
  }
}

bool KXDevices::canActivate(int type) const {
  switch (type) {
    case DEVICE_TYPE_SLEEVE: return kindConnected(Kind::Sleeve);
    case DEVICE_TYPE_PRINTER:
    case DEVICE_TYPE_PRINTER_ALIAS: return kindConnected(Kind::Printer);
    case DEVICE_TYPE_PINPAD: return kindConnected(Kind::Pinpad);
    case DEVICE_TYPE_SERIAL_ADAPTER: return kindConnected(Kind::Adapter);
    case DEVICE_TYPE_HUB: return kindConnected(Kind::Hub);
    case DEVICE_TYPE_HID_BARCODE: return kindConnected(Kind::HidBarcode);
    case DEVICE_TYPE_USB_MSR: return kindConnected(Kind::Magtek);
    case DEVICE_TYPE_USB_KEYBOARD: return kindConnected(Kind::Keyboard);
    case DEVICE_TYPE_UNCHECKED: return true;
    default: return false;
  }
}

int KXDevices::getDeviceConnectionStateInside(int type) {
  if (connstate_.load() == CONN_DISCONNECTED) return CONN_DISCONNECTED;
  // Whether the type could be made active, answered without touching the active type.
  return canActivate(type) ? CONN_CONNECTED : CONN_CONNECTING;
}

bool KXDevices::setActiveDeviceTypeInside(int type, Error* error) {
  auto refuse = [&](const char* text) {
    Error e = KXUNISDKGlobals::makeError(kErrorInvalidParameter, std::string(text));
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    return foundation::fail(error, e);
  };
  if (type == DEVICE_TYPE_AUTOMATIC) return refuse("Device is not supported");
  if (type < DEVICE_TYPE_SLEEVE || type > DEVICE_TYPE_UNCHECKED) return refuse("Device type is invalid");
  if (!canActivate(type)) return refuse("Device is not connected");
  activeDeviceType_ = type;
  return true;
}

bool KXDevices::setActiveDeviceIndexForTypeInside(int type, int index, Error* error) {
  auto refuse = [&](const char* text) {
    Error e = KXUNISDKGlobals::makeError(kErrorInvalidParameter, std::string(text));
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    return foundation::fail(error, e);
  };
  if (type < DEVICE_TYPE_AUTOMATIC || type > DEVICE_TYPE_UNCHECKED) return refuse("Device type is invalid");
  if (type != DEVICE_TYPE_PRINTER) return refuse("Device type is not supported");
  if (index < 0 || index > 1) return refuse("Device index is invalid");
  if (getDeviceConnectionState(DEVICE_TYPE_PRINTER) != CONN_CONNECTED) return false;
  activePrinterIndex_ = index;
  updateActivePrinter();
  return true;
}

std::string KXDevices::buildConnState(int sleeveState, int printersUp, int pinpadState, bool hub, bool adapter,
                                      bool barcodeHID, bool magtek, bool keyboardHID) {
  std::string key;
  key += sleeveState == CONN_CONNECTED ? '1' : '0';
  key += std::to_string(printersUp);
  for (bool on : {pinpadState == CONN_CONNECTED, hub, adapter, barcodeHID, magtek, keyboardHID}) key += on ? '1' : '0';
  return key;
}

void KXDevices::setConnState() {
  // A Bluetooth Low Energy link that no driver uses is dropped. The sleeve counts as a user
  // too: it may be reached over that link.
  const bool bleInUse = pinpad_.connectionType() == 3 || activePrinter().connectionType() == 3 ||
                        sleeve_.connectionType() == 3;
  if (!bleInUse && bleLinkOpen()) btleDisconnect(nullptr);
  if (disableConnState_.load()) return;

  int state = CONN_DISCONNECTED;
  int pinpadState = CONN_DISCONNECTED;
  bool announce = false;
  bool emvEnd = false;
  {
    // The driver states, the merged state and the key are read in one step, so that two
    // callbacks racing each other never store one call's state under the other's key.
    // Each driver is asked once: the merged state and the key come from the same answers, so
    // a device connecting between two reads cannot leave a key that says connected beside a
    // state that says disconnected (the next call would see an unchanged key and keep it).
    std::lock_guard lock(connStateMutex_);
    const int sleeveState = sleeve_.connstate();
    const int printer0 = printers_[0].connstate();
    const int printer1 = printers_[1].connstate();
    const int printerState = std::max(printer0, printer1);
    const int printersUp = (printer0 == CONN_CONNECTED ? 1 : 0) + (printer1 == CONN_CONNECTED ? 1 : 0);
    pinpadState = pinpad_.connstate();
    const bool hub = hub_.connected();
    const bool adapter = adapter_.connected();
    const bool barcodeHID = barcodeHID_.connected();
    const bool magtek = magtek_.connected();
    const bool keyboardHID = keyboardHID_.connected();
    if (sleeveState == CONN_CONNECTED || printerState == CONN_CONNECTED || pinpadState == CONN_CONNECTED || hub ||
        adapter || barcodeHID || keyboardHID || magtek)
      state = CONN_CONNECTED;
    else if (sleeveState == CONN_CONNECTING || printerState == CONN_CONNECTING ||
             pinpadState == CONN_CONNECTING)
      state = CONN_CONNECTING;

    // The active type falls back to automatic when its device is gone. The check and the
    // change are one step, so a concurrent setActiveDeviceType is either kept (its device is
    // connected) or replaced.
    int active = activeDeviceType_.load();
    auto gone = [&](int t) {
      switch (t) {
        case DEVICE_TYPE_SLEEVE: return sleeveState != CONN_CONNECTED;
        case DEVICE_TYPE_PRINTER: return printerState != CONN_CONNECTED;
        case DEVICE_TYPE_PINPAD: return pinpadState != CONN_CONNECTED;
        case DEVICE_TYPE_HUB: return !hub;
        case DEVICE_TYPE_SERIAL_ADAPTER: return !adapter;
        default: return false;
      }
    };
    while (gone(active) && !activeDeviceType_.compare_exchange_weak(active, DEVICE_TYPE_AUTOMATIC)) {
    }

    const std::string key =
        buildConnState(sleeveState, printersUp, pinpadState, hub, adapter, barcodeHID, magtek, keyboardHID);
    // The key leaves "connecting" and "disconnected" alike: a merged state that changed
    // between the two is stored and told too, so that a device that stopped connecting (a
    // disconnect during its set-up) does not leave the state at "connecting" for good.
    if (key != currentConnState_ || state != connstate_.load()) {
      currentConnState_ = key;
      connstate_ = state;
      emvInit_ = false;
      announce = true;
      if (state != CONN_CONNECTED) {
        supportedFeaturesDirty_.fill(true);
        activeDeviceType_ = DEVICE_TYPE_AUTOMATIC;
        emvEnd = emvActive_.load();
      }
    }
  }
  if (announce) {
    {
      // A device that came or went ends the EMV session; a pinpad that comes back starts with
      // every event on, so no mask of the old session is put back on it.
      std::lock_guard lock(emv2State().mutex);
      emv2State().pinpadEventsBefore.reset();
    }
    const int active = activeDeviceType_.load();
    if (state == CONN_CONNECTED &&
        (active == DEVICE_TYPE_PINPAD || (active == DEVICE_TYPE_AUTOMATIC && pinpadState == CONN_CONNECTED))) {
      uiDisplayWidth_ = pinpad_.displayWidth();
      uiDisplayHeight_ = pinpad_.displayHeight();
      uiDisplayAtBottom_ = pinpad_.displayAtBottom();
    }
    fanOut(kxsel::connectionState, [state](KXDeviceDelegate& d) { d.connectionState(state); });
    if (emvEnd) {
      // The transaction cannot finish on a device that is gone: report its end.
      Bytes event{0x83, 0x00};
      const Bytes tlv = KXTLV::encodeTags({KXTLV::tlvWithInt(0x1000, 2, 0xC1), KXTLV::tlvWithInt(2, 1, 0xC4)});
      event.insert(event.end(), tlv.begin(), tlv.end());
      kxdev_emv2Event(event);
    }
  }
  std::weak_ptr<KXDevices> self = weak_from_this();
  foundation::MainQueue::post([self] {
    if (auto api = self.lock()) api->notifySupportedFeatures();
  });
}

void KXDevices::connectionStateInside(int /*state*/) { setConnState(); }

void KXDevices::prnConnectionStateInside(int /*state*/) {
  updateActivePrinter();
  setConnState();
}

void KXDevices::ppadConnectionStateInside(int /*state*/) { setConnState(); }

void KXDevices::carvikConnectedInside() {
  if (adapter_.serialSupported()) {
    adapter_.serialSetSettings(115200, 0, 0, 0, 0, nullptr);
    adapter_.serialConnect(nullptr);
  }
  std::weak_ptr<KXDevices> self = weak_from_this();
  foundation::MainQueue::post([self] {
    if (auto api = self.lock()) api->setConnState();
  });
}

void KXDevices::carvikDisconnectedInside() {
  std::weak_ptr<KXDevices> self = weak_from_this();
  foundation::MainQueue::post([self] {
    if (auto api = self.lock()) api->setConnState();
  });
}

void KXDevices::TrelmoConnectedInside() { carvikDisconnected(); }
void KXDevices::TrelmoDisconnectedInside() { carvikDisconnected(); }

// ---- Identity ---------------------------------------------------------------------------

std::optional<KXDevices::Kind> KXDevices::identityKind() {
  return route({Kind::Sleeve, Kind::Printer, Kind::Pinpad, Kind::Adapter, Kind::Hub,
                Kind::HidBarcode, Kind::Magtek});
}

template <class Get>
std::optional<std::string> KXDevices::identityText(const Get& get, const char* hid, const char* msr) {
  const auto kind = identityKind();
  if (!kind) return std::nullopt;
  switch (*kind) {
    case Kind::Sleeve: return get(sleeve_);
    case Kind::Printer: return get(activePrinter());
    case Kind::Pinpad: return get(pinpad_);
    case Kind::Adapter: return get(adapter_);
    case Kind::Hub: return get(hub_);
    case Kind::HidBarcode: return std::string(hid);
    case Kind::Magtek: return std::string(msr);
    default: return std::nullopt;
  }
}

std::optional<std::string> KXDevices::deviceNameInside() {
  return identityText([](const auto& d) { return d.deviceName(); }, "HID Barcode", "USB MSR");
}
std::optional<std::string> KXDevices::deviceModelInside() {
  return identityText([](const auto& d) { return d.deviceModel(); }, "", "");
}
std::optional<std::string> KXDevices::firmwareRevisionInside() {
  return identityText([](const auto& d) { return d.firmwareRevision(); }, "", "");
}
std::optional<std::string> KXDevices::hardwareRevisionInside() {
  return identityText([](const auto& d) { return d.hardwareRevision(); }, "", "");
}
std::optional<std::string> KXDevices::serialNumberInside() {
  return identityText([](const auto& d) { return d.serialNumber(); }, "", "");
}

int KXDevices::deviceTypeInside() {
  const auto kind = identityKind();
  if (!kind) return 0;
  switch (*kind) {
    case Kind::Sleeve: return DEVICE_TYPE_SLEEVE;
    case Kind::Printer: return DEVICE_TYPE_PRINTER;
    case Kind::Pinpad: return DEVICE_TYPE_PINPAD;
    case Kind::Adapter: return DEVICE_TYPE_SERIAL_ADAPTER;
    case Kind::Hub: return DEVICE_TYPE_HUB;
    case Kind::HidBarcode: return DEVICE_TYPE_HID_BARCODE;
    case Kind::Magtek: return DEVICE_TYPE_USB_MSR;
    default: return 0;
  }
}

int KXDevices::connectionTypeInside() {
  const auto kind = route({Kind::Sleeve, Kind::Printer, Kind::Pinpad});
  if (!kind) return 0;
  switch (*kind) {
    case Kind::Sleeve: return sleeve_.connectionType();
    case Kind::Printer: return activePrinter().connectionType();
    case Kind::Pinpad: return pinpad_.connectionType();
    default: return 0;
  }
}

int KXDevices::firmwareRevisionNumberInside() {
  std::string text = firmwareRevisionInside().value_or("");
  std::erase(text, '.');
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 0;
  try {
    return std::stoi(text);
  } catch (...) {
    return 0;
  }
}

std::chrono::system_clock::time_point KXDevices::sdkBuildDateInside() const {
  std::tm tm{};
  std::istringstream in(kSdkBuildDate);
  in.imbue(std::locale::classic());
  in >> std::get_time(&tm, "%b %d %Y");
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// ---- Features -------------------------------------------------------------------------------

int KXDevices::computeSupportedFeature(int feature) {
  // Every connected driver answers; the active type is not consulted (nor changed).
  int value = 0;
  if (kindConnected(Kind::Sleeve)) value |= sleeve_.getSupportedFeature(feature, nullptr);
  if (kindConnected(Kind::Printer)) value |= activePrinter().getSupportedFeature(feature, nullptr);
  if (kindConnected(Kind::Pinpad)) value |= pinpad_.getSupportedFeature(feature, nullptr);
  const auto stream = [&](const auto& d) {
    if (d.connected()) value |= d.getSupportedFeature(feature, nullptr);
  };
  stream(adapter_);
  stream(barcodeHID_);
  stream(keyboardHID_);
  stream(magtek_);
  stream(hub_);
  return value;
}

int KXDevices::getSupportedFeatureInside(int feature, Error* /*error*/) {
  // A thread routed to one device (the agent reading each device in turn) hears that device's
  // own answer: a merge would report the other devices' readers and engines as its own.
  const auto routed = KXThreadRouting::routedType(*this);
  if (!routed || *routed == DEVICE_TYPE_AUTOMATIC) return computeSupportedFeature(feature);
  const auto kind = route({Kind::Sleeve, Kind::Printer, Kind::Pinpad, Kind::Adapter, Kind::Hub, Kind::HidBarcode,
                           Kind::Magtek, Kind::Keyboard});
  if (!kind || !kindConnected(*kind)) return 0;
  switch (*kind) {
    case Kind::Sleeve: return sleeve_.getSupportedFeature(feature, nullptr);
    case Kind::Printer: return activePrinter().getSupportedFeature(feature, nullptr);
    case Kind::Pinpad: return pinpad_.getSupportedFeature(feature, nullptr);
    case Kind::Adapter: return adapter_.getSupportedFeature(feature, nullptr);
    case Kind::Hub: return hub_.getSupportedFeature(feature, nullptr);
    case Kind::HidBarcode: return barcodeHID_.getSupportedFeature(feature, nullptr);
    case Kind::Magtek: return magtek_.getSupportedFeature(feature, nullptr);
    case Kind::Keyboard: return keyboardHID_.getSupportedFeature(feature, nullptr);
  }
  return 0;
}

void KXDevices::notifySupportedFeaturesInside() {
  for (int f = 0; f < kFeatureCount; ++f) {
    const int value = computeSupportedFeature(f);
    bool announce = false;
    {
      std::lock_guard lock(connStateMutex_);
      const bool changed = value != supportedFeatures_[size_t(f)];
      if (changed) supportedFeatures_[size_t(f)] = value;
      if (changed || supportedFeaturesDirty_[size_t(f)]) {
        supportedFeaturesDirty_[size_t(f)] = false;
        announce = true;
      }
    }
    if (announce)
      fanOut(kxsel::deviceFeatureSupported, [f, value](KXDeviceDelegate& d) { d.deviceFeatureSupported(f, value); });
  }
}

void KXDevices::deviceFeatureSupportedInside(int /*feature*/, int /*value*/) {
  std::weak_ptr<KXDevices> self = weak_from_this();
  foundation::MainQueue::post([self] {
    if (auto api = self.lock()) api->notifySupportedFeatures();
  });
}

// ---- Encrypted head ---------------------------------------------------------------------------

int KXDevices::emsrCommandInside(const uint8_t* packet, int length, uint8_t* reply, int capacity) {
  // Only the command byte and the size: the data may be a key block or card data.
  if (packet && length >= 4)
    KXUNISDKGlobals::LOG("EMSR command %02X, %d data bytes", packet[0], foundation::readBE16(packet + 2));
  // The library calls back on the thread that issued the command, so that thread's routing holds.
  const int type = routedActiveType();
  const bool automatic = type == DEVICE_TYPE_AUTOMATIC;
  if (type == DEVICE_TYPE_SLEEVE || (automatic && kindConnected(Kind::Sleeve)))
    return sleeve_.emsrCommand(packet, length, reply, capacity);
  if (type == DEVICE_TYPE_PINPAD || (automatic && kindConnected(Kind::Pinpad)))
    return pinpad_.emsrCommand(packet, length, reply, capacity);
  if (type == DEVICE_TYPE_PRINTER || (automatic && kindConnected(Kind::Printer)))
    return activePrinter().emsrCommand(packet, length, reply, capacity);
  return kErrorUnsupported;
}

// Runs an encrypted-head library call on behalf of `api` (see emsrTransport).
int emsrCall(KXDevices* api, const std::function<int(void*)>& call) { return call(api); }

// ---- The state the device API keeps for its callers ------------------------------------------------

int KXDevices::connstateInside() const { return connstate_.load(); }
int KXDevices::activeDeviceTypeInside() const { return activeDeviceType_.load(); }
int KXDevices::activePrinterIndexInside() const { return activePrinterIndex_.load(); }
int KXDevices::sdkVersionInside() const { return kSdkVersion; }
bool KXDevices::uiDisplayAtBottomInside() const { return uiDisplayAtBottom_.load(); }
int KXDevices::uiDisplayWidthInside() const { return uiDisplayWidth_.load(); }
int KXDevices::uiDisplayHeightInside() const { return uiDisplayHeight_.load(); }
int16_t KXDevices::emvLastStatusInside() const { return emvLastStatus_.load(); }
bool KXDevices::emvInitInside() const { return emvInit_.load(); }
void KXDevices::setEmvInitInside(bool on) { emvInit_ = on; }
bool KXDevices::emvActiveInside() const { return emvActive_.load(); }
void KXDevices::setEmvActiveInside(bool on) { emvActive_ = on; }
void KXDevices::setBluetoothCentralBackgroundModeInside(bool on) { bleBackground_ = on; }

}  // namespace kestra
