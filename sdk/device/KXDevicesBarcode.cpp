// Barcode scanning: scan start and stop, scan and button modes, beeps, lights, the SDK-side
// barcode numbering, and the scan loop that turns a receipt printer's scanner into the same
// barcode events as the other engines.

#include "platform/foundation/MainQueue.h"
#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/transport/GlobalQueue.h"

namespace kestra {

namespace {
// Bit 5 of the pinpad's event mask. The same mask carries other events, so the button mode code
// changes this bit alone and keeps the rest.
constexpr uint32_t kScanButtonEventBit = 0x20;
}

// A sleeve or pinpad starts its own engine, while for a printer true says only that a loop was
// queued, not that a barcode was read. A loop that runs out of attempts ends without an event.
bool KXDevices::barcodeStartScanInside(Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_.barcodeStartScan(error);
  if (*kind == Kind::Pinpad) return ppadResult(pinpad_.barStart(), error);
  // The printer: one loop at a time. The flag is taken here, before the loop is queued, so
  // that two quick starts cannot both run one.
  bool expected = false;
  if (!ppScanning_.compare_exchange_strong(expected, true))
    return foundation::fail(error,
                            KXUNISDKGlobals::makeError(kErrorBusy, std::string("Scanning still in process")));
  // Clears a stop left over from an earlier scan, which would end the new loop before its first
  // attempt. It has to happen before the loop is queued: cleared inside the loop, it could wipe
  // out a stop made right after this start.
  ppScanStop_ = false;
  std::weak_ptr<KXDevices> self = weak_from_this();
  GlobalQueue::async([self] {
    // The lock keeps the API alive for the whole loop; if the API is already gone, nothing runs.
    if (auto api = self.lock()) api->printerScanLoop();
  });
  return true;
}

// Runs on the global queue and asks the printer up to kPrinterScanAttempts times. The stop flag is
// looked at between attempts, so a stop does not cut short a scan in progress, and a barcode which
// that scan returns is still delivered.
void KXDevices::printerScanLoop() {
  std::optional<std::string> code;
  int type = 0;
  for (int attempt = 0; attempt < kPrinterScanAttempts && !ppScanStop_.load(); ++attempt) {
    code = activePrinter().scanBarcode(kPrinterScanTimeoutSeconds, &type, nullptr);
    if (code && !code->empty()) break;
    // An empty text counts as no read. Without the reset, an empty last attempt would pass the
    // check below and send an event with no barcode in it.
    code.reset();
  }
  if (code) {
    Bytes event;
    // The event is one type byte followed by the text: type 13 with the code "40" gives the bytes
    // 0D 34 30. Only the low eight bits of the type are kept.
    event.push_back(uint8_t(type & 0xFF));
    event.insert(event.end(), code->begin(), code->end());
    std::weak_ptr<KXDevices> self = weak_from_this();
    foundation::MainQueue::post([self, event] {
      if (auto api = self.lock()) api->kxdev_barcodeData(event);
    });
  }
  // Cleared last, when this loop is done with the printer, because from here on another start can
  // queue its own loop.
  ppScanning_ = false;
}

bool KXDevices::barcodeStopScanInside(Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_.barcodeStopScan(error);
  if (*kind == Kind::Pinpad) return ppadResult(pinpad_.barStop(), error);
  // For a printer this just raises the flag and returns at once. With no loop running it is
  // harmless, as the next start clears it.
  ppScanStop_ = true;
  return true;
}

bool KXDevices::barcodeGetScanModeInside(int* mode, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  if (*kind == Kind::Printer) {
    if (mode) *mode = 0;
    return true;
  }
  // The engine is asked for first because a sleeve or pinpad may have no barcode engine; 0 means
  // none, and the call then fails as unsupported.
  const int engine = *kind == Kind::Sleeve ? sleeve_.getSupportedFeature(kFeatureBarcodeEngine, nullptr)
                                           : pinpad_.getSupportedFeature(kFeatureBarcodeEngine, nullptr);
  if (engine == 0)
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorUnsupported,
                                          std::string(KXErrors::getErrorDescription(kErrorUnsupported))));
  if (*kind == Kind::Sleeve) return sleeve_.barcodeGetScanMode(mode, error);
  // A null mode on a pinpad still tells the caller whether there is an engine, since that check
  // has passed by now.
  if (!mode) return true;
  // Read into a local so that a failed call leaves the caller's value untouched.
  int value = 0;
  if (!ppadResult(pinpad_.barGetScanMode(&value), error)) return false;
  *mode = value;
  return true;
}

bool KXDevices::barcodeSetScanModeInside(int mode, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad, Kind::Printer});
  if (!kind) return routeError(error);
  bool ok = false;
  if (*kind == Kind::Sleeve) {
    ok = sleeve_.barcodeSetScanMode(mode, error);
  } else if (*kind == Kind::Pinpad) {
    ok = ppadResult(pinpad_.barSetScanMode(mode), error);
  } else {
    // A printer knows mode 0 alone. Accepting it returns here, so barcodeScanMode_ keeps its
    // value; it changes only when a sleeve or pinpad took the mode.
    if (mode == 0) return true;
    return foundation::fail(
        error, KXUNISDKGlobals::makeError(kErrorUnsupported,
                                          std::string("Feature not supported on the connected device")));
  }
  if (ok) barcodeScanMode_ = mode;
  return ok;
}

// The pinpad has no mode of its own for the button, so the answer is read out of its event mask:
// 0x21 gives 1 and 0x01 gives 0.
bool KXDevices::barcodeGetScanButtonModeInside(int* mode, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_.barcodeGetScanButtonMode(mode, error);
  if (!mode) return true;
  uint32_t events = 0;
  pinpad_.sysGetEnabledEvents(&events);  // its status is not looked at
  *mode = (events & kScanButtonEventBit) ? 1 : 0;
  return true;
}

bool KXDevices::barcodeSetScanButtonModeInside(int mode, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_.barcodeSetScanButtonMode(mode, error);
  uint32_t events = 0;
  // The mask is written back as a whole, so it must be read first. If the read fails nothing is
  // written, because a guessed mask would switch off the other events.
  if (!ppadResult(pinpad_.sysGetEnabledEvents(&events), error)) return false;
  // Any mode but kButtonEnabled clears the bit: enabling turns 0x01 into 0x21, while mode 0 or 2
  // turns 0x21 into 0x01.
  events = mode == kButtonEnabled ? (events | kScanButtonEventBit) : (events & ~kScanButtonEventBit);
  return ppadResult(pinpad_.sysEnableEvents(events), error);
}

bool KXDevices::barcodeSetScanBeepInside(bool enabled, int volume, const int* beepData, int length, Error* error) {
  const auto kind = route({Kind::Sleeve, Kind::Pinpad});
  if (!kind) return routeError(error);
  if (*kind == Kind::Sleeve) return sleeve_.barcodeSetScanBeep(enabled, volume, beepData, length, error);
  return ppadResult(pinpad_.barSetScanBeep(enabled, volume, beepData, length), error);
}

bool KXDevices::barcodeGetBeepOnReadyInside(bool* enabled, Error* error) {
  // The sleeve is the one kind asked for, so it is enough to know that there is a route. The other
  // beep-on-ready and UV light calls work the same way.
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeGetBeepOnReady(enabled, error);
}

bool KXDevices::barcodeSetBeepOnReadyInside(bool enabled, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeSetBeepOnReady(enabled, error);
}

bool KXDevices::barcodeGetUVLightsInside(bool* enabled, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeGetUVLights(enabled, error);
}

bool KXDevices::barcodeSetUVLightsInside(bool enabled, Error* error) {
  if (!route({Kind::Sleeve})) return routeError(error);
  return sleeve_.barcodeSetUVLights(enabled, error);
}

bool KXDevices::barcodeGetTypeModeInside(int* mode, Error* /*error*/) {
  if (mode) *mode = barcodeTypeMode_.load();
  return true;
}

bool KXDevices::barcodeSetTypeModeInside(int mode, Error* /*error*/) {
  // Kept in the SDK without asking a device and without a range check; barcodeType2TextInside
  // reads it at each call, so a change affects the next look-up.
  barcodeTypeMode_ = mode;
  return true;
}

bool KXDevices::barcodeSetUPCZeroStripInside(bool enabled, Error* /*error*/) {
  stripUPCZero_ = enabled;
  return true;
}

std::string KXDevices::barcodeType2TextInside(int barcodeType) {
  return KXUNISDKGlobals::barcodeType2Text(barcodeType, barcodeTypeMode_.load());
}

}  // namespace kestra
