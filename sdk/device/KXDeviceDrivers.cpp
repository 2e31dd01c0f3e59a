// The "no device" bodies of the driver interfaces, and the factory's fixed making and
// registration order.

#include "sdk/device/KXDeviceDrivers.h"
#include "sdk/device/KXDriverDoors.h"

#include <nlohmann/json.hpp>

#include "sdk/foundation/KXBatteryInfo.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/foundation/KXUNISDKGlobals.h"
#include "sdk/transport/EAManager.h"

namespace kestra {

// Supplies the answers of a driver with nothing behind it, and builds the set of drivers from a
// factory that may throw or return null. The failing bodies here take their error from one place,
// so they agree on code and text. Set-up runs in two passes: each driver is first asked of the
// factory, with a plain interface object filling any gap, and only then are drivers offered to the
// accessory manager. The Bluetooth Low Energy stream takes the same guarded path in a separate
// call, because the set has no place for it.
Error noDeviceError() {
  return KXUNISDKGlobals::makeError(kErrorNoDevice, std::string(kTextNoDevice));
}

namespace {
// Bool commands return this result directly as their false. Bodies that return an optional ignore
// it and use it only to fill the error.
bool noDevice(Error* error) { return foundation::fail(error, noDeviceError()); }
}  // namespace

// Reports the general error, not -20, so a call that failed can be told from a missing device. A
// null error returns early, before any error is built.
bool kxDriverThrew(Error* error) {
  if (!error) return false;
  return foundation::fail(error, KXUNISDKGlobals::makeError(kErrorGeneral, std::string(kTextGeneral)));
}

// Defined here because the header only forward-declares the JSON type, and an optional of it needs
// the complete type. The bytes are not looked at, so even a valid file gives -20.
std::optional<nlohmann::json> KXSleeveDriver::getFirmwareFileInformation(const Bytes&, Error* error) {
  noDevice(error);
  return std::nullopt;
}
std::optional<nlohmann::json> KXStreamDriver::getFirmwareFileInformation(const Bytes&, Error* error) {
  noDevice(error);
  return std::nullopt;
}

std::optional<nlohmann::json> KXPinpadDriver::msGetLastCardMaskedData(Error* error) {
  noDevice(error);
  return std::nullopt;
}

// With no error parameter, the empty optional is the whole answer.
std::optional<nlohmann::json> KXPinpadDriver::sysGetFirmwareFileInformation(const Bytes& /*file*/) {
  return std::nullopt;
}

bool KXSerialAdapterDriver::serialSetSettings(int, int, int, int, int, Error* error) { return noDevice(error); }
bool KXSerialAdapterDriver::serialConnect(Error* error) { return noDevice(error); }

std::shared_ptr<KXSleeveDriver> KXDriverFactory::makeSleeve() { return std::make_shared<KXSleeveDriver>(); }
// The index is ignored, but each call makes a new object, so the two default printers are never
// shared.
std::shared_ptr<KXPrinterDriver> KXDriverFactory::makePrinter(int) { return std::make_shared<KXPrinterDriver>(); }
std::shared_ptr<KXPinpadDriver> KXDriverFactory::makePinpad() { return std::make_shared<KXPinpadDriver>(); }
std::shared_ptr<KXSerialAdapterDriver> KXDriverFactory::makeSerialAdapter() {
  return std::make_shared<KXSerialAdapterDriver>();
}
std::shared_ptr<KXStreamDriver> KXDriverFactory::makeHub() { return std::make_shared<KXStreamDriver>(); }
std::shared_ptr<KXStreamDriver> KXDriverFactory::makeBarcodeHID() { return std::make_shared<KXStreamDriver>(); }
std::shared_ptr<KXStreamDriver> KXDriverFactory::makeKeyboardHID() { return std::make_shared<KXStreamDriver>(); }
std::shared_ptr<KXStreamDriver> KXDriverFactory::makeMagtek() { return std::make_shared<KXStreamDriver>(); }
std::shared_ptr<KXBLEStreamDriver> KXDriverFactory::makeBLEStream() { return std::make_shared<KXBLEStreamDriver>(); }

namespace {
// The driver `make` makes behind the door; the driver without a device of its kind when the
// factory threw or made none.
template <class Driver>
std::shared_ptr<Driver> orNoDevice(std::shared_ptr<Driver> driver) {
  // Driver is the interface type itself, so it must stay concrete and default-constructible.
  return driver ? driver : std::make_shared<Driver>();
}
template <class Driver, class Make>
std::shared_ptr<Driver> made(const KXDelegateSlot<KXDriverFactory>& factory, std::string_view name, Make&& make) {
  // A throw and a returned null both become nullptr here. If makeSleeve throws, valueOr gives
  // nullptr and orNoDevice returns a new KXSleeveDriver.
  return orNoDevice(factory.ask<std::shared_ptr<Driver>>(name, std::forward<Make>(make)).valueOr(nullptr));
}
}  // namespace

KXDriverSet KXDriverFactory::makeDrivers(const KXDelegateSlot<KXDriverFactory>& factory) {
  KXDriverSet set;
  set.sleeve = made<KXSleeveDriver>(factory, "makeSleeve", [](KXDriverFactory& f) { return f.makeSleeve(); });
  // Each index is asked separately: if only makePrinter(0) throws, printers[0] is the fallback and
  // printers[1] is still the factory's own.
  for (int i : {0, 1})
    set.printers[i] = made<KXPrinterDriver>(factory, "makePrinter", [i](KXDriverFactory& f) { return f.makePrinter(i); });
  set.pinpad = made<KXPinpadDriver>(factory, "makePinpad", [](KXDriverFactory& f) { return f.makePinpad(); });
  set.barcodeHID =
      made<KXStreamDriver>(factory, "makeBarcodeHID", [](KXDriverFactory& f) { return f.makeBarcodeHID(); });
  set.keyboardHID =
      made<KXStreamDriver>(factory, "makeKeyboardHID", [](KXDriverFactory& f) { return f.makeKeyboardHID(); });
  set.magtek = made<KXStreamDriver>(factory, "makeMagtek", [](KXDriverFactory& f) { return f.makeMagtek(); });
  set.adapter = made<KXSerialAdapterDriver>(factory, "makeSerialAdapter",
                                            [](KXDriverFactory& f) { return f.makeSerialAdapter(); });
  set.hub = made<KXStreamDriver>(factory, "makeHub", [](KXDriverFactory& f) { return f.makeHub(); });
  // A factory that cannot name its accessory manager registers nothing.
  if (EAManager* manager =
          factory.ask<EAManager*>("accessoryManager", [](KXDriverFactory& f) { return f.accessoryManager(); })
              .valueOr(nullptr)) {
    // Row order sets the registration order, independently of the making order above. Holding each
    // driver as its base type lets one loop serve all kinds.
    const std::pair<const char*, KXKept<KXDriverBase>> drivers[] = {
        {"sleeve", set.sleeve},   {"printer 0", set.printers[0]}, {"printer 1", set.printers[1]},
        {"pinpad", set.pinpad},   {"serial adapter", set.adapter}, {"hub", set.hub}};
    // None (or a driver that threw): nothing registered for it.
    for (const auto& [name, driver] : drivers)
      manager->setDelegate(KXDriverDoor<KXDriverBase>(name, driver).accessoryDriver());
  }
  // Reached with or without a manager, so the caller gets a full set either way.
  return set;
}

std::shared_ptr<KXBLEStreamDriver> KXDriverFactory::makeBLEStream(const KXDelegateSlot<KXDriverFactory>& factory) {
  return made<KXBLEStreamDriver>(factory, "makeBLEStream", [](KXDriverFactory& f) { return f.makeBLEStream(); });
}

bool KXSleeveDriver::rfReaderInit(int, Error* error) { return noDevice(error); }
bool KXPinpadDriver::rfReaderInit(int, Error* error) { return noDevice(error); }
bool KXPinpadDriver::rfReaderClose(int, Error* error) { return noDevice(error); }
// Returns no value rather than empty bytes, so failure differs from an empty answer. The data
// pointer is never read.
std::optional<Bytes> KXPinpadDriver::rfReaderWrite(int, const uint8_t*, int, Error* error) {
  noDevice(error);
  return std::nullopt;
}

}  // namespace kestra
