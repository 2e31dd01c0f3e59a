// The facade: creation, delegates, the merged connection view, the calls the charging case
// serves, and the events passed on to the application.

#include "sdk/device/OKTKXDevices.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>

#include "platform/foundation/NotificationCenter.h"
#include "sdk/device/OKTCD.h"

#ifndef KESTRA_SDK_VERSION_STRING
// Used when the build defines no version of its own. sdkVersionString returns this text, and
// sdkVersion drops the dots and reads the rest as one number, so 1.0.0 becomes 100.
#define KESTRA_SDK_VERSION_STRING "1.0.0"
#endif

namespace kestra {

OKTKXDevices& OKTKXDevices::sharedDevice() {
  // Lives for the whole process, like the drivers: the device-management agent's workers may
  // still ask it for devices while the process exits. The holder stays reachable here.
  static std::shared_ptr<OKTKXDevices>* const holder = new std::shared_ptr<OKTKXDevices>(
      create(KXDevices::sharedDevice().shared_from_this(), OKTCD::sharedDevice(),
             registerDeviceAgent ? registerDeviceAgent() : std::make_shared<KXDeviceAgentStandIn>()));
  // The holder is never deleted, so its reference count never falls to zero and the returned
  // reference stays valid until the process ends.
  return **holder;
}

// Construction takes two steps because shared_from_this works only once a shared_ptr owns the
// object. The constructor therefore registers nothing, and getInstances does so afterwards. The
// device API must not be null, since getInstances dereferences it. The constructor is private,
// which is why the object is made with new and not make_shared.
std::shared_ptr<OKTKXDevices> OKTKXDevices::create(std::shared_ptr<KXDevices> api,
                                                   std::shared_ptr<KXChargingCase> chargingCase,
                                                   std::shared_ptr<KXDeviceAgent> agent) {
  std::shared_ptr<OKTKXDevices> facade(new OKTKXDevices(std::move(api), std::move(chargingCase), std::move(agent)));
  facade->getInstances();
  return facade;
}

OKTKXDevices::OKTKXDevices(std::shared_ptr<KXDevices> api, std::shared_ptr<KXChargingCase> chargingCase,
                           std::shared_ptr<KXDeviceAgent> agent)
    : api_(std::move(api)) {
  case_.keep(std::move(chargingCase));
  agent_.keep(std::move(agent));
  // Every event but the text barcode forms, the six-argument encrypted card form and three
  // disconnections that never reach the application through the facade.
  implements({kxsel::connectionState, kxsel::barcodeNSData_type, kxsel::barcodeNSData_isotype,
              kxsel::magneticCardEncryptedData_masked_source, kxsel::bluetoothDeviceRequestedConnection,
              kxsel::bluetoothDevicePINCodeRequired, kxsel::bluetoothLEDeviceDiscovered});
// The same event list also generates the forwarding callbacks at the end of this file and the
// table in respondsNowInside. An event added there is thus declared, forwarded and looked up
// together.
#define KX_EVENT(S, N, P, A) implements({S});
#include "sdk/device/KXDeviceEvents.inc"
#undef KX_EVENT
}

// Installs the exception handler before any registration, so an event that arrives while the
// facade is being registered already finds it. The handler captures a weak pointer because the
// facade owns the list that keeps it; a strong one would be a cycle and the facade would never be
// freed.
void OKTKXDevices::getInstances() {
  std::weak_ptr<const OKTKXDevices> self = weak_from_this();
  // By the exception's type only: the agent's log leaves the device, and a delegate's text
  // may quote card bytes.
  oktdelegates_.setExceptionHandler([self](std::string_view selector, const std::string& type) {
    // A string_view need not end in a zero byte, so the length is passed with the pointer.
    KXUNISDKGlobals::LOG("<OKTKXDevices> %.*s: a delegate threw (%s)", int(selector.size()), selector.data(),
                         type.c_str());
    // The local log line is written in either case. The agent gets its copy only while the facade
    // still exists, because the agent is reached through it.
    if (auto facade = self.lock()) {
      const std::string line = "<OKTKXDevices> " + std::string(selector) + " exception (" + type + ")";
      facade->agent_.notify("VexaLog", [&](KXDeviceAgent& agent) { agent.VexaLog(line); });
    }
  });
  api_->addDelegateInside(shared_from_this());
  agent_.notify("addDelegate", [&](KXDeviceAgent& agent) { agent.addDelegate(shared_from_this()); });
  // The case receives a weak reference, so it cannot keep the facade alive.
  const std::weak_ptr<OKTCDDelegate> me = shared_from_this();
  case_.notify("setDelegate", [&](KXChargingCase& c) { c.setDelegate(me); });
}

// Ends automatic charging before the members go. The inner block releases the mutex before the
// case is called, so a case that calls back does not meet a held lock.
OKTKXDevices::~OKTKXDevices() {
  {
    std::lock_guard lock(chargeMutex_);
    if (batteryTimer_) batteryTimer_->invalidate();
    // These are the observations made by setAutoChargeWithUpperLimitInside. Left in place, they
    // would stay in the process-wide center after the facade is gone, each with a weak pointer
    // that can no longer be locked.
    for (auto token : batteryObservers_) foundation::NotificationCenter::defaultCenter().removeToken(token);
  }
  // The caller's charging case is told last: its code may reach back into the facade that ends,
  // so nothing of it is touched once the case was called.
  case_.notify("setDelegate", [](KXChargingCase& c) { c.setDelegate({}); });
}

// ---- Delegates ---------------------------------------------------------------------------------

void OKTKXDevices::addDelegateInside(const std::shared_ptr<KXDeviceDelegate>& delegate) {
  // A null delegate is ignored without an error, here and in removeDelegateInside.
  if (!delegate) return;
  oktdelegates_.clean();
  oktdelegates_.add(delegate);
  // The check comes first so that the description of the list is not built when logging is off.
  if (KXUNISDKGlobals::logging())
    KXUNISDKGlobals::LOG("<OKTKXDevices> Delegates: %s", oktdelegates_.describe().c_str());
}

void OKTKXDevices::removeDelegateInside(const std::shared_ptr<KXDeviceDelegate>& delegate) {
  if (!delegate) return;
  oktdelegates_.remove(delegate);
  if (KXUNISDKGlobals::logging())
    KXUNISDKGlobals::LOG("<OKTKXDevices> Delegates: %s", oktdelegates_.describe().c_str());
}

std::vector<std::shared_ptr<KXDeviceDelegate>> OKTKXDevices::delegatesInside() const { return oktdelegates_.forCaller(); }

void OKTKXDevices::setDelegateInside(const std::shared_ptr<KXDeviceDelegate>& delegate) { delegate_.set(delegate); }

std::shared_ptr<KXDeviceDelegate> OKTKXDevices::delegateInside() const { return delegate_.forCaller(); }

void OKTKXDevices::setDelegatesInside(const std::vector<std::shared_ptr<KXDeviceDelegate>>&) {}  // accepted, ignored

// Answers in three steps. A selector the facade does not declare gives false. One it declares but
// that is not in the event list, such as connectionState, gives true even with no delegate. One
// from the event list gives true only if some delegate responds to it at this moment, so the
// answer can change as delegates come and go.
bool OKTKXDevices::respondsNowInside(std::string_view selector) const {
  if (!responds(selector)) return false;
  // Here each line of the event list is reduced to its selector.
  static const std::string_view relayed[] = {
#define KX_EVENT(S, N, P, A) S,
#include "sdk/device/KXDeviceEvents.inc"
#undef KX_EVENT
  };
  if (std::find(std::begin(relayed), std::end(relayed), selector) == std::end(relayed)) return true;
  return oktdelegates_.any(selector, [&](KXDeviceDelegate& d) { return d.respondsNow(selector); });
}

// Runs the call on each delegate before returning, which lets callers capture their arguments and
// a result variable by reference. The order matters for callbacks that return a value: the
// delegate called last decides it.
size_t OKTKXDevices::passOn(std::string_view selector, const std::function<void(KXDeviceDelegate&)>& call) const {
  return oktdelegates_.fanOut(selector, call, KXFanOutOrder::FirstLast);
}

// ---- Connection and identity ---------------------------------------------------------------------

// ---- The charging case, behind the door -----------------------------------------------------------

namespace {
// A call the case did not answer (it threw; the door logged it by type): the call's failure,
// as the facade's door answers one that throws.
bool caseFailed(Error* error) {
  return foundation::fail(error, KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral)));
}
}  // namespace

bool OKTKXDevices::caseConnected() const {
  // The case is asked afresh each time and nothing is cached. It may leave between this check and
  // the next call to it, so callers still test whether that next call was answered.
  return case_.ask<int>("connState", [](KXChargingCase& c) { return c.connState(); }).valueOr(CONN_DISCONNECTED) ==
         CONN_CONNECTED;
}

// The case writes to the caller's error itself. If it answers NO, its own error stands; only a
// call that threw gets the general error.
bool OKTKXDevices::caseUpdate(const std::optional<Bytes>& data, bool validate, Error* error) {
  const auto answer = case_.ask<bool>(
      "updateFirmwareData", [&](KXChargingCase& c) { return c.updateFirmwareData(data, validate, error); });
  return answer.answered() ? *answer.value() : caseFailed(error);
}

// Both sides are asked to connect. A case that throws is caught by its slot, so the device API
// still gets its call.
void OKTKXDevices::connectInside() {
  case_.notify("connect", [](KXChargingCase& c) { c.connect(); });
  api_->connectInside();
}

// As in connectInside, a case that throws does not keep the device API from disconnecting.
void OKTKXDevices::disconnectInside() {
  case_.notify("disconnect", [](KXChargingCase& c) { c.disconnect(); });
  api_->disconnectInside();
}

// Merges the two states unevenly. One connected side is enough for connected, but connecting needs
// both sides to be connecting. With the case disconnected and the device API connecting, the
// result is therefore disconnected. A case that threw counts as disconnected.
int OKTKXDevices::connstateInside() {
  const int caseState =
      case_.ask<int>("connState", [](KXChargingCase& c) { return c.connState(); }).valueOr(CONN_DISCONNECTED);
  const int apiState = api_->connstateInside();
  if (caseState == CONN_CONNECTED || apiState == CONN_CONNECTED) return CONN_CONNECTED;
  if (caseState == CONN_CONNECTING && apiState == CONN_CONNECTING) return CONN_CONNECTING;
  return CONN_DISCONNECTED;
}

bool OKTKXDevices::isPresentInside(int type) {
  // If the case is not connected, type 100 is not refused here but goes on to the device API like
  // any other type.
  if (type == DEVICE_TYPE_CHARGING_CASE && caseConnected()) return true;
  return api_->isPresentInside(type);
}

int OKTKXDevices::getDeviceConnectionStateInside(int type) {
  // Automatic means either side. It never gives connecting, unlike connstateInside.
  if (type == DEVICE_TYPE_AUTOMATIC)
    return caseConnected() || api_->connstateInside() == CONN_CONNECTED ? CONN_CONNECTED : CONN_DISCONNECTED;
  if (type == DEVICE_TYPE_CHARGING_CASE) return caseConnected() ? CONN_CONNECTED : CONN_DISCONNECTED;
  // For other types, having a device record is what counts as connected. The error of a missing
  // record is dropped, since a missing device is an answer here and not a failure.
  return api_->getConnectedDeviceInfoInside(type, nullptr) ? CONN_CONNECTED : CONN_DISCONNECTED;
}

bool OKTKXDevices::setActiveDeviceTypeInside(int type, Error* error) {
  return api_->setActiveDeviceTypeInside(type == DEVICE_TYPE_CHARGING_CASE ? DEVICE_TYPE_SLEEVE : type, error);
}

bool OKTKXDevices::setActiveDeviceIndexForTypeInside(int type, int index, Error* error) {
  return api_->setActiveDeviceIndexForTypeInside(type == DEVICE_TYPE_CHARGING_CASE ? DEVICE_TYPE_SLEEVE : type, index,
                                           error);
}

int OKTKXDevices::deviceTypeInside() { return caseConnected() ? DEVICE_TYPE_CHARGING_CASE : api_->deviceTypeInside(); }

// The case is given connection type 0, the same value caseRecord puts in its record; keep the two
// equal.
int OKTKXDevices::connectionTypeInside() { return caseConnected() ? 0 : api_->connectionTypeInside(); }

// Defines one identity getter. A connected case takes precedence over a connected device, and with
// neither the result is empty. If the case throws, the result is also empty: the device API is not
// asked instead, as that would give another device's name. The getter's own name is used for the
// log.
#define KX_IDENTITY(NAME, CASE_GETTER)                                                                  \
  std::optional<std::string> OKTKXDevices::NAME##Inside() {                                             \
    if (caseConnected())                                                                                \
      return case_.ask<std::string>(#CASE_GETTER, [](KXChargingCase& c) { return c.CASE_GETTER(); }).value(); \
    if (api_->connstateInside() == CONN_CONNECTED) return api_->NAME##Inside();                         \
    return std::nullopt;                                                                                \
  }
KX_IDENTITY(deviceName, getAccessoryName)
KX_IDENTITY(deviceModel, getAccessoryModel)
KX_IDENTITY(firmwareRevision, getAccessoryFirmwareRevision)
KX_IDENTITY(hardwareRevision, getAccessoryHardwareRevision)
KX_IDENTITY(serialNumber, getAccessorySerialNumber)
#undef KX_IDENTITY

int OKTKXDevices::firmwareRevisionNumberInside() {
  // Without the case, the device API works out its own number. The steps below apply to the case's
  // text only.
  if (!caseConnected()) return api_->firmwareRevisionNumberInside();
  // Turns the dotted revision into one number by padding each part after the first to two digits.
  // For example, 1.2.3 becomes 10203 and 1.12.3 becomes 11203, so the later revision compares
  // greater.
  const auto revision = case_.ask<std::string>(
      "getAccessoryFirmwareRevision", [](KXChargingCase& c) { return c.getAccessoryFirmwareRevision(); });
  if (!revision.answered()) return 0;
  std::stringstream in(*revision.value());
  std::string part, joined;
  bool first = true;
  while (std::getline(in, part, '.')) {
    // The first part is taken as it stands, without padding or conversion.
    if (first) {
      joined += part;
      first = false;
      continue;
    }
    // A part that is not a number keeps this zero, so 1.x.3 becomes 10003.
    int value = 0;
    try {
      value = std::stoi(part);
    } catch (...) {
    }
    // Sixteen characters hold any int with its sign and the closing zero.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02i", value);
    joined += buf;
  }
  // An empty revision, a first part that does not start with a number, or a result too large for
  // an int all end as 0. For example, 12345.10.20.30 would give 12345102030, which does not fit.
  try {
    return std::stoi(joined);
  } catch (...) {
    return 0;
  }
}

std::string OKTKXDevices::sdkVersionStringInside() const { return KESTRA_SDK_VERSION_STRING; }

std::chrono::system_clock::time_point OKTKXDevices::sdkBuildDateInside() const { return api_->sdkBuildDateInside(); }

int16_t OKTKXDevices::emvLastStatusInside() const { return api_->emvLastStatusInside(); }

int OKTKXDevices::oktActiveDeviceInside() const { return oktActiveDevice_.load(); }

int OKTKXDevices::sdkVersionInside() const {
  // A version text that is not a number, or is too large for an int, gives 0 below.
  std::string text = sdkVersionString();
  std::erase(text, '.');
  try {
    return std::stoi(text);
  } catch (...) {
    return 0;
  }
}

// ---- Served by the charging case ---------------------------------------------------------------------

std::shared_ptr<KXDeviceInfo> OKTKXDevices::caseRecord(Error* error) const {
  auto info = std::make_shared<KXDeviceInfo>();
  // All five texts are read in one guarded call, so a case that throws at the third yields no
  // record at all and never a half-filled one. The order in the array must match the indexes used
  // below.
  const auto identity = case_.ask<std::array<std::string, 5>>("identity", [](KXChargingCase& c) {
    return std::array<std::string, 5>{c.getAccessoryName(), c.getAccessoryModel(), c.getAccessorySerialNumber(),
                                      c.getAccessoryHardwareRevision(), c.getAccessoryFirmwareRevision()};
  });
  if (!identity.answered()) {
    caseFailed(error);
    return nullptr;
  }
  const auto& fields = *identity.value();
  info->name = fields[0];
  info->model = fields[1];
  info->serialNumber = fields[2];
  info->hardwareRevision = fields[3];
  info->firmwareRevision = fields[4];
  info->connectionType = 0;
  info->deviceType = DEVICE_TYPE_CHARGING_CASE;
  return info;
}

bool OKTKXDevices::getBatteryCapacityInside(int* capacity, float* voltage, Error* error) {
  if (!caseConnected()) return api_->getBatteryCapacityInside(capacity, voltage, error);
  // Capacity and voltage are read in one guarded call and written only after both succeeded, so a
  // failure leaves the caller's values untouched. Either pointer may be null.
  const auto answer = case_.ask<std::pair<int, float>>(
      "getBatteryCapacity", [](KXChargingCase& c) { return std::pair(c.getBatteryCapacity(), c.getBatteryVoltage()); });
  if (!answer.answered()) return caseFailed(error);
  if (capacity) *capacity = answer.value()->first;
  if (voltage) *voltage = answer.value()->second;
  return true;
}

std::shared_ptr<KXBatteryInfo> OKTKXDevices::getBatteryInfoInside(Error* error) {
  if (!caseConnected()) return api_->getBatteryInfoInside(error);
  // The record is filled inside one guarded call. If any of the getters throws, the whole record
  // is dropped and the caller gets the general error.
  const auto answer = case_.ask<KXBatteryInfo>("getBatteryInfo", [](KXChargingCase& c) {
    KXBatteryInfo info;
    info.voltage = c.getBatteryVoltage();
    info.capacity = c.getBatteryCapacity();
    info.health = c.getBatteryHealth();
    info.maximumCapacity = c.getBatteryMaxCapacity();
    // This comes from isCharging, while getChargingInside asks isBackupCharge. The two can differ
    // for the same case.
    info.charging = c.isCharging();
    info.batteryChipType = 0;
    info.extendedInfo = c.getBatteryInfo();
    return info;
  });
  if (!answer.answered()) {
    caseFailed(error);
    return nullptr;
  }
  return std::make_shared<KXBatteryInfo>(*answer.value());
}

std::shared_ptr<KXBatteryInfo> OKTKXDevices::getConnectedDeviceBatteryInfoInside(int type, Error* error) {
  // Goes through the public call, which checks the case again. If the case has left in the
  // meantime, the device API answers.
  if (caseConnected() && (type == DEVICE_TYPE_CHARGING_CASE || type == DEVICE_TYPE_AUTOMATIC))
    return getBatteryInfo(error);
  return api_->getConnectedDeviceBatteryInfoInside(type, error);
}

std::shared_ptr<KXDeviceInfo> OKTKXDevices::getConnectedDeviceInfoInside(int type, Error* error) {
  // For the automatic type a connected case hides the device API's device.
  // getConnectedDevicesInfoInside is the call that returns both.
  if (caseConnected() && (type == DEVICE_TYPE_CHARGING_CASE || type == DEVICE_TYPE_AUTOMATIC)) return caseRecord(error);
  return api_->getConnectedDeviceInfoInside(type, error);
}

std::vector<std::shared_ptr<KXDeviceInfo>> OKTKXDevices::getConnectedDevicesInfoInside(Error* error) {
  std::vector<std::shared_ptr<KXDeviceInfo>> out;
  // The case's record comes first when there is one. A case that threw is left out, and the device
  // API's records are still listed.
  if (caseConnected())
    if (auto record = caseRecord(error)) out.push_back(std::move(record));
  for (auto& r : api_->getConnectedDevicesInfoInside(error)) out.push_back(std::move(r));
  return out;
}

bool OKTKXDevices::getChargingInside(bool* charging, Error* error) {
  if (!caseConnected()) return api_->getChargingInside(charging, error);
  // Read into a local answer first, so the caller's flag changes only on success.
  const auto answer = case_.ask<bool>("isBackupCharge", [](KXChargingCase& c) { return c.isBackupCharge(); });
  if (!answer.answered()) return caseFailed(error);
  if (charging) *charging = *answer.value();
  return true;
}

// A connected case decides alone, and its NO is returned without falling back to the device API.
// With neither side connected the result is false and the error is left as it was. The automatic
// charging switches through this call.
bool OKTKXDevices::setChargingInside(bool enabled, Error* error) {
  if (caseConnected()) {
    const auto answer =
        case_.ask<bool>("enableBatterySharing", [&](KXChargingCase& c) { return c.enableBatterySharing(enabled); });
    return answer.answered() ? *answer.value() : caseFailed(error);
  }
  if (api_->connstateInside() == CONN_CONNECTED) return api_->setChargingInside(enabled, error);
  return false;
}

bool OKTKXDevices::getUSBChargeCurrentInside(int* current, Error* error) {
  if (!caseConnected()) return api_->getUSBChargeCurrentInside(current, error);
  // The setter below uses the matching call of the case. Without the case, both getter and setter
  // go to the device API with no check of its connection, unlike setChargingInside.
  const auto answer = case_.ask<int>("getToravelCurrent", [](KXChargingCase& c) { return c.getToravelCurrent(); });
  if (!answer.answered()) return caseFailed(error);
  if (current) *current = *answer.value();
  return true;
}

bool OKTKXDevices::setUSBChargeCurrentInside(int current, Error* error) {
  if (caseConnected()) {
    const auto answer =
        case_.ask<bool>("setToravelCurrent", [&](KXChargingCase& c) { return c.setToravelCurrent(current); });
    return answer.answered() ? *answer.value() : caseFailed(error);
  }
  return api_->setUSBChargeCurrentInside(current, error);
}

bool OKTKXDevices::uiControlLEDsWithBitMaskInside(uint32_t mask, Error* error) {
  // With neither side connected this returns false and leaves the error alone.
  if (!caseConnected()) {
    if (api_->connstateInside() == CONN_CONNECTED) return api_->uiControlLEDsWithBitMaskInside(mask, error);
    return false;
  }
  // The case's LED steps for each mask: -1 all off, else that colour on.
  std::vector<int> steps;
  // Masks 0 and 3 begin by turning everything off; 1, 2 and 4 send only their colour. Mask 3 thus
  // ends with colours 1 and 0 lit. Any mask above 4 returns false before the case is called, and
  // the error is not filled.
  switch (mask) {
    case 0: steps = {-1}; break;
    case 1: steps = {1}; break;
    case 2: steps = {0}; break;
    case 3: steps = {-1, 1, 0}; break;
    case 4: steps = {2}; break;
    default: return false;
  }
  // All steps run in one guarded call. If one throws, the later steps are skipped and those
  // already done remain. The LED calls give no result that is used here, so anything but a throw
  // counts as success.
  const KXCallOutcome outcome = case_.call("uiControlLEDs", [&](KXChargingCase& c) {
    for (int step : steps) {
      if (step < 0)
        c.turnOffLED();
      else
        c.turnOnLEDColor(step);
    }
  });
  return outcome == KXCallOutcome::kThrew ? caseFailed(error) : true;
}

// ---- Events ----------------------------------------------------------------------------------------

void OKTKXDevices::sendConnectionState(int state) const {
  // The log lines enclose each delegate's call. A first line without its second points to a
  // delegate that threw or has not returned.
  passOn(kxsel::connectionState, [state](KXDeviceDelegate& d) {
    KXUNISDKGlobals::LOG("Delegate connection state");
    d.connectionState(state);
    KXUNISDKGlobals::LOG("Delegate Connection state responded");
  });
}

// Takes a state change of the device API and works out anew which side the application sees.
// Devices and case are both asked now, not derived from the state passed in. If the last device
// leaves while the case is connected, the case alone remains and the event is held back. If a
// device arrives beside the case, both are present and the event is sent.
void OKTKXDevices::connectionStateInside(int state) {
  if (KXUNISDKGlobals::logging())
    KXUNISDKGlobals::LOG("Framework delegate: %s", oktdelegates_.describe().c_str());
  const size_t devices = api_->getConnectedDevicesInfoInside(nullptr).size();
  const bool caseUp = caseConnected();
  int active = kActiveNone;
  if (devices == 0 && caseUp)
    active = kActiveChargingCase;
  else if (devices != 0)
    active = caseUp ? kActiveNone : kActiveDeviceAPI;
  // Stored before the delegates are called, so one that asks for the active device from its
  // callback gets the new value.
  oktActiveDevice_ = active;
  // While the case alone is what the application sees, the device API's changes are not its.
  if (active != kActiveChargingCase) sendConnectionState(state);
  // Checks the phone's battery at once instead of waiting for the next timer tick. It does nothing
  // while automatic charging is off.
  if (state == CONN_CONNECTED) iOSBatteryLevelDidChange();
}

// The counterpart for state changes of the case. Whether the case is up is taken from the state
// passed in, and anything but connected, connecting included, counts as not up. With one device
// connected, a case that arrives gives kActiveNone and the event is sent; when it leaves, the
// device API alone remains and the event is held back.
void OKTKXDevices::toravelConnectionStateInside(int state) {
  const size_t devices = api_->getConnectedDevicesInfoInside(nullptr).size();
  int active;
  if (state == CONN_CONNECTED)
    active = devices == 0 ? kActiveChargingCase : kActiveNone;
  else
    active = devices != 0 ? kActiveDeviceAPI : kActiveNone;
  oktActiveDevice_ = active;
  // The case leaving while a device stays connected changes nothing the application sees.
  if (active != kActiveDeviceAPI) sendConnectionState(state);
}

void OKTKXDevices::barcodeNSDataInside(const Bytes& barcode, int type) {
  // Built from the byte range, so zero bytes inside a barcode are kept in the text form.
  const std::string text(barcode.begin(), barcode.end());
  // The filter accepts everyone and the responds checks are made inside, so each delegate gets its
  // byte form and then its text form before the next delegate is called. Two separate passOn calls
  // would walk the whole list once for each form. A delegate that implements both forms receives
  // both.
  oktdelegates_.forEach(
      kxsel::barcodeNSData_type, [](KXDeviceDelegate&) { return true; },
      [&](KXDeviceDelegate& d) {
        if (d.responds(kxsel::barcodeNSData_type)) d.barcodeNSData(barcode, type);
        if (d.responds(kxsel::barcodeData_type)) d.barcodeData(text, type);
      },
      KXFanOutOrder::FirstLast);
}

void OKTKXDevices::barcodeNSDataInside(const Bytes& barcode, const std::string& isotype) {
  const std::string text(barcode.begin(), barcode.end());
  // The same pairing of byte and text form as above, for barcodes whose type is given as text.
  oktdelegates_.forEach(
      kxsel::barcodeNSData_isotype, [](KXDeviceDelegate&) { return true; },
      [&](KXDeviceDelegate& d) {
        if (d.responds(kxsel::barcodeNSData_isotype)) d.barcodeNSData(barcode, isotype);
        if (d.responds(kxsel::barcodeData_isotype)) d.barcodeData(text, isotype);
      },
      KXFanOutOrder::FirstLast);
}

void OKTKXDevices::magneticCardEncryptedDataInside(int encryption, int tracks, const Bytes& data,
                                             const OptText& track1masked, const OptText& track2masked,
                                             const OptText& track3, int source) {
  // The two masked forms are sent independently, so a delegate that implements both is called
  // twice, first with the source and then without it.
  passOn(kxsel::magneticCardEncryptedData_masked_source, [&](KXDeviceDelegate& d) {
    d.magneticCardEncryptedData(encryption, tracks, data, track1masked, track2masked, track3, source);
  });
  passOn(kxsel::magneticCardEncryptedData_masked, [&](KXDeviceDelegate& d) {
    d.magneticCardEncryptedData(encryption, tracks, data, track1masked, track2masked, track3);
  });
  // The device API stops at the most specific form the facade takes, so a delegate that
  // implements only the three-argument form gets it here; otherwise its card would be lost.
  oktdelegates_.forEach(
      kxsel::magneticCardEncryptedData,
      [](KXDeviceDelegate& d) {
        return d.responds(kxsel::magneticCardEncryptedData) &&
               !d.responds(kxsel::magneticCardEncryptedData_masked_source) &&
               !d.responds(kxsel::magneticCardEncryptedData_masked);
      },
      [&](KXDeviceDelegate& d) { d.magneticCardEncryptedData(encryption, tracks, data); },
      KXFanOutOrder::FirstLast);
}

// The delegate called last decides the answer, overwriting earlier ones. With no delegate that
// responds, the connection is declined.
bool OKTKXDevices::bluetoothDeviceRequestedConnectionInside(const std::string& address, const std::string& name) {
  bool answer = false;
  passOn(kxsel::bluetoothDeviceRequestedConnection,
         [&](KXDeviceDelegate& d) { answer = d.bluetoothDeviceRequestedConnection(address, name); });
  return answer;
}

// Stays empty when no delegate responds. Otherwise the last one called decides, even if it returns
// no code and an earlier one did.
OptText OKTKXDevices::bluetoothDevicePINCodeRequiredInside(const std::string& address, const std::string& name) {
  OptText answer;
  passOn(kxsel::bluetoothDevicePINCodeRequired,
         [&](KXDeviceDelegate& d) { answer = d.bluetoothDevicePINCodeRequired(address, name); });
  return answer;
}

// False unless a delegate responds; with several, the last one called decides.
bool OKTKXDevices::bluetoothLEDeviceDiscoveredInside(const std::shared_ptr<CBPeripheral>& peripheral) {
  bool answer = false;
  passOn(kxsel::bluetoothLEDeviceDiscovered,
         [&](KXDeviceDelegate& d) { answer = d.bluetoothLEDeviceDiscovered(peripheral); });
  return answer;
}

// Defines one forwarding callback for each line of the event list. The lambda may capture the
// parameters by reference because passOn has finished with it before the callback returns.
#define KX_EVENT(S, N, P, A) \
  void OKTKXDevices::N##Inside P { passOn(S, [&](KXDeviceDelegate& d) { d.N A; }); }
#include "sdk/device/KXDeviceEvents.inc"
#undef KX_EVENT

}  // namespace kestra
