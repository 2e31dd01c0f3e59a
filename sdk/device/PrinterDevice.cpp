#include "sdk/device/PrinterDevice.h"

#include "sdk/device/KXDevices.h"
#include "sdk/printer/Printer.h"

namespace kestra {

// The driver's delegate that hands its events to the device API.
class PrinterDevice::Events final : public PrinterDelegate {
 public:
  Events() {
    implements({prnsel::prnConnectionState, prnsel::kxdev_barcodeData, prnsel::magneticCardData,
                prnsel::kxdev_magneticCardEncryptedData, prnsel::paperStatus});
  }
  std::weak_ptr<KXDevices> api;

  void prnConnectionState(int state) override {
    if (auto a = api.lock()) a->prnConnectionState(state);
  }
  void kxdev_barcodeData(const Bytes& barcode) override {
    if (auto a = api.lock()) a->kxdev_barcodeData(barcode);
  }
  void magneticCardData(const std::optional<std::string>& t1, const std::optional<std::string>& t2,
                        const std::optional<std::string>& t3) override {
    if (auto a = api.lock()) a->magneticCardData(t1, t2, t3);
  }
  void kxdev_magneticCardEncryptedData(int encryption, int tracks, const Bytes& data,
                                       const std::optional<std::string>& t1,
                                       const std::optional<std::string>& t2,
                                       const std::optional<std::string>& t3, int source) override {
    if (auto a = api.lock()) a->kxdev_magneticCardEncryptedData(encryption, tracks, data, t1, t2, t3, source);
  }
  void paperStatus(bool present) override {
    if (auto a = api.lock()) a->paperStatus(present);
  }
};

PrinterDevice::PrinterDevice(std::shared_ptr<Printer> printer)
    : printer_(std::move(printer)), events_(std::make_shared<Events>()) {}

PrinterDevice::~PrinterDevice() { printer_->removeDelegate(events_); }

void PrinterDevice::attach(std::weak_ptr<KXDevices> api) {
  events_->api = std::move(api);
  printer_->addDelegate(events_);
}

std::shared_ptr<AccessoryManagerDelegate> PrinterDevice::accessoryDriver() { return printer_; }
// The identity and connection calls passed on unchanged.
#define KX_MANAGED(R, N, P, A) \
  R PrinterDevice::N P { return printer_->N A; }
#include "sdk/device/KXManagedCalls.inc"
bool PrinterDevice::connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                                       std::shared_ptr<accessory::OutputStream> output, Error* error) {
  return printer_->connectWithStreams(std::move(input), std::move(output), error);
}
int PrinterDevice::emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) {
  return printer_->emsrCommand(packet, length, reply, capacity);
}

// The calls passed to `Printer` unchanged.
#define KX_PRINTER(R, N, P, A, F) \
  R PrinterDevice::N P { return printer_->N A; }
#define KX_PRINTER_STATE(R, N, P, A, F) KX_PRINTER(R, N, P, A, F)
#include "sdk/device/KXPrinterCalls.inc"

#define KXDEF
#define KX_PRN(R, API, DRV, P, A, F) \
  R PrinterDevice::DRV P { return printer_->DRV A; }
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) KX_PRN(R, API, DRV, P, A, F)
#include "sdk/device/KXPrinterAPI.inc"

}  // namespace kestra
