// The pinpad's Bluetooth module: the transport the module driver uses (group 0x3A), the
// pinpad-level Bluetooth methods, and the module's events passed on to the delegates.
#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {
// Carries bytes between the pinpad and its Bluetooth module and offers the module's functions to
// the application. Control runs in a loop: a pinpad-level method calls the module object in
// d_->bt, whose driver comes back through the _bt301 methods, and these send the group 0x3A
// commands. Incoming bytes go the other way, from btReadPacket into the module's btAppendData.
// Links gained or lost, connection requests and discovery results are passed on to the delegates.
// The module answers with bools and optionals, which the pinpad-level methods turn into pinpad
// statuses or plain values.
constexpr int kMaxModuleWrite = 240;
constexpr unsigned kClassPrinter = 0x600;
}  // namespace

int PPad::_ppadBTSetEnabled(bool on) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupBluetooth, {0x01, uint8_t(on ? 1 : 0)});
}

// `length` is both input and output: on return it holds how much went into this command, so the
// caller must send the rest itself. 600 bytes take three calls, of 240, 240 and 120.
int PPad::_ppadBTWrite(const uint8_t* data, int* length) {
  const auto held = foundation::CallerHold::of(this);
  if (!length || *length < 0 || (!data && *length > 0)) return ppad::kInvalidParameter;
  // The limit counts data alone; the sub-command byte comes on top, so a full write is 241 bytes.
  // The cut length is stored before the command runs and stays changed if it fails.
  if (*length > kMaxModuleWrite) *length = kMaxModuleWrite;
  return d_->command(ppad::kGroupBluetooth, withArgs({0x02}, data, size_t(*length)));
}

// Never returns 0: a non-zero status from the pinpad is the loop's one way out, so callers should
// read the result as the reason the draining stopped, not as proof of an error.
int PPad::btReadPacket() {
  const auto held = foundation::CallerHold::of(this);
  // Drains what the module holds; other commands may run between the reads.
  for (;;) {
    Bytes reply;
    const int r = d_->command(ppad::kGroupBluetooth, {0x03}, &reply);
    if (r != 0) return r;
    // The pointer handed over is good only for this pass, since `reply` is destroyed before the
    // next read.
    d_->bt.notify("btAppendData", [&](BTModule& m) { m.btAppendData(reply.data(), reply.size()); });
  }
}

int PPad::btSetInitData(const Bytes& init) {
  const auto held = foundation::CallerHold::of(this);
  // Goes through the system group with a two-byte prefix, not through the module's own group 0x3A.
  return d_->command(ppad::kGroupSystem, withArgs({0x14, 0x68}, init));
}

// Turns the status of _ppadBTWrite into the bool and Error form. True may mean a partial write, so
// `length` has to be checked; on failure the pinpad's own status is replaced by
// kErrorCommandFailed.
bool PPad::_bt301Write(const uint8_t* data, int* length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (_ppadBTWrite(data, length) == 0) return true;
  const auto e = KXUNISDKGlobals::makeError(kErrorCommandFailed, "Failed writing to bluetooth module");
  KXUNISDKGlobals::LOG("PPad: ERROR: %s", e.text.c_str());
  if (error) *error = e;
  return false;
}

bool PPad::_bt301SetEnabled(bool enabled, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  int r = 0;
  if (enabled) {
    // Power-cycled: off, a pause, then on.
    r = _ppadBTSetEnabled(false);
    ppadPause(kBTPowerCyclePause);
  }
  // If switching off failed, r is non-zero and the module is not switched on; the pause has been
  // spent all the same. A call to disable skips the cycle and sends a single off.
  if (r == 0) r = _ppadBTSetEnabled(enabled);
  if (r == 0) return true;
  const auto e = KXUNISDKGlobals::makeError(kErrorCommandFailed, "Failed enabling bluetooth module");
  KXUNISDKGlobals::LOG("PPad: ERROR: %s", e.text.c_str());
  if (error) *error = e;
  return false;
}

// ---- Pinpad-level methods ----------------------------------------------------------------
// The module is called behind the door (KXCallerDoor.h): a call that threw answers as the
// module's own failure would, with the general error where the call reports one.

namespace {
// Unpacks an answer that may be missing because the call threw. `error` is written here only for a
// throw, so an error the module itself reported through the same pointer survives.
template <class R>
std::optional<R> moduleAnswer(const KXCallAnswer<R>& answer, Error* error) {
  if (answer.threw() && error) *error = KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral));
  return answer.value();
}
}  // namespace

int PPad::btGetEnabled(bool* enabled) {
  const auto held = foundation::CallerHold::of(this);
  // A module that threw or could not be asked counts as switched off. The status is 0 either way,
  // so the caller sees no difference.
  const bool on = d_->bt.ask<bool>("enabled", [](BTModule& m) { return m.enabled(); }).valueOr(false);
  if (enabled) *enabled = on;
  return 0;
}

// Accepts the call without sending a command or changing the module's power, which
// _bt301SetEnabled controls.
int PPad::btSetEnabled(bool) { return 0; }

// A false from the module and a call that threw both become kFailed. No Error is passed on, so the
// cause is lost to the caller.
int PPad::btWrite(const Bytes& data) {
  const auto held = foundation::CallerHold::of(this);
  return d_->bt.ask<bool>("btWrite", [&](BTModule& m) { return m.btWrite(data.data(), int(data.size()), nullptr); })
                 .valueOr(false)
             ? 0
             : ppad::kFailed;
}

// Appends CR and LF, so "TOTAL 12.50" leaves as 13 bytes. A line that already ends in a break gets
// a second one.
int PPad::btWriteLine(const std::string& line) {
  const auto held = foundation::CallerHold::of(this);
  return d_->bt.ask<bool>("btWrite", [&](BTModule& m) { return m.btWrite(line + "\r\n", nullptr); }).valueOr(false)
             ? 0
             : ppad::kFailed;
}

std::optional<std::string> PPad::btReadLine(double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto line = moduleAnswer(d_->bt.ask<std::optional<std::string>>(
                                     "btReadLine", [&](BTModule& m) { return m.btReadLine(timeoutSeconds, error); }),
                                 error);
  // Two optionals are nested: the outer is empty when the call threw, the inner when no line came.
  // Both end as nullopt, and `error` is what tells them apart.
  return line ? *line : std::nullopt;
}

std::optional<Bytes> PPad::btRead(int length, double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Refused before the module is asked, and `error` is not filled in.
  if (length < 0) return std::nullopt;
  // What came, never a buffer of the size asked for (which may be anything up to INT_MAX).
  const auto data = moduleAnswer(d_->bt.ask<std::optional<Bytes>>(
                                     "btReadData", [&](BTModule& m) { return m.btReadData(length, timeoutSeconds, error); }),
                                 error);
  return data ? *data : std::nullopt;
}

// Works in two steps: the discovery itself, then a separate request for the addresses it left in
// the module. If the second yields nothing, `devices` becomes an empty list and the status is
// still 0; if the first fails, `devices` is untouched.
int PPad::btDiscoverDevices(int maxDevices, double maxTime, int codTypes, std::vector<std::string>* devices) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->bt.ask<bool>("btDiscoverDevices", [&](BTModule& m) {
         return m.btDiscoverDevices(maxDevices, maxTime, unsigned(codTypes), nullptr);
       }).valueOr(false))
    return ppad::kHardwareError;
  if (devices)
    *devices = d_->bt.ask<std::optional<std::vector<std::string>>>("btDeviceAddresses", [](BTModule& m) {
                       return m.btDeviceAddresses();
                     })
                   .valueOr(std::nullopt)
                   .value_or(std::vector<std::string>{});
  return 0;
}

// Looks the name up in the module's device lists and sends no query to the remote device.
// Addresses are compared character by character, so one must be passed with the same letter case
// the module reported. Unknown addresses give kNoData.
int PPad::btGetDeviceName(const std::string& address, std::string* name) {
  const auto held = foundation::CallerHold::of(this);
  const auto addresses =
      d_->bt.ask<std::optional<std::vector<std::string>>>("btDeviceAddresses", [](BTModule& m) { return m.btDeviceAddresses(); })
          .valueOr(std::nullopt);
  if (!addresses) return ppad::kNoData;
  const auto it = std::find(addresses->begin(), addresses->end(), address);
  if (it == addresses->end()) return ppad::kNoData;
  const auto names = d_->bt.ask<std::vector<std::string>>("btDeviceNames", [](BTModule& m) { return m.btDeviceNames(); })
                         .valueOr({});
  const size_t at = size_t(it - addresses->begin());
  // Addresses and names are matched by index but fetched in two calls, and a failed second call
  // gives an empty list, so the index has to be checked against the names as well.
  if (at >= names.size()) return ppad::kNoData;
  if (name) *name = names[at];
  return 0;
}

namespace {
// Shared start of the three background discoveries, which differ in the device class and filter
// they pass: the caller's class with filter 0, the printer class with filter 1, or class 0 with
// the caller's filter. A 0 means the search was started; the devices found and the end of the
// search reach the pinpad's delegates, whose view is handed to the module.
int discoverInBackground(PPad::Impl& d, int maxDevices, double maxTime, unsigned cod, int filter) {
  return d.bt.ask<bool>("btDiscoverDevicesInBackground", [&](BTModule& m) {
               return m.btDiscoverDevicesInBackground(maxDevices, maxTime, cod, filter, d.delegates.view<BTModuleEvents>(),
                                                      nullptr);
             })
                 .valueOr(false)
             ? 0
             : ppad::kHardwareError;
}
}  // namespace

int PPad::btDiscoverDevicesInBackground(int maxDevices, double maxTime, int codTypes) {
  const auto held = foundation::CallerHold::of(this);
  return discoverInBackground(*d_, maxDevices, maxTime, unsigned(codTypes), 0);
}

int PPad::btDiscoverPrintersInBackground(int maxDevices, double maxTime) {
  const auto held = foundation::CallerHold::of(this);
  return discoverInBackground(*d_, maxDevices, maxTime, kClassPrinter, 1);
}

int PPad::btDiscoverSupportedDevicesInBackground(int maxDevices, double maxTime, int filter) {
  const auto held = foundation::CallerHold::of(this);
  return discoverInBackground(*d_, maxDevices, maxTime, 0, filter);
}

int PPad::btConnect(const std::string& address, const std::string& pin) {
  const auto held = foundation::CallerHold::of(this);
  // A wrong PIN, an unreachable device and a call that threw all come back as kHardwareError,
  // since the module's Error is not asked for.
  return d_->bt.ask<bool>("btConnect", [&](BTModule& m) { return m.btConnect(address, pin, nullptr); }).valueOr(false)
             ? 0
             : ppad::kHardwareError;
}

int PPad::btDisconnect(const std::string& address) {
  const auto held = foundation::CallerHold::of(this);
  // The module's result is ignored and 0 returned, so the end of the link is to be learnt from
  // bluetoothDeviceDisconnected, not from this status.
  d_->bt.notify("btDisconnect", [&](BTModule& m) { (void)m.btDisconnect(address, nullptr); });
  return 0;
}

std::vector<std::string> PPad::btConnectedDevices() {
  const auto held = foundation::CallerHold::of(this);
  // An empty list can mean that nothing is connected or that the call threw.
  return d_->bt.ask<std::vector<std::string>>("btConnectedDevices", [](BTModule& m) { return m.btConnectedDevices(); })
      .valueOr({});
}

int PPad::btEnableWriteCaching(bool on) {
  const auto held = foundation::CallerHold::of(this);
  d_->bt.notify("setWriteCachingEnabled", [&](BTModule& m) { m.setWriteCachingEnabled(on); });
  return 0;
}

int PPad::btSetDataNotificationMaxTime(double maxTime, int maxLength, const Bytes& sequence) {
  const auto held = foundation::CallerHold::of(this);
  // The module's verdict on these settings is discarded; 0 says that the call was passed on, not
  // that the values were accepted.
  d_->bt.notify("setDataNotificationMaxTime",
                [&](BTModule& m) { (void)m.setDataNotificationMaxTime(maxTime, maxLength, sequence, nullptr); });
  return 0;
}

// ---- Module events --------------------------------------------------------------------------

void PPad::bluetoothDeviceConnected(const std::string& address) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PPad: bluetoothDeviceConnected");
  d_->fanOut(btsel::bluetoothDeviceConnected, [&](PPadDelegate& del) { del.bluetoothDeviceConnected(address); });
}

void PPad::bluetoothDeviceDisconnected(const std::string& address) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PPad: bluetoothDeviceDisconnected");
  d_->fanOut(btsel::bluetoothDeviceDisconnected,
             [&](PPadDelegate& del) { del.bluetoothDeviceDisconnected(address); });
}

bool PPad::bluetoothDeviceRequestedConnection(const std::string& address, const std::string& name) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PPad: bluetoothDeviceRequestedConnection");
  bool answer = false;
  d_->fanOut(btsel::bluetoothDeviceRequestedConnection, [&](PPadDelegate& del) {
    // Each delegate called overwrites the answer, so the last one decides: true followed by false
    // refuses the connection. With no delegate called, the request is refused.
    answer = del.bluetoothDeviceRequestedConnection(address, name);
  });
  return answer;
}

std::optional<std::string> PPad::bluetoothDevicePINCodeRequired(const std::string& address,
                                                                const std::string& name) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PPad: bluetoothDevicePINCodeRequired");
  std::optional<std::string> answer;
  d_->fanOut(btsel::bluetoothDevicePINCodeRequired, [&](PPadDelegate& del) {
    // The last delegate called wins here too, even when it returns nullopt after an earlier one
    // supplied a PIN.
    answer = del.bluetoothDevicePINCodeRequired(address, name);
  });
  return answer;
}

void PPad::bluetoothDevicePassKeySent(const std::string& address, const std::string& passKey) {
  const auto held = foundation::CallerHold::of(this);
  // The first delegate (the device API) only, and only when it takes the call.
  (void)d_->delegates.view().askFirst<bool>("bluetoothDevicePassKeySent", [&](PPadDelegate& first) {
    // askFirst is given no selector to test, so the check is made here. The true returned below
    // merely satisfies its result type and is thrown away.
    if (first.responds(btsel::bluetoothDevicePassKeySent)) first.bluetoothDevicePassKeySent(address, passKey);
    return true;
  });
}

bool PPad::clientsRespondToSelector(std::string_view selector) {
  const auto held = foundation::CallerHold::of(this);
  // Later delegates are not consulted; false also stands for having got no answer from the first.
  return d_->delegates.view()
      .askFirst<bool>("clientsRespondToSelector", [&](PPadDelegate& first) { return first.clientsRespondToSelector(selector); })
      .valueOr(false);
}

void PPad::notifyDiscoverFinish(int result) {
  const auto held = foundation::CallerHold::of(this);
  // Delegates get a plain success flag, so the status code behind a failed discovery stops here.
  const bool ok = result == 0;
  d_->fanOut(btsel::bluetoothDiscoverComplete, [&](PPadDelegate& del) { del.bluetoothDiscoverComplete(ok); });
}

void PPad::notifyDiscoverDeviceFound(const std::vector<std::string>& addressAndName) {
  const auto held = foundation::CallerHold::of(this);
  // Element 0 is the address and element 1 the name. A shorter entry is dropped without a report,
  // which keeps the indexing below in range.
  if (addressAndName.size() < 2) return;
  d_->fanOut(btsel::bluetoothDeviceDiscovered, [&](PPadDelegate& del) {
    del.bluetoothDeviceDiscovered(addressAndName[0], addressAndName[1]);
  });
}

}  // namespace kestra
