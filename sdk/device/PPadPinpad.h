#pragma once
// The pinpad driver `PPad` as the device API sees it.
//
// `PPadPinpad` forwards the device API's pinpad calls to a `PPad` (those of KXPinpadCalls.inc
// unchanged, from that list) and turns the driver's callbacks into the device API's driver
// callbacks, on the thread they arrive on (connection changes and pinpad events on the main
// queue, debug text on the run-loop thread, POG data on a global-queue thread). It registers
// itself as one of the driver's delegates, so other delegates of the driver keep receiving
// their events. The `PPad` itself takes the pinpad's accessories.
//
// Threads: as `PPad`: commands block the caller until the pinpad answers.

#include <memory>

#include "sdk/device/KXDeviceDrivers.h"

namespace kestra {

class PPad;

class PPadPinpad final : public KXPinpadDriver {
 public:
  explicit PPadPinpad(std::shared_ptr<PPad> pad);
  // The process-wide pinpad driver (`PPad::sharedDevice()`), for the standard factory.
  static std::shared_ptr<PPad> sharedPad();
  ~PPadPinpad() override;

  void attach(std::weak_ptr<KXDevices> api) override;
  std::shared_ptr<AccessoryManagerDelegate> accessoryDriver() override;
  // The identity and connection calls passed on unchanged (KXManagedCalls.inc).
#define KX_MANAGED(R, N, P, A) R N P override;
#include "sdk/device/KXManagedCalls.inc"
  int connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                         std::shared_ptr<accessory::OutputStream> output, std::optional<uint64_t> since) override;
  int emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) override;
  // The calls passed to `PPad` unchanged (KXPinpadCalls.inc; PPadPinpad.cpp).
#define KX_PINPAD(R, N, P, A, F) R N P override;
#include "sdk/device/KXPinpadCalls.inc"

  // The calls that do more than pass on.

  int msSimulateCardData(const std::optional<std::string>& track1, const std::optional<std::string>& track2,
                         const std::optional<std::string>& track3) override;
  int msGetLoyaltyNumber(int id, Bytes* data) override;
  std::optional<nlohmann::json> msGetLastCardMaskedData(Error* error) override;
  int msUniversalGetEncryptedCardData(int format, int keyID, const Bytes& params, Bytes* data) override;
  int barGetScanMode(int* mode) override;
  // The pinpad's contactless reader: its bytes (write answers and RF data packets) go to
  // the contactless stack from the first `rfReaderInit` on.
  bool rfReaderInit(int readerType, Error* error) override;
  bool rfReaderClose(int readerType, Error* error) override;
  std::optional<Bytes> rfReaderWrite(int readerType, const uint8_t* data, int length, Error* error) override;
  bool hasPinpad() override { return true; }
  std::optional<nlohmann::json> sysGetFirmwareFileInformation(const Bytes& file) override;
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) R PIN P override;
#include "sdk/device/KXPrinterAPI.inc"
  int _barcodeEngineGetInitData(Bytes* data) override;

 private:
  class Events;
  std::shared_ptr<PPad> pad_;
  std::shared_ptr<Events> events_;
};

}  // namespace kestra
