#pragma once
// The drivers the device API owns, seen through the operations it uses of each, and the
// factory that makes them.
//
// Every call has a "no device" body: state 0, not connected, not present, no features, and a
// command fails as a driver without a device fails (false with -20 "No device connected",
// nothing for a query, the pinpad's status 16). A driver, a stand-in or a test fake therefore
// overrides only what it changes; a driver that is not part of a build is the interface
// itself (`std::make_shared<KXPrinterDriver>()`).
//
// A new driver (a printer, the pinpad, the hub, ...):
//  - derives from its interface below and overrides the calls it serves;
//  - returns itself (or its accessory-side object) from `accessoryDriver()` when it takes
//    accessories; it does not register itself with the accessory manager: the factory does,
//    for all drivers at once and in the fixed order of `KXDriverFactory::makeDrivers`;
//  - keeps its own delegates in a `KXDelegateList` (sdk/foundation/KXDelegateList.h) and
//    reports to the device API through the `KXDevices` it was given in `attach`.
// The device API routes a call to a driver in one place (`KXDevices::route`).
//
// Threads: every member may be called from any thread; commands block the caller until the
// device answers. A driver reports its events by calling the driver callbacks of the
// `KXDevices` it was given (`attach`), on the thread the driver's own documentation names
// (connection changes and sleeve events on the main queue).

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "sdk/foundation/KXCallerDoor.h"
#include "sdk/foundation/KXColor.h"
#include "sdk/foundation/KXDeviceInfo.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXImage.h"
#include "sdk/hub/TrelmoRecords.h"
#include "sdk/pinpad/KXPinpadInfo.h"

namespace accessory {
class InputStream;
class OutputStream;
}  // namespace accessory
namespace bluetooth {
class Peripheral;
class Uuid;
}  // namespace bluetooth

namespace kestra {

class KXDevices;
class EAManager;
class Pellan;
class CarvikStream;
class BTModule;
class AccessoryManagerDelegate;
class TrelmoDevice;
struct KXBatteryInfo;

// The fields of a Code engine's information answer, by name.
using KXEngineInformation = std::map<std::string, std::string>;

using foundation::Bytes;
using foundation::Error;

// The error of a command sent to a driver without a device: -20 "No device connected".
Error noDeviceError();
// Marks the arguments of a "no device" body as used.
template <class... T>
inline void kxUnused(const T&...) {}
// Nothing, with the "no device" error.
template <class T>
inline std::optional<T> noneOf(Error* error) {
  foundation::fail(error, noDeviceError());
  return std::nullopt;
}

// What every driver kind answers about itself. A driver a caller's factory makes is the
// caller's code: the device API holds it in the door's value and calls it only behind the door
// (KXDriverDoors.h), so a driver that throws costs that call alone.
class KXDriverBase : public virtual KXDelegate {
 public:
  ~KXDriverBase() override = default;
  // The device API the driver reports to; held weakly. A driver without events ignores it.
  virtual void attach(std::weak_ptr<KXDevices> /*api*/) {}
  // What the accessory manager should ask about attached accessories on this driver's
  // behalf, or nothing for a driver that takes none.
  virtual std::shared_ptr<AccessoryManagerDelegate> accessoryDriver() { return nullptr; }
  virtual std::string deviceName() { return {}; }
  virtual std::string deviceModel() { return {}; }
  virtual std::string firmwareRevision() { return {}; }
  virtual std::string hardwareRevision() { return {}; }
  virtual std::string serialNumber() { return {}; }
  virtual int getSupportedFeature(int /*feature*/, Error* /*error*/ = nullptr) { return 0; }
  // 0 disconnected, 1 connecting, 2 connected. Every driver keeps it in a
  // `KXConnectionGuard` (sdk/foundation/KXConnectionGuard.h): once `disconnect` returned, no
  // set-up that began before it raises the state again.
  virtual int connstate() { return 0; }
  // The caller's disconnect: the state is 0 when it returns.
  virtual void disconnect() {}
};

// The sleeve, a printer and the pinpad: drivers with a connection state of their own.
class KXManagedDriver : public KXDriverBase {
 public:
  // From state 0: state 1 (reported through the connection callback); returns at once.
  virtual void managedConnect() {}
  virtual bool isPresent() { return false; }
  // 3 is a Bluetooth Low Energy link.
  virtual int connectionType() { return 0; }
  // The caller's disconnects so far (the driver's `KXConnectionGuard` ticket). A link call
  // takes it before its link opens and hands it to `connectWithStreams`, so that a
  // disconnect while the link opens stands.
  virtual uint64_t connectionTicket() { return 0; }
  // The encrypted head's transport. `capacity` is the size of `reply`; the transport never
  // writes more. Returns the reply length, or a negative error.
  virtual int emsrCommand(const uint8_t* /*packet*/, int /*length*/, uint8_t* /*reply*/,
                          int /*capacity*/) {
    return kErrorUnsupported;
  }
};

// The sleeve (`Pellan`): the operations the device API forwards unchanged.
class KXSleeveDriver : public KXManagedDriver {
 public:
  // The calls the sleeve's adapter passes on unchanged (KXSleeveCalls.inc).
#define KX_SLEEVE(R, N, P, A, F)                \
  virtual R N P {                               \
    kxUnused A;                                 \
    foundation::fail(error, noDeviceError());   \
    return F;                                   \
  }
#include "sdk/device/KXSleeveCalls.inc"

  // ---- Settings, keys, TransArmor, Voltage and the SAM slot --------------------------------
  virtual bool getInternalBatteryChargeCurrentMode(int* mode, Error* error) { kxUnused(mode); return foundation::fail(error, noDeviceError()); }
  // major x 100 + minor; 0 without a device.
  virtual int getFirmwareVersion() { return 0; }

  // ---- A link over a stream pair (Bluetooth Low Energy) ----
  virtual void setConnectionType(int /*type*/) {}
  // `since`: `connectionTicket` when the link call began; false once the caller disconnected
  // since.
  virtual bool connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                                  std::shared_ptr<accessory::OutputStream> output, Error* error,
                                  std::optional<uint64_t> since);
  // The contactless reader inside the device: power (close and one frame for the reader are
  // in the list). Answers of the reader reach the RF stack on their own
  // (`RFWrapper::dataAvaiable`).
  virtual bool rfReaderInit(int readerType, Error* error);
  // The device's own firmware: a file's information (nothing for a file of another device).
  virtual std::optional<nlohmann::json> getFirmwareFileInformation(const Bytes& data, Error* error);
  // The sleeve driver itself, for the device API's Bluetooth and external serial port
  // calls (which pass its operations through one for one); nullptr without one.
  virtual Pellan* linkSleeve() { return nullptr; }

  // The sleeve firmware version as a number (5058 for 5.58), 0 without a sleeve.
  virtual int getFWVER() { return 0; }
  // The HID SAM module, which only the sleeve has: the SAM's answer message.
  virtual std::optional<Bytes> hidGetVersionInfo(Error* error) { return hidNoDevice(error); }
  virtual std::optional<Bytes> hidGetSerialNumber(Error* error) { return hidNoDevice(error); }
  virtual std::optional<Bytes> hidGetContentElement(int element, const std::optional<Bytes>& pin,
                                                    const std::optional<Bytes>& rootSoOID, Error* error) {
    kxUnused(element, pin, rootSoOID);
    return hidNoDevice(error);
  }
  virtual std::optional<Bytes> hidProcessKeyRollerCard(Error* error) { return hidNoDevice(error); }
  virtual std::optional<Bytes> hidProcessConfigCard(Error* error) { return hidNoDevice(error); }

 private:
  static std::optional<Bytes> hidNoDevice(Error* error) {
    foundation::fail(error, noDeviceError());
    return std::nullopt;
  }
};

// A receipt printer (`Printer`, one of two).
class KXPrinterDriver : public KXManagedDriver {
 public:
  // The calls the printer's adapter passes on unchanged (KXPrinterCalls.inc).
#define KX_PRINTER(R, N, P, A, F)               \
  virtual R N P {                               \
    kxUnused A;                                 \
    foundation::fail(error, noDeviceError());   \
    return F;                                   \
  }
#define KX_PRINTER_STATE(R, N, P, A, F) \
  virtual R N P {                       \
    kxUnused A;                         \
    return F;                           \
  }
#include "sdk/device/KXPrinterCalls.inc"

  // ---- A link over a stream pair (Bluetooth Low Energy) ----
  virtual void setConnectionType(int /*type*/) {}
  // `since`: `connectionTicket` when the link call began; false once the caller disconnected
  // since.
  virtual bool connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                                  std::shared_ptr<accessory::OutputStream> output, Error* error,
                                  std::optional<uint64_t> since);

  // The printing calls (KXPrinterAPI.inc), under the printer's own names.
#define KX_PRN(R, API, DRV, P, A, F) \
  virtual R DRV P {                  \
    kxUnused A;                      \
    foundation::fail(error, noDeviceError()); \
    return F;                        \
  }
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) KX_PRN(R, API, DRV, P, A, F)
#include "sdk/device/KXPrinterAPI.inc"
};

// The pinpad (`PPad`). Integer results are pinpad statuses: 0 success, 16 not connected.
class KXPinpadDriver : public KXManagedDriver {
 public:
  static constexpr int kNotConnected = 16;
  // The calls the pinpad's adapter passes on unchanged (KXPinpadCalls.inc).
#define KX_PINPAD(R, N, P, A, F) \
  virtual R N P {                \
    kxUnused A;                  \
    return F;                    \
  }
#include "sdk/device/KXPinpadCalls.inc"

  // ---- A link over a stream pair (Bluetooth Low Energy): a pinpad status (0 connected) ----
  virtual void setConnectionType(int /*type*/) {}
  // `since`: `connectionTicket` when the link call began; refused once the caller
  // disconnected since.
  virtual int connectWithStreams(std::shared_ptr<accessory::InputStream> /*input*/,
                                 std::shared_ptr<accessory::OutputStream> /*output*/,
                                 std::optional<uint64_t> /*since*/) {
    return kNotConnected;
  }
  virtual int msSimulateCardData(const std::optional<std::string>& /*track1*/,
                                 const std::optional<std::string>& /*track2*/,
                                 const std::optional<std::string>& /*track3*/) {
    return kNotConnected;
  }
  virtual int msGetLoyaltyNumber(int /*id*/, Bytes* /*data*/) { return kNotConnected; }
  virtual std::optional<nlohmann::json> msGetLastCardMaskedData(Error* error);
  virtual int msUniversalGetEncryptedCardData(int /*format*/, int /*keyID*/, const Bytes& /*params*/,
                                              Bytes* /*data*/) {
    return kNotConnected;
  }
  virtual int barGetScanMode(int* /*mode*/) { return kNotConnected; }
  // The contactless reader inside the pinpad, as the sleeve's above.
  virtual bool rfReaderInit(int readerType, Error* error);
  virtual bool rfReaderClose(int readerType, Error* error);
  virtual std::optional<Bytes> rfReaderWrite(int readerType, const uint8_t* data, int length, Error* error);

  // The printer channel's calls (KXPrinterAPI.inc) that a pinpad with a printer serves.
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) \
  virtual R PIN P {                              \
    kxUnused A;                                  \
    foundation::fail(error, noDeviceError());    \
    return F;                                    \
  }
#include "sdk/device/KXPrinterAPI.inc"

  // Whether a pinpad driver stands behind this one. Without one the device API answers its
  // pinpad calls with status 16 (not connected) before asking.
  virtual bool hasPinpad() { return false; }
  // A pinpad firmware file's identity ("deviceModel", "deviceName", "firmwareRevision",
  // "firmwareRevisionNumber"); nothing for any other file or without a pinpad.
  virtual std::optional<nlohmann::json> sysGetFirmwareFileInformation(const Bytes& file);
  // The scan engine's stored init data: a status only (the pinpad sends no data back).
  virtual int _barcodeEngineGetInitData(Bytes* /*data*/) { return kNotConnected; }
};

// Drivers that are either attached and open or not: the serial adapter (`CarvikStream`),
// the hub (`USBManager`) and the hub's port devices (`BarcodeHID`, `KeyboardHID`, `Magtek`).
class KXStreamDriver : public KXDriverBase {
 public:
  // ---- Firmware of the hub and the serial adapter ------------------------------------------
  // A firmware file's identity ("deviceModel", "deviceName", "firmwareRevision",
  // "firmwareRevisionNumber"), nothing for a file of another device; and the update.
  virtual std::optional<nlohmann::json> getFirmwareFileInformation(const Bytes& data, Error* error);
  virtual bool updateFirmwareData(const Bytes& data, bool validate, Error* error) {
    kxUnused(data, validate);
    return foundation::fail(error, noDeviceError());
  }
  // ---- (end of firmware) -------------------------------------------------------------------

  virtual bool connected() { return false; }
  // No "connecting" here: 2 while connected, else 0.
  virtual int connstate() { return connected() ? 2 : 0; }
  virtual void connect() {}
  virtual bool isPresent() { return false; }

  // ---- A port device's USB descriptor (HID readers): nothing when it has none ----------------
  virtual std::optional<TrelmoUSBDeviceDescriptor> usbDeviceDescriptor() { return std::nullopt; }

  // ---- The hub's ports, charging and serial number (the hub only) -----------------------------
  virtual std::shared_ptr<TrelmoDevice> getPortDeviceFormPort(int port, Error* error) {
    kxUnused(port);
    foundation::fail(error, noDeviceError());
    return nullptr;
  }
  virtual std::optional<std::vector<TrelmoPortInfo>> getPortsInfo(Error* error) {
    return noneOf<std::vector<TrelmoPortInfo>>(error);
  }
  virtual bool setPortConfig(const std::string& config, int port, bool recreateConnection, Error* error) {
    kxUnused(config, port, recreateConnection);
    return foundation::fail(error, noDeviceError());
  }
  virtual bool setUSBCharge(bool on, int port, Error* error) { kxUnused(on, port); return foundation::fail(error, noDeviceError()); }
  virtual bool setAppleCharge(int current, Error* error) { kxUnused(current); return foundation::fail(error, noDeviceError()); }
  virtual bool getAppleCharge(int* current, Error* error) { kxUnused(current); return foundation::fail(error, noDeviceError()); }
  virtual bool setSerial(const std::string& serial, Error* error) { kxUnused(serial); return foundation::fail(error, noDeviceError()); }
};

// The serial adapter.
class KXSerialAdapterDriver : public KXStreamDriver {
 public:
  virtual bool serialSupported() { return false; }
  virtual bool serialSetSettings(int /*baud*/, int /*parity*/, int /*dataBits*/, int /*stopBits*/,
                                 int /*flowControl*/, Error* error);
  virtual bool serialConnect(Error* error);
  // The adapter itself, for the device API's Bluetooth calls; nullptr without one.
  virtual CarvikStream* linkAdapter() { return nullptr; }
};

// The Bluetooth Low Energy stream (sdk/transport/BTLEStream.h) as the device API uses it.
// Without a radio: no link, discovery and connect fail with -20 "No device connected".
// One a caller's factory makes is called only behind the door (KXCallerDoor.h): a call that
// throws is that call's failure (no link, "General error"), and the next call asks it again.
class KXBLEStreamDriver : public virtual KXDelegate {
 public:
  ~KXBLEStreamDriver() override = default;
  // The device API hears of links made and lost (`btleDeviceConnected`, ...).
  virtual void attach(std::weak_ptr<KXDevices> /*api*/) {}
  virtual bool linkOpen() { return false; }
  virtual void close() {}
  // ---- Bluetooth Low Energy links ----
  virtual std::optional<std::vector<std::shared_ptr<bluetooth::Peripheral>>> discoverSupportedDevices(
      int types, bool stopOnFound, Error* error);
  virtual void discoverStop() {}
  virtual std::shared_ptr<bluetooth::Peripheral> getKnownDevice(const bluetooth::Uuid& identifier, Error* error);
  virtual bool connectToDevice(const std::shared_ptr<bluetooth::Peripheral>& peripheral, Error* error);
  // The stream's two faces (nothing without a stream).
  virtual std::shared_ptr<accessory::InputStream> inputStream() { return nullptr; }
  virtual std::shared_ptr<accessory::OutputStream> outputStream() { return nullptr; }
};

// One driver of every kind, as the factory made them, each in the door's value.
struct KXDriverSet {
  KXKept<KXSleeveDriver> sleeve;
  KXKept<KXPrinterDriver> printers[2];
  KXKept<KXPinpadDriver> pinpad;
  KXKept<KXSerialAdapterDriver> adapter;
  KXKept<KXStreamDriver> hub;
  KXKept<KXStreamDriver> barcodeHID;
  KXKept<KXStreamDriver> keyboardHID;
  KXKept<KXStreamDriver> magtek;
};

// Makes the device API's drivers. Each `make...` call makes (or hands out) one driver; the
// device API calls `makeDrivers` once, then `makeBLEStream`. A `make...` that is not
// overridden gives a driver without a device. The factory is called only behind the door
// (KXCallerDoor.h): a `make...` that throws (or makes none) gives the driver without a device
// of its kind, and the device API is made all the same.
class KXDriverFactory : public virtual KXDelegate {
 public:
  ~KXDriverFactory() override = default;
  virtual std::shared_ptr<KXSleeveDriver> makeSleeve();
  virtual std::shared_ptr<KXPrinterDriver> makePrinter(int index);
  virtual std::shared_ptr<KXPinpadDriver> makePinpad();
  virtual std::shared_ptr<KXSerialAdapterDriver> makeSerialAdapter();
  virtual std::shared_ptr<KXStreamDriver> makeHub();
  virtual std::shared_ptr<KXStreamDriver> makeBarcodeHID();
  virtual std::shared_ptr<KXStreamDriver> makeKeyboardHID();
  virtual std::shared_ptr<KXStreamDriver> makeMagtek();
  virtual std::shared_ptr<KXBLEStreamDriver> makeBLEStream();
  // The accessory manager the drivers register with; none for a factory of fakes.
  virtual EAManager* accessoryManager() { return nullptr; }
  // Starts the accessory search that offers attached accessories to the drivers.
  virtual void tryConnect() {}

  // Makes every driver of `factory` once (but the Bluetooth Low Energy stream), then
  // registers those that take accessories with its `accessoryManager()`, in the order the
  // manager asks them: the sleeve, printer 0, printer 1, the pinpad, the serial adapter, the
  // hub. An accessory two drivers would take goes to the earlier one. The hub's port devices
  // are the hub's to offer, not the manager's.
  static KXDriverSet makeDrivers(const KXDelegateSlot<KXDriverFactory>& factory);
  // The factory's Bluetooth Low Energy stream, or one without a radio.
  static std::shared_ptr<KXBLEStreamDriver> makeBLEStream(const KXDelegateSlot<KXDriverFactory>& factory);

  // The production factory: the sleeve driver over the shared accessory manager, and
  // drivers without a device for those that are not part of this build.
  static std::shared_ptr<KXDriverFactory> standard();
};

}  // namespace kestra
