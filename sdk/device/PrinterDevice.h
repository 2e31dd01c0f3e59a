#pragma once
// A receipt printer driver (`Printer`) as the device API sees it.
//
// `PrinterDevice` forwards the device API's printer calls to a `Printer` unchanged (from the
// lists KXPrinterCalls.inc and KXPrinterAPI.inc) and turns the driver's callbacks (which
// `Printer` delivers on the main queue) into the device API's driver callbacks, on the same
// thread. It registers itself as one of the driver's delegates, so other delegates of the
// driver keep receiving their events.
//
// Threads: as `Printer`: commands block the caller until the printer answers.

#include <memory>

#include "sdk/device/KXDeviceDrivers.h"

namespace kestra {

class Printer;

class PrinterDevice final : public KXPrinterDriver {
 public:
  explicit PrinterDevice(std::shared_ptr<Printer> printer);
  ~PrinterDevice() override;

  const std::shared_ptr<Printer>& driver() const { return printer_; }

  void attach(std::weak_ptr<KXDevices> api) override;
  std::shared_ptr<AccessoryManagerDelegate> accessoryDriver() override;
  // The identity and connection calls passed on unchanged (KXManagedCalls.inc).
#define KX_MANAGED(R, N, P, A) R N P override;
#include "sdk/device/KXManagedCalls.inc"
  bool connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                          std::shared_ptr<accessory::OutputStream> output, Error* error,
                          std::optional<uint64_t> since) override;
  int emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) override;

  // The calls passed to `Printer` unchanged (KXPrinterCalls.inc, KXPrinterAPI.inc;
  // PrinterDevice.cpp).
#define KX_PRINTER(R, N, P, A, F) R N P override;
#define KX_PRINTER_STATE(R, N, P, A, F) R N P override;
#include "sdk/device/KXPrinterCalls.inc"
#define KX_PRN(R, API, DRV, P, A, F) R DRV P override;
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) R DRV P override;
#include "sdk/device/KXPrinterAPI.inc"

 private:
  class Events;
  std::shared_ptr<Printer> printer_;
  std::shared_ptr<Events> events_;
};

}  // namespace kestra
