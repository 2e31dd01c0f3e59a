#pragma once
// The sleeve driver `Pellan` as the device API sees it, and the driver factory that the
// device API uses in production.
//
// `PellanSleeve` forwards the device API's sleeve calls to a `Pellan` (those of
// KXSleeveCalls.inc unchanged, from that list) and turns the driver's callbacks (which
// `Pellan` delivers on the main queue) into the device API's driver callbacks, on the same
// thread. It registers itself as one of the driver's
// delegates, so other delegates of the driver keep receiving their events.
//
// Threads: as `Pellan`: commands block the caller until the sleeve answers.

#include <memory>

#include "sdk/device/KXDeviceDrivers.h"

namespace kestra {

class Pellan;
class PPad;
class EAManager;

class PellanSleeve final : public KXSleeveDriver {
 public:
  explicit PellanSleeve(std::shared_ptr<Pellan> pellan);
  ~PellanSleeve() override;

  void attach(std::weak_ptr<KXDevices> api) override;
  // The `Pellan` itself takes the sleeve's accessories.
  std::shared_ptr<AccessoryManagerDelegate> accessoryDriver() override;
  // The identity and connection calls passed on unchanged (KXManagedCalls.inc).
#define KX_MANAGED(R, N, P, A) R N P override;
#include "sdk/device/KXManagedCalls.inc"
  bool connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                          std::shared_ptr<accessory::OutputStream> output, Error* error,
                          std::optional<uint64_t> since) override;
  int emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) override;
  // The calls passed to `Pellan` unchanged (KXSleeveCalls.inc; PellanSleeve.cpp).
#define KX_SLEEVE(R, N, P, A, F) R N P override;
#include "sdk/device/KXSleeveCalls.inc"

  // The calls that do more than pass on: the contactless reader and the HID SAM module set up
  // the module sink first, the firmware file's information and the charge mode are converted.
  bool rfReaderInit(int readerType, Error* error) override;
  std::optional<nlohmann::json> getFirmwareFileInformation(const Bytes& data, Error* error) override;
  bool getInternalBatteryChargeCurrentMode(int* mode, Error* error) override;
  std::optional<Bytes> hidGetVersionInfo(Error* error) override;
  std::optional<Bytes> hidGetSerialNumber(Error* error) override;
  std::optional<Bytes> hidGetContentElement(int element, const std::optional<Bytes>& pin,
                                            const std::optional<Bytes>& rootSoOID, Error* error) override;
  std::optional<Bytes> hidProcessKeyRollerCard(Error* error) override;
  std::optional<Bytes> hidProcessConfigCard(Error* error) override;
  // Plain queries without an `Error*`, outside the call list's shape.
  int getFirmwareVersion() override;
  int getFWVER() override;
  Pellan* linkSleeve() override { return pellan_.get(); }

 private:
  class Events;
  // The SAM's and the RF reader's bytes reach the RF stack through the module sink.
  void ensureModuleSink();
  std::shared_ptr<Pellan> pellan_;
  std::shared_ptr<Events> events_;
};

// Drivers for a device API: the sleeve is `pellan` and the pinpad `pad` (when given), both
// registered with `manager` (which also runs the accessory search of `tryConnect`); every
// other driver has no device. The Bluetooth Low Energy link is `ble` when given, else one
// over the default radio.
std::shared_ptr<KXDriverFactory> makePellanDriverFactory(std::shared_ptr<Pellan> pellan,
                                                         EAManager* manager,
                                                         std::shared_ptr<PPad> pad = nullptr,
                                                         std::shared_ptr<KXBLEStreamDriver> ble = nullptr);

}  // namespace kestra
