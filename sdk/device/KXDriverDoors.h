#pragma once
// The device API's drivers, each held in the door's value (`KXKept`, KXCallerDoor.h) inside
// one of the types below and reached only through it. A driver a factory makes is the
// caller's code when the factory is the caller's (`KXDevices::create`), so every call into one
// runs behind the door: a driver that throws costs that call alone, and the device API goes on
// with the other drivers (a connect, a disconnect, the merged state). The call then answers as
// a driver without a device answers it (the "no device" bodies of KXDeviceDrivers.h: a pinpad
// status 16, the hardware error), with "General error / Unknown error" in its error place; an
// identity text answers nothing, not an empty name. The door's line names the driver, the call
// and the exception's type, never its text.
//
// Each type offers the calls the device API makes of its kind, written from the same lists as
// the interfaces (KXSleeveCalls.inc, KXPrinterCalls.inc, KXPrinterAPI.inc, KXPinpadCalls.inc)
// and by hand for the rest; a call not offered here does not build. A call costs the door's
// `try` and no lock: the driver is held strongly, as the device API always held it.
//
// Threads: as the driver's own calls (KXDeviceDrivers.h); a type is a value, like the pointer
// it holds.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sdk/device/KXDeviceDrivers.h"
#include "sdk/foundation/FacadeGuard.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

// Fills `error` (when given) with the general error of a driver call that threw. Always false.
bool kxDriverThrew(Error* error);

// A door's member `R N P`: the driver's call `d.N A` behind the door on the driver `d` of
// interface `D`; when it throws, `F` (the "no device" answer) and the general error in the
// first error place among `A`.
#define KX_DRIVER_DOOR(D, R, N, P, A, F)                                                             \
  R N P const {                                                                                      \
    return this->template call<R>(#N, facade_guard::errorPlace A, [&](D& d) -> R { return d.N A; }, \
                                  [&]() -> R { return F; });                                         \
  }

// The calls every driver answers (KXDriverBase), over a driver of interface `D`.
template <class D>
class KXDriverDoor {
 public:
  KXDriverDoor() = default;
  // `name` names the driver in the door's lines ("sleeve", "printer 0").
  KXDriverDoor(const char* name, KXKept<D> driver) : name_(name), driver_(std::move(driver)) {}

  const char* name() const { return name_; }
  // The driver in the door's value, to hand on (`KXDevices::registeredDrivers`).
  const KXKept<D>& kept() const { return driver_; }
  // The driver, for the caller's own getter (`KXDevices::printer()`); never called through.
  std::shared_ptr<D> forCaller() const { return driver_.forCaller(); }

  KX_DRIVER_DOOR(D, void, attach, (std::weak_ptr<KXDevices> api), (api), )
  KX_DRIVER_DOOR(D, std::shared_ptr<AccessoryManagerDelegate>, accessoryDriver, (), (), nullptr)
  // The identity texts: nothing when the driver threw (no text of the driver's to show).
  KX_DRIVER_DOOR(D, std::optional<std::string>, deviceName, (), (), std::nullopt)
  KX_DRIVER_DOOR(D, std::optional<std::string>, deviceModel, (), (), std::nullopt)
  KX_DRIVER_DOOR(D, std::optional<std::string>, firmwareRevision, (), (), std::nullopt)
  KX_DRIVER_DOOR(D, std::optional<std::string>, hardwareRevision, (), (), std::nullopt)
  KX_DRIVER_DOOR(D, std::optional<std::string>, serialNumber, (), (), std::nullopt)
  KX_DRIVER_DOOR(D, int, getSupportedFeature, (int feature, Error* error), (feature, error), 0)
  KX_DRIVER_DOOR(D, int, connstate, (), (), 0)
  KX_DRIVER_DOOR(D, void, disconnect, (), (), )

 protected:
  // `body(driver)` behind the door: its answer; when it throws, `failed()` and the general
  // error in `error`.
  template <class R, class Body, class Failed>
  R call(std::string_view what, Error* error, Body&& body, Failed&& failed) const {
    if constexpr (std::is_void_v<R>) {
      if (driver_.call({name_, what}, std::forward<Body>(body)) == KXCallOutcome::kThrew) kxDriverThrew(error);
    } else {
      std::optional<R> answer;
      const KXCallOutcome outcome = driver_.call({name_, what}, [&](D& d) { answer.emplace(body(d)); });
      if (answer) return std::move(*answer);
      if (outcome == KXCallOutcome::kThrew) kxDriverThrew(error);
      return failed();
    }
  }

 private:
  const char* name_ = "driver";
  KXKept<D> driver_;
};

// The calls of a driver with a connection state of its own (KXManagedDriver).
template <class D>
class KXManagedDoor : public KXDriverDoor<D> {
 public:
  using KXDriverDoor<D>::KXDriverDoor;

  KX_DRIVER_DOOR(D, void, managedConnect, (), (), )
  KX_DRIVER_DOOR(D, bool, isPresent, (), (), false)
  KX_DRIVER_DOOR(D, int, connectionType, (), (), 0)
  KX_DRIVER_DOOR(D, void, setConnectionType, (int type), (type), )
  KX_DRIVER_DOOR(D, uint64_t, connectionTicket, (), (), 0)
  KX_DRIVER_DOOR(D, int, emsrCommand, (const uint8_t* packet, int length, uint8_t* reply, int capacity),
                 (packet, length, reply, capacity), kErrorUnsupported)
};

// The sleeve (KXSleeveDriver).
class KXSleeveDoor final : public KXManagedDoor<KXSleeveDriver> {
 public:
  using KXManagedDoor<KXSleeveDriver>::KXManagedDoor;

#define KX_SLEEVE(R, N, P, A, F) KX_DRIVER_DOOR(KXSleeveDriver, R, N, P, A, F)
#include "sdk/device/KXSleeveCalls.inc"
#define KX_SLEEVE(R, N, P, A, F) KX_DRIVER_DOOR(KXSleeveDriver, R, N, P, A, F)
  KX_SLEEVE(bool, getInternalBatteryChargeCurrentMode, (int* mode, Error* error), (mode, error), false)
  KX_SLEEVE(int, getFirmwareVersion, (), (), 0)
  KX_SLEEVE(bool, connectWithStreams,
            (std::shared_ptr<accessory::InputStream> input, std::shared_ptr<accessory::OutputStream> output,
             Error* error, std::optional<uint64_t> since),
            (input, output, error, since), false)
  KX_SLEEVE(bool, rfReaderInit, (int readerType, Error* error), (readerType, error), false)
  KX_SLEEVE(std::optional<nlohmann::json>, getFirmwareFileInformation, (const Bytes& data, Error* error),
            (data, error), std::nullopt)
  KX_SLEEVE(Pellan*, linkSleeve, (), (), nullptr)
  KX_SLEEVE(int, getFWVER, (), (), 0)
  KX_SLEEVE(std::optional<Bytes>, hidGetVersionInfo, (Error* error), (error), std::nullopt)
  KX_SLEEVE(std::optional<Bytes>, hidGetSerialNumber, (Error* error), (error), std::nullopt)
  KX_SLEEVE(std::optional<Bytes>, hidGetContentElement,
            (int element, const std::optional<Bytes>& pin, const std::optional<Bytes>& rootSoOID, Error* error),
            (element, pin, rootSoOID, error), std::nullopt)
  KX_SLEEVE(std::optional<Bytes>, hidProcessKeyRollerCard, (Error* error), (error), std::nullopt)
  KX_SLEEVE(std::optional<Bytes>, hidProcessConfigCard, (Error* error), (error), std::nullopt)
#undef KX_SLEEVE
};

// A receipt printer (KXPrinterDriver).
class KXPrinterDoor final : public KXManagedDoor<KXPrinterDriver> {
 public:
  using KXManagedDoor<KXPrinterDriver>::KXManagedDoor;

#define KX_PRINTER(R, N, P, A, F) KX_DRIVER_DOOR(KXPrinterDriver, R, N, P, A, F)
#define KX_PRINTER_STATE(R, N, P, A, F) KX_PRINTER(R, N, P, A, F)
#include "sdk/device/KXPrinterCalls.inc"
#define KX_PRN(R, API, DRV, P, A, F) KX_DRIVER_DOOR(KXPrinterDriver, R, DRV, P, A, F)
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) KX_PRN(R, API, DRV, P, A, F)
#include "sdk/device/KXPrinterAPI.inc"

  KX_DRIVER_DOOR(KXPrinterDriver, bool, connectWithStreams,
                 (std::shared_ptr<accessory::InputStream> input, std::shared_ptr<accessory::OutputStream> output,
                  Error* error, std::optional<uint64_t> since),
                 (input, output, error, since), false)
};

// The pinpad (KXPinpadDriver): integer results are pinpad statuses, 16 without a pinpad.
class KXPinpadDoor final : public KXManagedDoor<KXPinpadDriver> {
 public:
  static constexpr int kNotConnected = KXPinpadDriver::kNotConnected;
  using KXManagedDoor<KXPinpadDriver>::KXManagedDoor;

#define KX_PINPAD(R, N, P, A, F) KX_DRIVER_DOOR(KXPinpadDriver, R, N, P, A, F)
#include "sdk/device/KXPinpadCalls.inc"
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) KX_DRIVER_DOOR(KXPinpadDriver, R, PIN, P, A, F)
#include "sdk/device/KXPrinterAPI.inc"
#define KX_PINPAD(R, N, P, A, F) KX_DRIVER_DOOR(KXPinpadDriver, R, N, P, A, F)
  KX_PINPAD(int, connectWithStreams,
            (std::shared_ptr<accessory::InputStream> input, std::shared_ptr<accessory::OutputStream> output,
             std::optional<uint64_t> since),
            (input, output, since), kNotConnected)
  KX_PINPAD(int, msSimulateCardData,
            (const std::optional<std::string>& track1, const std::optional<std::string>& track2,
             const std::optional<std::string>& track3),
            (track1, track2, track3), kNotConnected)
  KX_PINPAD(int, msGetLoyaltyNumber, (int id, Bytes* data), (id, data), kNotConnected)
  KX_PINPAD(std::optional<nlohmann::json>, msGetLastCardMaskedData, (Error* error), (error), std::nullopt)
  KX_PINPAD(int, msUniversalGetEncryptedCardData, (int format, int keyID, const Bytes& params, Bytes* data),
            (format, keyID, params, data), kNotConnected)
  KX_PINPAD(int, barGetScanMode, (int* mode), (mode), kNotConnected)
  KX_PINPAD(bool, rfReaderInit, (int readerType, Error* error), (readerType, error), false)
  KX_PINPAD(bool, rfReaderClose, (int readerType, Error* error), (readerType, error), false)
  KX_PINPAD(std::optional<Bytes>, rfReaderWrite, (int readerType, const uint8_t* data, int length, Error* error),
            (readerType, data, length, error), std::nullopt)
  KX_PINPAD(bool, hasPinpad, (), (), false)
  KX_PINPAD(std::optional<nlohmann::json>, sysGetFirmwareFileInformation, (const Bytes& file), (file), std::nullopt)
  KX_PINPAD(int, _barcodeEngineGetInitData, (Bytes* data), (data), kNotConnected)
#undef KX_PINPAD
};

// The calls of a driver that is attached and open or not (KXStreamDriver), over a driver of
// interface `D`.
template <class D>
class KXStreamCalls : public KXDriverDoor<D> {
 public:
  using KXDriverDoor<D>::KXDriverDoor;

#define KX_STREAM(R, N, P, A, F) KX_DRIVER_DOOR(D, R, N, P, A, F)
  KX_STREAM(std::optional<nlohmann::json>, getFirmwareFileInformation, (const Bytes& data, Error* error), (data, error),
            std::nullopt)
  KX_STREAM(bool, updateFirmwareData, (const Bytes& data, bool validate, Error* error), (data, validate, error), false)
  KX_STREAM(bool, connected, (), (), false)
  KX_STREAM(void, connect, (), (), )
  KX_STREAM(bool, isPresent, (), (), false)
  KX_STREAM(std::optional<TrelmoUSBDeviceDescriptor>, usbDeviceDescriptor, (), (), std::nullopt)
  KX_STREAM(std::shared_ptr<TrelmoDevice>, getPortDeviceFormPort, (int port, Error* error), (port, error), nullptr)
  KX_STREAM(std::optional<std::vector<TrelmoPortInfo>>, getPortsInfo, (Error* error), (error), std::nullopt)
  KX_STREAM(bool, setPortConfig, (const std::string& config, int port, bool recreateConnection, Error* error),
            (config, port, recreateConnection, error), false)
  KX_STREAM(bool, setUSBCharge, (bool on, int port, Error* error), (on, port, error), false)
  KX_STREAM(bool, setAppleCharge, (int current, Error* error), (current, error), false)
  KX_STREAM(bool, getAppleCharge, (int* current, Error* error), (current, error), false)
  KX_STREAM(bool, setSerial, (const std::string& serial, Error* error), (serial, error), false)
#undef KX_STREAM
};

// The hub and its port devices (KXStreamDriver).
class KXStreamDoor final : public KXStreamCalls<KXStreamDriver> {
 public:
  using KXStreamCalls<KXStreamDriver>::KXStreamCalls;
};

// The serial adapter (KXSerialAdapterDriver).
class KXAdapterDoor final : public KXStreamCalls<KXSerialAdapterDriver> {
 public:
  using KXStreamCalls<KXSerialAdapterDriver>::KXStreamCalls;

#define KX_ADAPTER(R, N, P, A, F) KX_DRIVER_DOOR(KXSerialAdapterDriver, R, N, P, A, F)
  KX_ADAPTER(bool, serialSupported, (), (), false)
  KX_ADAPTER(bool, serialSetSettings, (int baud, int parity, int dataBits, int stopBits, int flowControl, Error* error),
             (baud, parity, dataBits, stopBits, flowControl, error), false)
  KX_ADAPTER(bool, serialConnect, (Error* error), (error), false)
  KX_ADAPTER(CarvikStream*, linkAdapter, (), (), nullptr)
#undef KX_ADAPTER
};

#undef KX_DRIVER_DOOR

}  // namespace kestra
