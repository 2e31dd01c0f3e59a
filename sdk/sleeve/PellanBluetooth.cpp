// The sleeve's Bluetooth module: the transport the module drivers use (commands 18-20 for
// the AT-command module, 29 for the module the sleeve runs itself), the public Bluetooth
// methods (which forward to the module in use), the module's events from the sleeve (0x1E)
// and their fan-out to the delegates.

#include <pthread.h>

#include <algorithm>
#include <cctype>

#include "platform/foundation/ThreadName.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"
#include "sdk/sleeve/PellanModels.h"

namespace kestra {

namespace {
// The three commands drive the AT-command module. The power command takes a two-byte big-endian
// mode: 0 off, 1 on, 2 data mode.
constexpr int kCmdBT301Power = 18;
constexpr int kCmdBT301Read = 19;
constexpr int kCmdBT301Write = 20;
// Firmware from 2.81 pushes the AT-command module's bytes as events; older firmware is polled.
constexpr int kFirmwarePushingModuleData = 2081;
// The pause between two polls. It bounds how long bytes wait in the sleeve on firmware that does
// not push them.
constexpr auto kBT301ReadInterval = std::chrono::milliseconds(100);
constexpr auto kModuleSettle = std::chrono::milliseconds(100);
constexpr int kCmdBTUniversal = 29;
// The most bytes one write command carries. A longer write is cut rather than refused, and the
// caller learns the accepted count.
constexpr int kMaxModuleWrite = 240;
constexpr int kFeatureBluetooth = 2;
// Printers and pinpads are searched for with this same class, so the class alone cannot separate
// them; the filter number or the device name does.
constexpr unsigned kClassPrinterPinpad = 0x600;

// Builds the error for a code from its standard description, logs it and hands it to the caller,
// so a method can fail in a single return statement.
bool standardError(Error* error, int code) {
  const Error e = KXUNISDKGlobals::makeError(code, std::string(KXErrors::getErrorDescription(code)));
  KXUNISDKGlobals::LOG("PN:ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}
}  // namespace

std::shared_ptr<btModule> Pellan::btInputStream() const { return d_->module(); }
std::shared_ptr<btBT301> Pellan::bt301Module() const { return d_->bt301; }
std::shared_ptr<btUniversal> Pellan::btUniModule() const { return d_->btUni; }
// The flag stays true after a switch-off until the read thread's next turn notices the request, so
// a caller who needs the thread gone has to wait for it to drop.
bool Pellan::bt301ReadThreadActive() const { return d_->bt301ThreadActive.load(); }

// Picks the module by the sleeve's display name, so the name must be known before this runs. The
// module is prepared first and published under the mutex afterwards; other methods then reach it
// through d_->module().
void Pellan::chooseBluetoothModule() {
  std::shared_ptr<btModule> chosen;
  if (deviceName() == pellan::kCardReaderDisplayName)
    chosen = d_->btUni;
  else
    chosen = d_->bt301;
  // The module gets only a weak reference back to this object, so the two do not keep each other
  // alive.
  chosen->setControlDelegate(std::weak_ptr<BTModuleHost>(weak_from_this()));
  // A module that was on (the sleeve came back) is marked off and given a moment to settle.
  const bool wasOn = chosen->enabled();
  // Has to follow the reading of wasOn, which would otherwise always be false and the settling
  // pause would never happen.
  chosen->setEnabled(false);
  {
    std::lock_guard<std::mutex> lock(d_->btModuleMutex);
    d_->bt = chosen;
  }
  // The pause comes after the mutex is released, so nobody asking for the current module waits out
  // the 100 ms.
  if (wasOn) pellanPause(kModuleSettle);
}

// ---- The AT-command module's read thread ---------------------------------------------------------

std::optional<foundation::Duration> Pellan::bt301ReadTurn(Pellan& pellan) {
  // The thread ("Pellan BT301 Read Thread") holds the driver for one round at a time: when
  // the last owner lets go meanwhile, the driver goes at the end of the round and the thread
  // ends.
  Impl& d = *pellan.d_;
  if (d.bt301ThreadShouldClose || pellan.connstate() != 2) {
    d.bt301ThreadActive = false;
    d.bt301->close();
    return std::nullopt;
  }
  // A failed or empty poll is skipped without an error and the next turn tries again. Only a stop
  // request or a change of connection state ends the polling.
  if (auto r = pellan.sendCommand(0, kCmdBT301Read, nullptr, 0, nullptr); r && !r->empty())
    d.bt301->btAppendData(r->data(), r->size());
  return kBT301ReadInterval;
}

// Stops the thread and waits for its end, unlike switching the module off, which only asks. The
// handle is moved out under the lock and joined after it, so other users of the mutex are not held
// up while the last turn finishes.
void Pellan::stopBT301ReadThread() {
  foundation::OwnedThread ended;
  {
    std::lock_guard<std::mutex> lock(d_->bt301ThreadMutex);
    d_->bt301ThreadShouldClose = true;
    d_->bt301Thread.stop();
    ended = std::move(d_->bt301Thread);
  }
  ended.join();
}

// ---- Transport ---------------------------------------------------------------------------------

bool Pellan::_bt301SetEnabled(bool enabled, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const uint8_t off[] = {0x00, 0x00}, on[] = {0x00, 0x01};
  if (!enabled) {
    {
      std::lock_guard<std::mutex> lock(d_->bt301ThreadMutex);
      d_->bt301ThreadShouldClose = true;
      // Waking the thread lets it see the flag at once instead of after the rest of its 100 ms
      // pause.
      d_->bt301Thread.wake();
    }
    sendCommand(0, kCmdBT301Power, off, 2, nullptr);
    return true;
  }
  sendCommand(0, kCmdBT301Power, off, 2, nullptr);
  Error e;
  auto r = sendCommand(0, kCmdBT301Power, on, 2, &e);
  // Only the no-resource error earns a second attempt; any other failure goes straight to the
  // caller.
  if ((!r || r->empty()) && e.code == kErrorNoResource) {
    // A sleeve asleep is woken by a scan start and stop.
    barcodeStartScan(nullptr);
    barcodeStopScan(nullptr);
    // The first attempt's error is cleared so that an empty second answer is reported as a bad
    // length and not as the old no-resource error.
    e = Error{};
    r = sendCommand(0, kCmdBT301Power, on, 2, &e);
  }
  if (r && !r->empty()) {
    // Versions are compared as major times 1000 plus minor: 2.63 is 2063 and gets the thread, 2.81
    // is 2081 and does not. On the newer firmware the bytes arrive through processBTEvents
    // instead.
    if (d_->fwVer < kFirmwarePushingModuleData) startBT301ReadThread();
    return true;
  }
  // An empty answer can come without an error set, so one is made here and the caller never gets a
  // failure with no code.
  if (!e.isError())
    e = KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Invalid data length received"));
  return foundation::fail(error, e);
}

// Ensures that one read thread runs. The lock is taken twice because the finished thread's handle
// must be joined in between, without the lock.
void Pellan::startBT301ReadThread() {
  foundation::OwnedThread ended;
  {
    std::lock_guard<std::mutex> lock(d_->bt301ThreadMutex);
    // A thread told to stop but still running goes on instead of a second one.
    d_->bt301ThreadShouldClose = false;
    if (d_->bt301ThreadActive) return;
    ended = std::move(d_->bt301Thread);
    // Set before the lock is released, so a second caller arriving during the join returns early
    // instead of starting another thread.
    d_->bt301ThreadActive = true;
  }
  ended.join();
  std::lock_guard<std::mutex> lock(d_->bt301ThreadMutex);
  // The turns are given a weak reference, so a sleeping thread does not keep the driver alive.
  d_->bt301Thread.startTurns("Pellan BT301", weak_from_this(), &Pellan::bt301ReadTurn);
}

bool Pellan::_bt301EnableDataMode(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const uint8_t dataMode[] = {0x00, 0x02};
  return sendCommand(0, kCmdBT301Power, dataMode, 2, error).has_value();
}

// Here length is both input and output: it holds the bytes offered on entry and the bytes accepted
// on success. One call sends one command, so a caller with more than 240 bytes must send the rest
// itself. On failure length may already have been cut.
bool Pellan::_bt301Write(const uint8_t* data, int* length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!length || *length < 0 || (!data && *length > 0)) return standardError(error, kErrorInvalidParameter);
  if (*length > kMaxModuleWrite) *length = kMaxModuleWrite;
  auto r = sendCommand(0, kCmdBT301Write, data, uint64_t(*length), error);
  if (!r) return false;
  if (r->size() < 2)
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Invalid data length received")));
  *length = std::min(*length, int(foundation::readBE16(r->data())));
  return true;
}

// Sends one command to the sleeve's own module and returns the raw answer. A null pointer is
// accepted with length 0. A negative length is refused before the cast, which would turn it into a
// huge unsigned size.
std::optional<Bytes> Pellan::_btUniCommand(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (length < 0 || (!data && length > 0)) {
    standardError(error, kErrorInvalidParameter);
    return std::nullopt;
  }
  return sendCommand(0, kCmdBTUniversal, data, uint64_t(length), error);
}

// ---- Events from the sleeve -----------------------------------------------------------------------

void Pellan::processBTEvents(const Bytes& r) {
  const auto held = foundation::CallerHold::of(this);
  if (r.size() < 2 || r[0] != 0x00 || r[1] != 0x1E) return;
  const int st1 = r.size() > 2 ? r[2] : 0, st2 = r.size() > 3 ? r[3] : 0;
  const int sub = r.size() > 4 ? r[4] : -1;
  KXUNISDKGlobals::LOG("PN:cmd_scanner_cs_btevent received, st1:%d, st2:%d, subcmd:%d", st1, st2, sub);
  if (r.size() < 5) return;
  // Data and the end of a link go to the module in use; every other event concerns the
  // sleeve's own module.
  if (sub == kBTEventData) {
    if (auto bt = d_->module()) bt->btAppendData(r.data() + 5, r.size() - 5);
    return;
  }
  if (sub == kBTEventDisconnected || sub == kBTEventLinkLost) {
    if (auto bt = d_->module()) {
      // The address is taken from the module's own list of links, not from the event. The first
      // entry is used, or an empty string when the list is empty.
      const auto connected = bt->btConnectedDevices();
      bt->btDeviceDisconnected(connected.empty() ? std::string() : connected.front());
    }
    return;
  }
  // Starts at byte 4, so the sub-event number is passed along with its payload, whereas the data
  // path above skips it.
  if (auto uni = d_->btUni) uni->processEvent(r.data() + 4, r.size() - 4);
}

// ---- Module events to the delegates ----------------------------------------------------------------

void Pellan::bluetoothDeviceConnected(const std::string& address) {
  const auto held = foundation::CallerHold::of(this);
  d_->fanOut(btsel::bluetoothDeviceConnected, [&](PellanDelegate& del) { del.bluetoothDeviceConnected(address); });
}

void Pellan::bluetoothDeviceDisconnected(const std::string& address) {
  const auto held = foundation::CallerHold::of(this);
  d_->fanOut(btsel::bluetoothDeviceDisconnected,
             [&](PellanDelegate& del) { del.bluetoothDeviceDisconnected(address); });
}

bool Pellan::bluetoothDeviceRequestedConnection(const std::string& address, const std::string& name) {
  const auto held = foundation::CallerHold::of(this);
  // Walked last to first: the answer that stands is the first delegate's in list order.
  bool answer = false;
  d_->fanOut(btsel::bluetoothDeviceRequestedConnection, [&](PellanDelegate& del) {
    answer = del.bluetoothDeviceRequestedConnection(address, name);
  });
  return answer;
}

// Answers replace one another as for a connection request, and an empty answer replaces a PIN
// given earlier in the walk. Without any answer the result is empty.
std::optional<std::string> Pellan::bluetoothDevicePINCodeRequired(const std::string& address,
                                                                  const std::string& name) {
  const auto held = foundation::CallerHold::of(this);
  std::optional<std::string> answer;
  d_->fanOut(btsel::bluetoothDevicePINCodeRequired, [&](PellanDelegate& del) {
    answer = del.bluetoothDevicePINCodeRequired(address, name);
  });
  return answer;
}

// ---- Public methods --------------------------------------------------------------------------------

bool Pellan::btGetConnected(bool* connected, Error*) {
  auto bt = d_->module();
  if (connected) *connected = bt && !bt->btConnectedDevices().empty();
  return true;
}

bool Pellan::btGetEnabled(bool* enabled, Error*) {
  if (enabled) *enabled = d_->module()->enabled();
  return true;
}

bool Pellan::btSetEnabled(bool enabled, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->feature(kFeatureBluetooth)) return standardError(error, kErrorNotImplemented);
  // The empty address names no particular device. The disconnect's error is dropped, so the method
  // returns true even if it fails.
  if (auto bt = d_->module(); !enabled && bt) bt->btDisconnect("", nullptr);
  return true;
}

bool Pellan::btWrite(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btWrite(data, length, error);
}
bool Pellan::btWrite(const std::string& text, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btWrite(text, error);
}
int Pellan::btRead(uint8_t* buffer, int length, double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btRead(buffer, length, timeoutSeconds, error);
}
std::optional<std::string> Pellan::btReadLine(double timeoutSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btReadLine(timeoutSeconds, error);
}
bool Pellan::btSetDataNotificationMaxTime(double maxTime, int maxLength, const Bytes& sequence, Error* error) {
  return d_->module()->setDataNotificationMaxTime(maxTime, maxLength, sequence, error);
}
bool Pellan::btListenForDevices(bool listen, bool discoverable, const std::string& localName, unsigned cod,
                                Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btListenForDevices(listen, discoverable, localName, cod, error);
}

// Runs the search in the module and then reads the addresses the module has stored. An empty
// result means the search itself failed; a search that found nothing gives an empty list.
std::optional<std::vector<std::string>> Pellan::btDiscoverDevices(int maxDevices, double maxTime, int codTypes,
                                                                  Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->module()->btDiscoverDevices(maxDevices, maxTime, unsigned(codTypes), error)) return std::nullopt;
  return d_->module()->btDeviceAddresses().value_or(std::vector<std::string>{});
}

bool Pellan::btDiscoverDevicesInBackground(int maxDevices, double maxTime, int codTypes, int filter, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (!d_->feature(kFeatureBluetooth)) return standardError(error, kErrorNotImplemented);
  // The delegates are passed as a view of the module's event interface, so the module reports to
  // them directly and not through a list returned here.
  return d_->module()->btDiscoverDevicesInBackground(maxDevices, maxTime, unsigned(codTypes), filter,
                                               d_->delegates.view<BTModuleEvents>(), error);
}
bool Pellan::btDiscoverDevicesInBackground(int maxDevices, double maxTime, int codTypes, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return btDiscoverDevicesInBackground(maxDevices, maxTime, codTypes, 0, error);
}
bool Pellan::btDiscoverSupportedDevicesInBackground(int maxDevices, double maxTime, int filter, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return btDiscoverDevicesInBackground(maxDevices, maxTime, 0, filter, error);
}
bool Pellan::btDiscoverPrintersInBackground(int maxDevices, double maxTime, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The filter separates what the shared class cannot: 1 here for printers, 2 below for pinpads, 0
  // where no filter is wanted.
  return btDiscoverDevicesInBackground(maxDevices, maxTime, int(kClassPrinterPinpad), 1, error);
}
bool Pellan::btDiscoverPinpadsInBackground(int maxDevices, double maxTime, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return btDiscoverDevicesInBackground(maxDevices, maxTime, int(kClassPrinterPinpad), 2, error);
}

namespace {
// Searches by the shared class and keeps the devices whose name fits the wanted kind. The result
// is a flat list of address and name in turn, such as "000102030405", "PP-750", so a caller steps
// through it two at a time.
std::optional<std::vector<std::string>> namedDevices(Pellan& p, int maxDevices, double maxTime, bool printers,
                                                     Error* error) {
  auto addresses = p.btDiscoverDevices(maxDevices, maxTime, int(kClassPrinterPinpad), error);
  if (!addresses) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& a : *addresses) {
    // No error is passed on, so a device without a readable name does not leave an error behind in
    // a search that succeeds.
    const auto name = p.btGetDeviceName(a, nullptr);
    if (printers ? KXUNISDKGlobals::isPrinter(name) : KXUNISDKGlobals::isPinpad(name)) {
      out.push_back(a);
      out.push_back(*name);
    }
  }
  return out;
}
}  // namespace

std::optional<std::vector<std::string>> Pellan::btDiscoverPrinters(int maxDevices, double maxTime, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return namedDevices(*this, maxDevices, maxTime, true, error);
}
std::optional<std::vector<std::string>> Pellan::btDiscoverPinpads(int maxDevices, double maxTime, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return namedDevices(*this, maxDevices, maxTime, false, error);
}

// Finds a name by position: the module's address and name lists run in parallel. The address must
// be written as in the list, for example 000102030405 without colons. An unknown address gives an
// empty result without setting an error.
std::optional<std::string> Pellan::btGetDeviceName(const std::string& address, Error* error) {
  const auto bt = d_->module();
  const auto addresses = bt->btDeviceAddresses();
  if (!addresses) {
    foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorCommandFailed, std::string("Failed getting device name")));
    return std::nullopt;
  }
  const auto it = std::find(addresses->begin(), addresses->end(), address);
  const auto names = bt->btDeviceNames();
  const size_t at = size_t(it - addresses->begin());
  // The second test covers a name list shorter than the address list, where the position would lie
  // past its end.
  if (it == addresses->end() || at >= names.size()) return std::nullopt;
  return names[at];
}

bool Pellan::btConnect(const std::string& address, const std::string& pin, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btConnect(address, pin, error);
}
bool Pellan::btDisconnect(const std::string& address, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btDisconnect(address, error);
}
bool Pellan::btEnableWriteCaching(bool enabled, Error*) {
  d_->module()->setWriteCachingEnabled(enabled);
  return true;
}
std::optional<std::string> Pellan::btGetLocalAddress(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->module()->btGetLocalAddress(error);
}

bool Pellan::btSetMicGain(int gain, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  std::string name = deviceName();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII letters.
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(std::tolower((unsigned char)c)); });
  // A search from position 0 that must land on 0 is a prefix test, so anything may follow the
  // model name.
  if (name.rfind("rudoziravozoz", 0) != 0 && name.rfind("zizorid", 0) != 0)
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorUnsupported,
                                          std::string("Mic gain is supported on Kestra X devices only!")));
  // The gain goes into the command as decimal text, so 5 is sent as AT+WRMICGAIN=5. Its range is
  // not checked here.
  return d_->module()->btCommand("AT+WRMICGAIN=" + std::to_string(gain), error).has_value();
}

}  // namespace kestra
