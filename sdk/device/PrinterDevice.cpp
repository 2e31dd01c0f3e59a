/*
 * Joins a `Printer` to the device API in both directions: calls go down to `printer_` and their
 * results return untouched, while driver events come up through the separate `events_` object.
 * Many forwarders are expanded from the .inc lists, so their signatures are changed there. Events
 * flow only from `attach` until destruction.
 */
#include "sdk/device/PrinterDevice.h"

#include "sdk/device/KXDevices.h"
#include "sdk/device/KXDriverEvents.h"
#include "sdk/printer/Printer.h"

namespace kestra {

// The driver's delegate that hands its events to the device API.
class PrinterDevice::Events final : public KXPrinterEvents<KXDevices> {};

PrinterDevice::PrinterDevice(std::shared_ptr<Printer> printer)
    : printer_(std::move(printer)), events_(std::make_shared<Events>()) {}

// The driver is shared and may outlive this object, so the delegate is taken off explicitly.
PrinterDevice::~PrinterDevice() { printer_->removeDelegate(events_); }

void PrinterDevice::attach(std::weak_ptr<KXDevices> api) {
  // Set before registering, so that the first event already has a target.
  events_->api = std::move(api);
  printer_->addDelegate(events_);
}

std::shared_ptr<AccessoryManagerDelegate> PrinterDevice::accessoryDriver() { return printer_; }
// The identity and connection calls passed on unchanged.
#define KX_MANAGED(R, N, P, A) \
  R PrinterDevice::N P { return printer_->N A; }
#include "sdk/device/KXManagedCalls.inc"
bool PrinterDevice::connectWithStreams(std::shared_ptr<accessory::InputStream> input,
                                       std::shared_ptr<accessory::OutputStream> output, Error* error,
                                       std::optional<uint64_t> since) {
  return printer_->connectWithStreams(std::move(input), std::move(output), error, since);
}
int PrinterDevice::emsrCommand(const uint8_t* packet, int length, uint8_t* reply, int capacity) {
  return printer_->emsrCommand(packet, length, reply, capacity);
}

// The calls passed to `Printer` unchanged.
#define KX_PRINTER(R, N, P, A, F) \
  R PrinterDevice::N P { return printer_->N A; }
// State calls need no special treatment here, so they reuse the plain forwarder.
#define KX_PRINTER_STATE(R, N, P, A, F) KX_PRINTER(R, N, P, A, F)
#include "sdk/device/KXPrinterCalls.inc"

#define KXDEF
// The method carries the list's DRV name on both sides; API is unused here.
#define KX_PRN(R, API, DRV, P, A, F) \
  R PrinterDevice::DRV P { return printer_->DRV A; }
#define KX_PRN_SHARED(R, API, DRV, PIN, P, A, F) KX_PRN(R, API, DRV, P, A, F)
#include "sdk/device/KXPrinterAPI.inc"

}  // namespace kestra
