// Classic Bluetooth links through the sleeve's, the pinpad's or the serial adapter's module,
// supported devices behind such a link, TCP printers and the sleeve's external serial port.
// Each call routes with the device API's rule over the candidates of its own (sleeve, pinpad,
// serial adapter, in that order) and returns the driver's result unchanged.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/accessory/SocketStreams.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/hub/CarvikStream.h"
#include "sdk/hub/CarvikStreams.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/transport/bluetooth/BTModuleStreams.h"

namespace kestra {

namespace {
// User-defaults key of a JSON object that maps a device address to "printer" or "pinpad".
// btConnectSupportedDeviceInside writes an entry once a first connection has shown which driver
// takes the device, and reads it on later connections to skip the trial.
constexpr const char* kDevicesKey = "__SDK__bluetoothDevices";
constexpr int kDefaultTcpPort = 9100;
// Class argument of the adapter's printer search and of its pinpad search alike; the filter, 1 or
// 2, is what tells the two searches apart.
constexpr int kClassPrinterPinpad = 0x600;
constexpr int kConnectionTcp = 1;
constexpr int kConnectionBluetooth = 2;

// A pinpad read that gave nothing: received bytes lost to the module's full buffer are that
// loss (the module logged it); anything else is the time-out.
bool pinpadReadFailed(const Error& module, Error* error) {
  // Both callers ignore the returned bool and give their own failure value, -1 or an empty
  // optional, so what matters to them is the content of `error`.
  if (module.code == kErrorIO) return foundation::fail(error, module);
  const Error e =
      KXUNISDKGlobals::makeError(kErrorTimeout, std::string("Timeout reading data from bluetooth device"));
  KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
  return foundation::fail(error, e);
}
}  // namespace

// Candidates of every Bluetooth call: the sleeve, the pinpad, the serial adapter.
#define KX_BT_ROUTE(...) const auto kind = route({__VA_ARGS__})

// The pattern of the calls below: route names at most one kind, and an empty result compares
// unequal to every Kind. Each branch also asks for the driver behind the kind, because it is about
// to be dereferenced. If that driver is null, no other candidate is tried; control falls through
// to routeError, which supplies the failure.
bool KXDevices::btGetEnabledInside(bool* enabled, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btGetEnabled(enabled, error);
  if (kind == Kind::Pinpad && pinpadDevice()) return ppadResult(pinpadDevice()->btGetEnabled(enabled), error);
  // Answered without a command and without asking for the adapter's driver, unlike the other
  // adapter branches. On this branch `enabled` may be null.
  if (kind == Kind::Adapter) {
    if (enabled) *enabled = true;
    return true;
  }
  return routeError(error);
}

// The serial adapter is no candidate here: it has no branch that returns a list, and is searched
// through the background calls below. With the adapter alone connected this call ends in
// routeError.
std::optional<std::vector<std::string>> KXDevices::btDiscoverDevicesInside(int maxDevices, double maxTime, int codTypes,
                                                                     Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->btDiscoverDevices(maxDevices, maxTime, codTypes, error);
  if (kind == Kind::Pinpad && pinpadDevice()) {
    std::vector<std::string> devices;
    // Pinpad calls report an int status, 0 for success, which ppadResult turns into a bool and an
    // error. On failure the local list is dropped, so the caller gets no partial result.
    if (!ppadResult(pinpadDevice()->btDiscoverDevices(maxDevices, maxTime, codTypes, &devices), error))
      return std::nullopt;
    return devices;
  }
  routeError(error);
  return std::nullopt;
}

std::optional<std::string> KXDevices::btGetDeviceNameInside(const std::string& address, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btGetDeviceName(address, error);
  if (kind == Kind::Pinpad && pinpadDevice()) {
    std::string name;
    if (!ppadResult(pinpadDevice()->btGetDeviceName(address, &name), error)) return std::nullopt;
    return name;
  }
  routeError(error);
  return std::nullopt;
}

namespace {
// The adapter's discovery: its filter, then its own inquiry.
bool adapterDiscover(CarvikStream* adapter, int filter, int maxDevices, double maxTime, int cod, Error* error) {
  // The filter is not an argument of the inquiry, so it has to be stored on the adapter before the
  // search starts. Each caller passes one explicitly, 0 for plain discovery included, so that a
  // value left by an earlier search is not carried over.
  adapter->discoverFilter = filter;
  return adapter->btUniDiscoverDevices(maxDevices, maxTime, cod, error);
}
}  // namespace

bool KXDevices::btDiscoverDevicesInBackgroundInside(int maxDevices, double maxTime, int codTypes, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->btDiscoverDevicesInBackground(maxDevices, maxTime, codTypes, error);
  if (kind == Kind::Pinpad && pinpadDevice())
    return ppadResult(pinpadDevice()->btDiscoverDevicesInBackground(maxDevices, maxTime, codTypes), error);
  if (kind == Kind::Adapter && adapter_.linkAdapter())
    return adapterDiscover(adapter_.linkAdapter(), 0, maxDevices, maxTime, codTypes, error);
  return routeError(error);
}

// On the adapter this mirrors btDiscoverDevicesInBackgroundInside: here the caller's filter is
// used with a class argument of 0, there the caller's class is used with a filter of 0.
bool KXDevices::btDiscoverSupportedDevicesInBackgroundInside(int maxDevices, double maxTime, int filter, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->btDiscoverSupportedDevicesInBackground(maxDevices, maxTime, filter, error);
  if (kind == Kind::Pinpad && pinpadDevice())
    return ppadResult(pinpadDevice()->btDiscoverSupportedDevicesInBackground(maxDevices, maxTime, filter), error);
  if (kind == Kind::Adapter && adapter_.linkAdapter())
    return adapterDiscover(adapter_.linkAdapter(), filter, maxDevices, maxTime, 0, error);
  return routeError(error);
}

bool KXDevices::btDiscoverPrintersInBackgroundInside(int maxDevices, double maxTime, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->btDiscoverPrintersInBackground(maxDevices, maxTime, error);
  if (kind == Kind::Pinpad && pinpadDevice())
    return ppadResult(pinpadDevice()->btDiscoverPrintersInBackground(maxDevices, maxTime), error);
  if (kind == Kind::Adapter && adapter_.linkAdapter())
    return adapterDiscover(adapter_.linkAdapter(), 1, maxDevices, maxTime, kClassPrinterPinpad, error);
  return routeError(error);
}

// Defaults of 10 devices and a maxTime of 12.0. The call goes through
// btDiscoverPrintersInBackground, not straight to the Inside overload above.
bool KXDevices::btDiscoverPrintersInBackgroundInside(Error* error) { return btDiscoverPrintersInBackground(10, 12.0, error); }

// With a pinpad as the only connected device this fails through routeError. The routing test
// expects code -7 in that case, and -20 from btConnect when nothing is connected at all.
bool KXDevices::btDiscoverPinpadsInBackgroundInside(int maxDevices, double maxTime, Error* error) {
  // The pinpad's own module is not a candidate.
  KX_BT_ROUTE(Kind::Sleeve, Kind::Adapter);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->btDiscoverPinpadsInBackground(maxDevices, maxTime, error);
  if (kind == Kind::Adapter && adapter_.linkAdapter())
    return adapterDiscover(adapter_.linkAdapter(), 2, maxDevices, maxTime, kClassPrinterPinpad, error);
  return routeError(error);
}

bool KXDevices::btDiscoverPinpadsInBackgroundInside(Error* error) { return btDiscoverPinpadsInBackground(10, 12.0, error); }

bool KXDevices::btConnectInside(const std::string& address, const std::string& pin, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btConnect(address, pin, error);
  if (kind == Kind::Pinpad && pinpadDevice()) return ppadResult(pinpadDevice()->btConnect(address, pin), error);
  if (kind == Kind::Adapter && adapter_.linkAdapter()) return adapter_.linkAdapter()->btUniConnect(address, pin, error);
  return routeError(error);
}

// The address reaches the sleeve and the pinpad only. The adapter's disconnect takes none, so on
// that branch its link is ended whatever address was given.
bool KXDevices::btDisconnectInside(const std::string& address, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btDisconnect(address, error);
  if (kind == Kind::Pinpad && pinpadDevice()) return ppadResult(pinpadDevice()->btDisconnect(address), error);
  if (kind == Kind::Adapter && adapter_.linkAdapter()) return adapter_.linkAdapter()->btUniDisconnect(error);
  return routeError(error);
}

// The sleeve receives the pointer and length as they came. For the pinpad a null pointer or a
// length of 0 or less becomes an empty Bytes, so no range is ever built from them.
bool KXDevices::btWriteInside(const uint8_t* data, int length, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btWrite(data, length, error);
  if (kind == Kind::Pinpad && pinpadDevice())
    return ppadResult(pinpadDevice()->btWrite(length > 0 && data ? Bytes(data, data + length) : Bytes{}), error);
  return routeError(error);
}

bool KXDevices::btWriteInside(const std::string& text, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btWrite(text, error);
  if (kind == Kind::Pinpad && pinpadDevice()) {
    // ASCII, with characters it cannot hold replaced.
    Bytes ascii;
    for (unsigned char c : text) ascii.push_back(c < 0x80 ? c : '?');
    return ppadResult(pinpadDevice()->btWrite(ascii), error);
  }
  return routeError(error);
}

// Return values differ by cause: the number of bytes copied on success, -1 when the pinpad's read
// fails, and 0 with `error` filled when no device could be routed to. The sleeve's own value is
// passed on as it is.
int KXDevices::btReadInside(uint8_t* buffer, int length, double timeout, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btRead(buffer, length, timeout, error);
  if (kind == Kind::Pinpad && pinpadDevice()) {
    Error failure;
    auto data = pinpadDevice()->btRead(length, timeout, &failure);
    if (!data) {
      pinpadReadFailed(failure, error);
      return -1;
    }
    // Never copies more than the caller's buffer holds: with length 16 and 20 bytes read, 16 are
    // copied and 16 is returned. The max with 0 comes before the cast, because a negative length
    // turned into size_t would be huge and lift the limit.
    const size_t n = std::min(data->size(), size_t(std::max(length, 0)));
    // A null buffer skips the copy, yet the count is still returned.
    if (buffer) std::copy(data->begin(), data->begin() + long(n), buffer);
    return int(n);
  }
  routeError(error);
  return 0;
}

// On the pinpad branch a failed read returns an empty optional, with the error chosen by
// pinpadReadFailed. An empty string inside the optional is therefore a result, not a failure.
std::optional<std::string> KXDevices::btReadLineInside(double timeout, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btReadLine(timeout, error);
  if (kind == Kind::Pinpad && pinpadDevice()) {
    Error failure;
    auto line = pinpadDevice()->btReadLine(timeout, &failure);
    if (!line) pinpadReadFailed(failure, error);
    return line;
  }
  routeError(error);
  return std::nullopt;
}

bool KXDevices::btEnableWriteCachingInside(bool enabled, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btEnableWriteCaching(enabled, error);
  if (kind == Kind::Pinpad && pinpadDevice()) return ppadResult(pinpadDevice()->btEnableWriteCaching(enabled), error);
  return routeError(error);
}

bool KXDevices::btSetInitDataInside(const Bytes& data, Error* error) {
  KX_BT_ROUTE(Kind::Pinpad);
  if (kind == Kind::Pinpad && pinpadDevice()) return ppadResult(pinpadDevice()->btSetInitData(data), error);
  return routeError(error);
}

bool KXDevices::btSetDataNotificationMaxTimeInside(double maxTime, int maxLength, const Bytes& sequence, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->btSetDataNotificationMaxTime(maxTime, maxLength, sequence, error);
  return routeError(error);
}

bool KXDevices::btListenForDevicesInside(bool listen, bool discoverable, const std::string& localName, unsigned cod,
                                   Error* error) {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->btListenForDevices(listen, discoverable, localName, cod, error);
  if (kind == Kind::Pinpad && pinpadDevice()) {
    // Listening is a call of the module, not of the pinpad driver, so it is reached through the
    // pinpad's input stream and its bool needs no ppadResult. If the stream is null or not a
    // btModule, the cast gives null and the call ends in routeError.
    auto module = std::dynamic_pointer_cast<btModule>(pinpadDevice()->btInputStream());
    if (module) return module->btListenForDevices(listen, discoverable, localName, cod, error);
  }
  return routeError(error);
}

std::optional<std::string> KXDevices::btGetLocalAddressInside(Error* error) {
  KX_BT_ROUTE(Kind::Sleeve);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btGetLocalAddress(error);
  routeError(error);
  return std::nullopt;
}

bool KXDevices::btSetMicGainInside(int gain, Error* error) {
  KX_BT_ROUTE(Kind::Sleeve);
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) return sleeve_.linkSleeve()->btSetMicGain(gain, error);
  return routeError(error);
}

bool KXDevices::btConfirmPassKeyInside(bool accept, Error* error) {
  // With both connected and the automatic type, the pinpad's module answers.
  std::optional<Kind> kind;
  // Needed because route takes its candidates in order and would prefer the sleeve. The test looks
  // at the pinpad alone, so a pinpad without a sleeve takes this path too; once a device type has
  // been chosen, route decides.
  if (routedActiveType() == DEVICE_TYPE_AUTOMATIC && kindConnected(Kind::Pinpad))
    kind = Kind::Pinpad;
  else
    kind = route({Kind::Sleeve, Kind::Pinpad});
  // Both kinds end in the same btModule call. A null pointer here stands for no route, no driver,
  // or a pinpad stream that is not a btModule, and all of these are answered by routeError.
  std::shared_ptr<btModule> module;
  if (kind == Kind::Sleeve && sleeve_.linkSleeve()) module = sleeve_.linkSleeve()->btInputStream();
  if (kind == Kind::Pinpad && pinpadDevice())
    module = std::dynamic_pointer_cast<btModule>(pinpadDevice()->btInputStream());
  if (module) return module->_btConfirmPassKey(accept, error);
  return routeError(error);
}

bool KXDevices::btFirmwareUpdateInside(const Bytes& file, const Bytes& additionalData, Error* error) {
  KX_BT_ROUTE(Kind::Pinpad);
  if (kind == Kind::Pinpad && pinpadDevice())
    return ppadResult(pinpadDevice()->btFirmwareUpdate(file, additionalData), error);
  return routeError(error);
}

std::optional<std::string> KXDevices::btGetFirmwareVersionInside(Error* error) {
  KX_BT_ROUTE(Kind::Pinpad);
  if (kind == Kind::Pinpad && pinpadDevice()) {
    std::string version;
    const int status = pinpadDevice()->btGetFirmwareVersion(&version);
    if (status == 0) return version;
    ppadResult(status, error);
    // Status 8 yields a text instead of an empty optional, but ppadResult has already been given
    // the status by then. Callers should judge success by the returned optional and not by whether
    // `error` was filled.
    if (status == 8) return std::string("Unknown");
    return std::nullopt;
  }
  routeError(error);
  return std::nullopt;
}

// There is no error parameter: an empty list can mean that no link exists or that no device could
// be routed to.
std::vector<std::string> KXDevices::btConnectedDevicesInside() {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  // The stream is checked as well as the driver, since the list is read from the sleeve's module
  // and not from the sleeve itself.
  if (kind == Kind::Sleeve && sleeve_.linkSleeve() && sleeve_.linkSleeve()->btInputStream())
    return sleeve_.linkSleeve()->btInputStream()->btConnectedDevices();
  if (kind == Kind::Pinpad && pinpadDevice()) return pinpadDevice()->btConnectedDevices();
  if (kind == Kind::Adapter && adapter_.linkAdapter()) return adapter_.linkAdapter()->btConnectedDevices();
  return {};
}

// A stream pair is asked for and only its input end is kept; btOutputStreamInside asks again for
// the output end. The adapter is passed as shared_from_this() because linkAdapter() gives a raw
// pointer, while the streams get a shared owner. That requires the adapter to be held by a
// shared_ptr already.
std::shared_ptr<accessory::InputStream> KXDevices::btInputStreamInside() {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (Pellan* sleeve = kind == Kind::Sleeve ? sleeve_.linkSleeve() : nullptr)
    return btModuleStreams(sleeve->btInputStream()).input;
  if (kind == Kind::Pinpad && pinpadDevice())
    return btModuleStreams(std::dynamic_pointer_cast<btModule>(pinpadDevice()->btInputStream())).input;
  if (kind == Kind::Adapter && adapter_.linkAdapter())
    return carvikStreams(adapter_.linkAdapter()->shared_from_this()).input;
  return nullptr;
}

std::shared_ptr<accessory::OutputStream> KXDevices::btOutputStreamInside() {
  KX_BT_ROUTE(Kind::Sleeve, Kind::Pinpad, Kind::Adapter);
  if (Pellan* sleeve = kind == Kind::Sleeve ? sleeve_.linkSleeve() : nullptr)
    return btModuleStreams(sleeve->btInputStream()).output;
  if (kind == Kind::Pinpad && pinpadDevice())
    return btModuleStreams(std::dynamic_pointer_cast<btModule>(pinpadDevice()->btInputStream())).output;
  if (kind == Kind::Adapter && adapter_.linkAdapter())
    return carvikStreams(adapter_.linkAdapter()->shared_from_this()).output;
  return nullptr;
}

#undef KX_BT_ROUTE

// ---- The link roads ---------------------------------------------------------------------------------

const std::vector<KXDevices::LinkRoad>& KXDevices::linkRoads() {
  // The table of what may be connected over which link. takeLinkTickets draws a ticket for each
  // row of its link, and handLink refuses a target that has no ticket. A pinpad over TCP has no
  // row, for example, so handing it such a link fails with kErrorUnsupported. A new combination
  // needs its row here first.
  static const std::vector<LinkRoad> roads = {
      {"sleeve over Bluetooth LE", LinkKind::BluetoothLE, LinkTarget::Sleeve},
      {"printer over Bluetooth LE", LinkKind::BluetoothLE, LinkTarget::Printer},
      {"pinpad over Bluetooth LE", LinkKind::BluetoothLE, LinkTarget::Pinpad},
      {"printer over Bluetooth", LinkKind::Bluetooth, LinkTarget::Printer},
      {"pinpad over Bluetooth", LinkKind::Bluetooth, LinkTarget::Pinpad},
      {"printer over TCP", LinkKind::Tcp, LinkTarget::Printer},
  };
  return roads;
}

// Printer means the printer active at the moment of the call. linkTicket and handLink instead go
// by a stored index, so they keep to one printer even when the active one changes.
KXKept<KXManagedDriver> KXDevices::linkDriver(LinkTarget target) const {
  switch (target) {
    case LinkTarget::Sleeve: return sleeve_.kept();
    case LinkTarget::Printer: return activePrinter().kept();
    case LinkTarget::Pinpad: return pinpad_.kept();
  }
  return sleeve_.kept();
}

// `printer` is used for the printer target alone, and is an unchecked index into printers_.
uint64_t KXDevices::linkTicket(LinkTarget target, size_t printer) const {
  switch (target) {
    case LinkTarget::Sleeve: return sleeve_.connectionTicket();
    case LinkTarget::Printer: return printers_[printer].connectionTicket();
    case LinkTarget::Pinpad: return pinpad_.connectionTicket();
  }
  return 0;
}

// Records the connectionTicket() of each driver the link could reach. It has to run before the
// link is opened, since a disconnect can only be noticed against a ticket taken earlier. The
// active printer is read once, so the stored index and its ticket belong to the same printer.
KXDevices::LinkTickets KXDevices::takeLinkTickets(LinkKind link) const {
  LinkTickets tickets{link, {}};
  const size_t printer = size_t(activePrinter_.load());
  for (const auto& road : linkRoads())
    if (road.link == link) tickets.held.push_back({road.target, printer, linkTicket(road.target, printer)});
  return tickets;
}

// Gives an open stream pair to one driver together with the ticket held for it, so that the driver
// can tell whether it was disconnected in the meantime. Both ends are handed over even if the
// driver then refuses them; a caller that tries another target must bring a new pair.
bool KXDevices::handLink(const LinkTickets& tickets, LinkTarget target, std::shared_ptr<accessory::InputStream> input,
                         std::shared_ptr<accessory::OutputStream> output, Error* error) {
  const auto held = std::find_if(tickets.held.begin(), tickets.held.end(),
                                 [&](const LinkTickets::Held& h) { return h.target == target; });
  if (held == tickets.held.end()) {
    const Error e = KXUNISDKGlobals::makeError(kErrorUnsupported, std::string("Device is not supported"));
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    return foundation::fail(error, e);
  }
  // The driver the ticket was taken from, whichever printer is active by now.
  switch (target) {
    case LinkTarget::Sleeve:
      return sleeve_.connectWithStreams(std::move(input), std::move(output), error, held->ticket);
    case LinkTarget::Printer:
      return printers_[held->printer].connectWithStreams(std::move(input), std::move(output), error, held->ticket);
    case LinkTarget::Pinpad: {
      // Unlike the other two drivers, the pinpad answers with an int status, which is translated
      // here so that callers see one convention.
      const int status = pinpad_.connectWithStreams(std::move(input), std::move(output), held->ticket);
      if (status == 0) return true;
      return foundation::fail(error, ppadError(status));
    }
  }
  return false;
}

// ---- Supported devices and TCP printers ------------------------------------------------------------

bool KXDevices::btConnectSupportedDeviceInside(const std::string& address, const std::string& pin, Error* error) {
  // Taken before the link opens: a disconnect of the caller's from here on stands.
  const LinkTickets tickets = takeLinkTickets(LinkKind::Bluetooth);
  if (!btConnect(address, pin, error)) return false;
  // A failure is ignored on purpose by passing nullptr. When the link runs through the serial
  // adapter, write caching has no adapter branch and this call cannot succeed there, which must
  // not end the connection.
  btEnableWriteCaching(false, nullptr);
  // The link that `btConnect` made (the same routing): a pair of stream ends over it reaches
  // the printer or the pinpad (a fresh pair for each).
  const bool streams = btInputStream() && btOutputStream();
  auto& defaults = foundation::UserDefaults::standard();
  nlohmann::json known = defaults.dictionaryForKey(kDevicesKey).value_or(nlohmann::json::object());
  // An address that is not known, or whose entry is not a string, gives an empty text and leads to
  // the trial below. A stored text other than "printer" or "pinpad" matches no branch and ends as
  // a failed connection.
  const std::string kindText = known.contains(address) && known[address].is_string() ? known[address].get<std::string>() : "";
  bool ok = false;
  if (streams) {
    if (kindText.empty()) {
      // Trial of an unknown device: printer first, then pinpad. Errors are dropped because one
      // refusal is an expected outcome of the trial. The calls to btInputStream() and
      // btOutputStream() are repeated for the second try, as the first pair has already been
      // handed over.
      if (handLink(tickets, LinkTarget::Printer, btInputStream(), btOutputStream(), nullptr)) {
        activePrinter().setConnectionType(kConnectionBluetooth);
        known[address] = "printer";
        ok = true;
      } else if (handLink(tickets, LinkTarget::Pinpad, btInputStream(), btOutputStream(), nullptr)) {
        pinpad_.setConnectionType(kConnectionBluetooth);
        known[address] = "pinpad";
        ok = true;
      }
      // Written only when the trial has just found the kind. Failing to store it does not change
      // `ok`: the device stays connected, and the trial runs again next time.
      if (ok) foundation::noteIfNotKept(defaults.setObject(kDevicesKey, known), "The known Bluetooth devices");
    } else if (kindText == "printer") {
      ok = handLink(tickets, LinkTarget::Printer, btInputStream(), btOutputStream(), error);
      if (ok) activePrinter().setConnectionType(kConnectionBluetooth);
    } else if (kindText == "pinpad") {
      ok = handLink(tickets, LinkTarget::Pinpad, btInputStream(), btOutputStream(), nullptr);
      if (ok) pinpad_.setConnectionType(kConnectionBluetooth);
    }
  }
  // Reached when there were no streams, when the stored kind is not recognised, or when the
  // drivers tried refused the link. The link opened by btConnect is closed again, and the caller
  // gets kErrorCommandFailed in place of what a driver may have reported.
  if (!ok) {
    btDisconnect(address, nullptr);
    const Error e =
        KXUNISDKGlobals::makeError(kErrorCommandFailed, std::string("Failed connecting to device"));
    KXUNISDKGlobals::LOG("ERROR: %s", e.text.c_str());
    return foundation::fail(error, e);
  }
  std::weak_ptr<KXDevices> weak = weak_from_this();
  // The features are announced from the main queue, not from within this call. The task holds a
  // weak pointer, so it does not keep the object alive and does nothing if the object is gone by
  // then.
  foundation::MainQueue::post([weak] {
    if (auto self = weak.lock()) self->notifySupportedFeatures();
  });
  return true;
}

// Failures are reported by the return value alone; the error parameter is unused, and errors of
// the steps below are dropped. The text is split at each colon, and the first part is used as the
// host.
bool KXDevices::tcpConnectSupportedDeviceInside(const std::string& host, Error*) {
  KXUNISDKGlobals::LOG("TCP Connect to %s", host.c_str());
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = host.find(':', start);
    parts.push_back(host.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  int port = kDefaultTcpPort;
  // Only exactly two parts carry a port: "host" and "host:1:2" both use 9100, "host:9200" uses
  // 9200. Text without leading digits, as in "host:abc" or "host:", becomes 0 and is refused by
  // the next line.
  if (parts.size() == 2) port = std::atoi(parts[1].c_str());
  // Checked before the cast to uint16_t, which would otherwise wrap: 70000 would silently become
  // port 4464.
  if (port <= 0 || port > 65535) return false;
  // Taken before the link opens: a disconnect of the caller's from here on stands.
  const LinkTickets tickets = takeLinkTickets(LinkKind::Tcp);
  auto streams = accessory::connectTcpStreamPair(parts[0], uint16_t(port), nullptr);
  if (!streams) return false;
  if (!handLink(tickets, LinkTarget::Printer, streams->input, streams->output, nullptr)) return false;
  activePrinter().setConnectionType(kConnectionTcp);
  std::lock_guard l(tcpMutex_);
  // Listed under the rule the printer's state rose by: not once the caller disconnected since
  // the call began. A disconnect counts itself in the printer's guard before it empties the
  // list under this lock, so either it sees the host listed or the host is never listed.
  if (linkDisconnectedSince(tickets, LinkTarget::Printer)) return false;
  // Listed once, however often it is connected again.
  if (std::find(tcpDevices_.begin(), tcpDevices_.end(), parts[0]) == tcpDevices_.end()) tcpDevices_.push_back(parts[0]);
  return true;
}

// True when the driver's ticket has moved on since `tickets` was taken: held 5 and now 6 means
// disconnected, 5 and 5 means not. The comparison uses the stored printer index, not the active
// printer. A target without a ticket counts as disconnected, so the caller gives up the link.
bool KXDevices::linkDisconnectedSince(const LinkTickets& tickets, LinkTarget target) const {
  for (const auto& h : tickets.held)
    if (h.target == target) return linkTicket(h.target, h.printer) != h.ticket;
  return true;
}

// The host argument is ignored: the active printer is disconnected and the whole list is emptied.
// With an empty list nothing is done and the result is still true, so a printer connected by
// another road is left alone.
bool KXDevices::tcpDisconnectInside(const std::string&, Error*) {
  {
    // The lock is released before the driver call and taken again for the clearing, so tcpMutex_
    // is not held while the printer disconnects.
    std::lock_guard l(tcpMutex_);
    if (tcpDevices_.empty()) return true;
  }
  // Disconnected (and counted) before the list empties, as the device API's disconnect does.
  activePrinter().disconnect();
  {
    std::lock_guard l(tcpMutex_);
    tcpDevices_.clear();
  }
  // Comes after the list is emptied, and lets the printer's accessory side connect again now that
  // the TCP link is gone.
  activePrinter().managedConnect();
  return true;
}

// Returns a copy made under the lock, so the caller can walk it while hosts are added or removed.
std::vector<std::string> KXDevices::tcpConnectedDevicesInside() {
  std::lock_guard l(tcpMutex_);
  return tcpDevices_;
}

// ---- The sleeve's external serial port -------------------------------------------------------------

bool KXDevices::extOpenSerialPortInside(int port, int baudRate, int parity, int dataBits, int stopBits, int flowControl,
                                  Error* error) {
  // The sleeve is the sole candidate, so any other connected device leads to routeError. The port
  // settings are passed to the driver without a check here.
  if (route({Kind::Sleeve}) == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->extOpenSerialPort(port, baudRate, parity, dataBits, stopBits, flowControl, error);
  return routeError(error);
}

bool KXDevices::extCloseSerialPortInside(int port, Error* error) {
  if (route({Kind::Sleeve}) == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->extCloseSerialPort(port, error);
  return routeError(error);
}

bool KXDevices::extWriteSerialPortInside(int port, const Bytes& data, Error* error) {
  if (route({Kind::Sleeve}) == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->extWriteSerialPort(port, data, error);
  return routeError(error);
}

// An empty optional with `error` filled means that no sleeve could be routed to; otherwise the
// result, empty or not, is the sleeve driver's own.
std::optional<Bytes> KXDevices::extReadSerialPortInside(int port, int length, double timeout, Error* error) {
  if (route({Kind::Sleeve}) == Kind::Sleeve && sleeve_.linkSleeve())
    return sleeve_.linkSleeve()->extReadSerialPort(port, length, timeout, error);
  routeError(error);
  return std::nullopt;
}

}  // namespace kestra
