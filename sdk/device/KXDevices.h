#pragma once
// KXDevices: the SDK's device API. It owns one driver of every kind (the sleeve, two
// receipt printers, the pinpad, the serial adapter, the hub, the hub's HID barcode reader,
// keyboard and magnetic reader, and the Bluetooth Low Energy stream), is the delegate of
// each, merges their connection states into one, keeps the type of the active device,
// routes every call to the driver that can serve it, and passes driver events on to its
// own delegates (`KXDeviceDelegate`).
//
// Routing: a call has its own list of candidate drivers. When the active device type names
// one of them, that driver is used without a connection test; with the automatic type (-1)
// the first connected candidate is used. When none fits the call fails with -20 "No device
// connected" while the merged state is not 2, else with -7 "Function not supported on the
// connected device". Driver results and errors come back unchanged; pinpad statuses become
// errors through `ppadError`, encrypted-head results through `emsrError`. An error is
// stored only when the caller gives a place for it.
//
// Ownership and life: one process-wide object (`sharedDevice`), made on first use and never
// destroyed; `create` makes a separate one over a driver factory of the caller's (tests).
// Drivers are made once and kept; delegates are held weakly. The factory and every driver it
// makes (the caller's code, when the factory is) are called only behind the door
// (KXDriverDoors.h): a driver that throws, while the device API is made or later, costs that
// driver's call alone, and the other drivers are still asked.
//
// The door: no C++ exception leaves a public call. Each runs through the SDK's door
// (FacadeGuard.h): a fault that throws below becomes the call's failure ("General error /
// Unknown error" in its error place), logged by the call's name and the exception's type.
//
// Threads: calls run on the caller's thread and block in the driver until its reply or
// time-out. Events are passed on synchronously on the thread that delivered them; each
// delegate call is wrapped so that an exception thrown by a delegate is caught, logged and
// does not stop delivery to the others. Delegate-list changes are locked; walks go over a
// snapshot of the list, from the last delegate added to the first. The active device type is
// shared by all threads; nothing changes it temporarily.

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "sdk/foundation/FacadeGuard.h"
#include "sdk/device/KXDeviceDelegate.h"
#include "sdk/device/KXDeviceDrivers.h"
#include "sdk/device/KXDriverDoors.h"
#include "sdk/foundation/KXBatteryInfo.h"
#include "sdk/foundation/KXDelegateList.h"
#include "sdk/foundation/KXDeviceInfo.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
// Records of the encrypted head and the fingerprint calls.
#include "sdk/foundation/EMSRDeviceInfo.h"
#include "sdk/foundation/KXTouchFormatAnsiIso.h"
#include "sdk/foundation/KXTouchIdentity.h"
#include "sdk/pinpad/KXPinpadInfo.h"
#include "sdk/sleeve/PellanEngineCodec.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

struct KXEmv2State;

// Device types of `setActiveDeviceType`, `isPresent`, `getDeviceConnectionState` and the
// device records.
enum KXDeviceType : int {
  DEVICE_TYPE_AUTOMATIC = -1,
  DEVICE_TYPE_SLEEVE = 0,
  DEVICE_TYPE_PRINTER = 1,
  DEVICE_TYPE_PINPAD = 2,
  DEVICE_TYPE_SERIAL_ADAPTER = 3,
  DEVICE_TYPE_PRINTER_ALIAS = 4,
  DEVICE_TYPE_HUB = 5,
  DEVICE_TYPE_HID_BARCODE = 6,
  DEVICE_TYPE_USB_MSR = 7,
  DEVICE_TYPE_USB_KEYBOARD = 8,
  DEVICE_TYPE_UNCHECKED = 9,
  DEVICE_TYPE_CHARGING_CASE = 100,  // known to the facade only
};

// Connection states of every driver, the device API and the facade.
enum KXConnState : int { CONN_DISCONNECTED = 0, CONN_CONNECTING = 1, CONN_CONNECTED = 2 };

// Scan-button modes.
inline constexpr int kButtonDisabled = 0;
inline constexpr int kButtonEnabled = 1;

// A pinpad status as an SDK error: code -16500 - status (status 41 reports as 8).
Error ppadError(int status);
// An encrypted-head result as an SDK error with the same code.
Error emsrError(int code);

class KXDevices : public std::enable_shared_from_this<KXDevices> {
 public:
  static constexpr int kSdkVersion = 207;
  static constexpr const char* kSdkBuildDate = "Oct 19 2020";
  static constexpr int kFeatureCount = 19;
  static constexpr int kFeatureMagneticReader = 0;
  static constexpr int kFeatureBarcodeEngine = 1;
  // The printer scan loop: scans of one second each, at most this many.
  static constexpr double kPrinterScanTimeoutSeconds = 1.0;
  static constexpr int kPrinterScanAttempts = 20;
  // Dummy keys of heads that encrypt with a built-in key.
  static const Bytes& dummyAESKey();
  static const Bytes& dummy3DESKey();

  // The process-wide device API over the standard driver factory; made once, thread-safely.
  static KXDevices& sharedDevice();
  // A device API of its own over `factory`.
  static std::shared_ptr<KXDevices> create(std::shared_ptr<KXDriverFactory> factory);
  ~KXDevices();
  KXDevices(const KXDevices&) = delete;
  KXDevices& operator=(const KXDevices&) = delete;

  // The drivers this device API made (`registeredDrivers`), named, in the factory's making
  // order: the sleeve, printers 0 and 1, the pinpad, the hub's HID barcode reader, keyboard
  // and magnetic reader, the serial adapter and the hub. `disconnect` walks them (the hub
  // first, before the devices on its ports); tests sweep them.
  struct RegisteredDriver {
    std::string name;
    KXKept<KXDriverBase> driver;
  };
  // The transport behind `touchTransmit`: request bytes in, reply bytes (or nothing) out.
  // None is part of this build, so without one every fingerprint command ends with its
  // failure result and no error. Called behind the door (KXCallerDoor.h): one that throws
  // fails its command with the general error.
  using KXTouchTransport = KXBlock<std::optional<Bytes>(const Bytes& request, Error* error)>;

  // ---- Every public call, each through the SDK's door ------------------------------------------
  // No C++ exception leaves a call: a fault that throws below (a driver, a parser of a
  // device's bytes, a delegate) becomes the call's failure, "General error / Unknown error"
  // in its error place, logged by the call's name and the exception's type (FacadeGuard.h).
  // The calls are the lines of KXDevicesCalls.inc (what each does) and KXDevicesAPI.inc (the
  // ones the facade forwards); scripts/check-facade-door keeps any other public member out.
// Every call, a caller's or a driver's event, holds the device API for its length (the door's
// `hold`): a delegate may let go of the device API from inside its callback (told within the
// caller's own `disconnect` or `connect`, or by a driver's event), and the call's work after the
// callback (another form of the same event, the merged state) still has it. It goes as the
// call ends, on the thread that made it.
#define KX_DOOR(R, N, P, A, Q)                                                                       \
  R N P Q {                                                                                          \
    return facade_guard::call<R>(this, "KXDevices", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); \
  }
#define KX_DRIVER(R, N, P, A, Q) KX_DOOR(R, N, P, A, Q)
#include "sdk/device/KXDevicesCalls.inc"
#undef KX_DRIVER
#undef KX_DOOR
#define KX_API(R, N, P, A) \
  R N P { return facade_guard::call<R>(this, "KXDevices", #N, facade_guard::errorPlace A, [&]() -> R { return N##Inside A; }); }
#define KX_OWN(R, N, P, A) KX_API(R, N, P, A)
#include "sdk/device/KXDevicesAPI.inc"
#undef KX_OWN
#undef KX_API

  // ---- Not calls: the SDK's own parts reach the device API's state by reference -----------------
  // The EMV kernel's host state (KXDevicesEmv2.h), made on first use.
  KXEmv2State& emv2State();

  // The roads over which a link call hands a driver a stream pair, beside its accessory: each
  // the link (Bluetooth Low Energy, classic Bluetooth, TCP) and the driver it reaches. The
  // link calls go by this table: before its link opens, a call takes the tickets
  // (`connectionTicket`) of every driver its link may reach here, and it hands a pair only
  // along a road held here (`handLink`), so a disconnect of the caller's while any road's
  // link opens stands. Tests sweep every road.
  enum class LinkKind { BluetoothLE, Bluetooth, Tcp };
  enum class LinkTarget { Sleeve, Printer, Pinpad };
  struct LinkRoad {
    const char* name;
    LinkKind link;
    LinkTarget target;
  };
  static const std::vector<LinkRoad>& linkRoads();
  // The driver a road's target names now (the printer: the active one), in the door's value.
  KXKept<KXManagedDriver> linkDriver(LinkTarget target) const;

  // The drivers the factory made, for their maker (the device API itself calls them only
  // behind the door, through its own holders of them).
  KXSleeveDriver& sleeve() const { return *sleeve_.forCaller(); }
  KXPinpadDriver& pinpad() const { return *pinpad_.forCaller(); }
  KXPrinterDriver& printer() const { return *activePrinter().forCaller(); }
  // Accepted and ignored: no fingerprint module is reached over the network.
  static void debugTCPSetAddress(const std::string& /*address*/, int /*port*/) {}

 private:
  // The facade forwards to each call's work inside its own door.
  friend class OKTKXDevices;
  // The work of each call of the lists, run inside the door.
#define KX_DOOR(R, N, P, A, Q) R N##Inside P Q;
#define KX_DRIVER(R, N, P, A, Q) R N##Inside P Q;
#include "sdk/device/KXDevicesCalls.inc"
#undef KX_DRIVER
#undef KX_DOOR
#define KX_API(R, N, P, A) R N##Inside P;
#define KX_OWN(R, N, P, A) R N##Inside P;
#include "sdk/device/KXDevicesAPI.inc"
#undef KX_OWN
#undef KX_API

  explicit KXDevices(std::shared_ptr<KXDriverFactory> factory);
  void init();

  // Driver kinds a call may be routed to.
  enum class Kind { Sleeve, Printer, Pinpad, Adapter, Hub, HidBarcode, Magtek, Keyboard };
  bool kindConnected(Kind kind) const;
  // The device type the calling thread's calls go by: its own routing (KXThreadRouting) when
  // one is open for this device API, else the active type. Every routing decision reads it,
  // never the active type alone, so a routed thread reaches its own device in every call.
  int routedActiveType() const;
  // The driver kind a call with `candidates` goes to, or nothing (see the header comment).
  std::optional<Kind> route(std::initializer_list<Kind> candidates) const;
  // The routing failure: -20 or -7 into `error`, logged. Always false.
  bool routeError(Error* error) const;
  // A call only the sleeve serves: `call` on the sleeve driver, or the routing error and an
  // empty answer (false, nothing) when the call is not the sleeve's.
  template <class Call>
  auto sleeveOnly(Error* error, Call&& call) const -> decltype(call(std::declval<const KXSleeveDoor&>())) {
    if (!route({Kind::Sleeve})) {
      routeError(error);
      return {};
    }
    return call(sleeve_);
  }
  bool ppadResult(int status, Error* error) const;
  // The pinpad driver for the pinpad's own calls, or nullptr with the routing error (logged
  // only when the caller gave a place for it), or status 16 when no pinpad driver stands
  // behind it.
  const KXPinpadDoor* securePinpad(Error* error) const;
  // The pinpad driver when a pinpad driver stands behind it, else nullptr; no routing.
  const KXPinpadDoor* pinpadDevice() const { return pinpad_.hasPinpad() ? &pinpad_ : nullptr; }
  // The active printer's driver.
  const KXPrinterDoor& activePrinter() const { return printers_[size_t(activePrinter_.load())]; }
  std::optional<Kind> identityKind();
  // `get(driver)` of the driver the identity calls go to; `hid`, `msr` for the readers.
  template <class Get>
  std::optional<std::string> identityText(const Get& get, const char* hid, const char* msr);
  bool canActivate(int type) const;
  // The record of the connected device of `type` (`index`: which printer); nothing, with
  // `threw` set, when its driver threw for it.
  std::shared_ptr<KXDeviceInfo> connectedDeviceInfo(int type, int index, Error* error, bool& threw);
  void updateActivePrinter();
  void setConnState();
  // The connection key: one character per driver, the printers as a count.
  static std::string buildConnState(int sleeveState, int printersUp, int pinpadState, bool hub, bool adapter,
                                    bool barcodeHID, bool magtek, bool keyboardHID);
  int computeSupportedFeature(int feature);
  void observeApplication();

  // Delegate walk, last added first; `call` runs for each live delegate that responds.
  // Returns how many were called.
  size_t fanOut(std::string_view selector, const std::function<void(KXDeviceDelegate&)>& call) const;
  KXDelegateSet<KXBarcodeDelegate> barcodeSnapshot() const;
  void printerScanLoop();

  // EMV kernel host side (KXDevicesEmv2*.cpp).
  bool emv2SleeveRoute() const;
  bool emv2PinpadRoute() const;
  bool emv2Failure(Error* error, int code, const std::string& text) const;
  void emv2StopTimer();
  void emv2StartTimer(double seconds, bool vas);
  void emv2CancelTimerFunc();
  void emv2VASCancelTimerFunc();
  void emv2SimulateCard(const std::optional<Bytes>& tlv);
  void emv2Finished(const Bytes& payload);
  size_t emv2FanOut(std::string_view selector, const std::function<void(KXDeviceDelegate&)>& call) const;
  std::shared_ptr<KXEmv2State> emv2_;
  std::once_flag emv2Once_;

  // Scan engine (KXDevicesScanEngine*.cpp): the engine value of a driver kind, the routed
  // pass-through, and the bytes the engine sent that no read has taken yet.
  int engineValue(Kind kind);
  std::optional<Bytes> engineExchange(int (KXPinpadDoor::*pinpad)(const uint8_t*, int, Bytes*) const,
                                      std::optional<Bytes> (KXSleeveDoor::*sleeve)(const uint8_t*, int, Error*) const,
                                      const uint8_t* data, int length, Error* error);
  std::optional<Bytes> zebraCommand(int opcode, const Bytes& data, bool permanent, Error* error);
  std::mutex barReadMutex_;
  pellan::EngineBuffer barRead_{4112};

  // The factory, the drivers and the Bluetooth Low Energy stream it made (the caller's, where
  // it gives them), kept alive and called only behind the door (KXCallerDoor.h,
  // KXDriverDoors.h). Each driver is named as `registeredDrivers` names it.
  KXDelegateSlot<KXDriverFactory> factory_{"KXDevices"};
  KXSleeveDoor sleeve_;
  std::array<KXPrinterDoor, 2> printers_;
  KXPinpadDoor pinpad_;
  KXAdapterDoor adapter_;
  KXStreamDoor hub_;
  KXStreamDoor barcodeHID_;
  KXStreamDoor keyboardHID_;
  KXStreamDoor magtek_;
  KXDelegateSlot<KXBLEStreamDriver> ble_{"KXDevices"};

  KXDelegateList<KXDeviceDelegate> delegates_{"KXDevices"};

  std::atomic<int> activeDeviceType_{DEVICE_TYPE_AUTOMATIC};
  std::atomic<int> activePrinterIndex_{0};
  std::atomic<int> activePrinter_{0};  // index of the active printer object
  std::atomic<int> connstate_{CONN_DISCONNECTED};
  std::atomic<bool> disableConnState_{false};
  std::atomic<bool> emvInit_{false};
  std::atomic<bool> emvActive_{false};
  std::atomic<bool> scinsert_{false};
  std::atomic<bool> uiDisplayAtBottom_{false};
  std::atomic<int> uiDisplayWidth_{0};
  std::atomic<int> uiDisplayHeight_{0};
  std::atomic<int16_t> emvLastStatus_{0};
  std::atomic<bool> bleBackground_{false};

  std::mutex connStateMutex_;  // the connection key and the feature cache
  std::string currentConnState_;
  std::array<int, kFeatureCount> supportedFeatures_{};
  std::array<bool, kFeatureCount> supportedFeaturesDirty_{};

  std::mutex barLock_;  // scan-engine commands
  std::mutex btLock_;   // Bluetooth module commands
  std::atomic<int> barcodeTypeMode_{1};
  std::atomic<int> barcodeScanMode_{0};
  std::atomic<bool> stripUPCZero_{true};
  std::atomic<bool> ppScanning_{false};
  std::atomic<bool> ppScanStop_{false};

  uint64_t backgroundObserver_ = 0;

  // ---- Fingerprint transport and encrypted-head routing ----------------------------------------
  // Whether the sleeve's key calls go to its encrypted head.
  bool keysOnHead();
  std::mutex touchMutex_;
  KXTouchTransport touchTransport_;

  // ---- Bluetooth Low Energy links (KXDevicesBluetoothLE.cpp) ----------------------------------
  bool _btleConnectToDevice(const std::shared_ptr<CBPeripheral>& peripheral, Error* error);
  // Whether the driver the peripheral's services route to still uses its link (a raw link is
  // the caller's own).
  bool bleLinkInUse(const std::shared_ptr<CBPeripheral>& peripheral);
  // Whether the Bluetooth Low Energy stream has a link open; one that throws has none.
  bool bleLinkOpen() const;
  void btleFanOut(bool connected, const std::shared_ptr<CBPeripheral>& peripheral) const;
  std::mutex bleLock_;  // the connected peripherals and the hand-out of the streams
  std::optional<std::vector<std::shared_ptr<CBPeripheral>>> btleConnectedDevices_;
  std::atomic<bool> btleCanNotifyConnection_{true};
  // Links (KXDevicesLinks.cpp). The tickets of the drivers a link of one kind may reach
  // (`linkRoads`), taken before the link opens, each with the driver it was taken from.
  struct LinkTickets {
    LinkKind link;
    struct Held {
      LinkTarget target;
      size_t printer;  // the printer active when the ticket was taken
      uint64_t ticket;
    };
    std::vector<Held> held;
  };
  LinkTickets takeLinkTickets(LinkKind link) const;
  // The ticket of `target`'s driver now (`printer`: which printer).
  uint64_t linkTicket(LinkTarget target, size_t printer) const;
  // Hands the pair to `target`'s driver along the road of `tickets.link` with its ticket: the
  // driver's answer, its failure in `error`. False, touching no driver, for a road the table
  // does not hold.
  bool handLink(const LinkTickets& tickets, LinkTarget target, std::shared_ptr<accessory::InputStream> input,
                std::shared_ptr<accessory::OutputStream> output, Error* error);
  // The Bluetooth Low Energy stream's link to `peripheral`, and its two faces handed on as
  // `handLink` does; false with the general error when the stream's driver threw.
  bool bleConnect(const std::shared_ptr<CBPeripheral>& peripheral, Error* error);
  bool handBleLink(const LinkTickets& tickets, LinkTarget target, Error* error);
  // Whether the caller disconnected `target`'s driver since `tickets` were taken (true for a
  // road the tickets do not hold).
  bool linkDisconnectedSince(const LinkTickets& tickets, LinkTarget target) const;
  // Hosts connected over TCP: changed only under the rule of the printer's state (see
  // `tcpConnectSupportedDevice`).
  mutable std::mutex tcpMutex_;
  std::vector<std::string> tcpDevices_;
};

// Here, not in a source: every file that calls it holds its body, which hands `call` only to
// the delegate list (the door).
inline size_t KXDevices::fanOut(std::string_view selector, const std::function<void(KXDeviceDelegate&)>& call) const {
  return delegates_.forEach(selector, [&](KXDeviceDelegate& d) { return d.respondsNow(selector); }, call);
}

inline size_t KXDevices::emv2FanOut(std::string_view selector, const std::function<void(KXDeviceDelegate&)>& call) const {
  return fanOut(selector, call);  // the walk logs each delegate it calls
}

}  // namespace kestra
