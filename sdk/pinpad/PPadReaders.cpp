// The display and printer commands that the link uses: the keypad switched on at connection
// and the printer enabled for models that have one.
#include "sdk/foundation/KXErrors.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

int PPad::uiKeyboardControl(bool enabled) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupUI, {0x06, uint8_t(enabled ? 1 : 0)}, nullptr, true);
}

int PPad::prnEnable(bool enabled) {
  const auto held = foundation::CallerHold::of(this);
  const int r = d_->command(ppad::kGroupPrinter, {0x01, uint8_t(enabled ? 1 : 0)});
  if (r == 0) {
    std::lock_guard<std::mutex> lock(d_->printCacheMutex);
    d_->printCache.clear();
  }
  return r;
}

// Departure: a query that cannot get the command lock fails (NO with the lock's error),
// where the behaviour handed down answered YES with the value untouched, which a caller
// (the printer's set-up reading the paper width) would take for a real answer.
bool PPad::prnGetCapability(int capability, int* value, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  int r = d_->command(ppad::kGroupPrinter, {0x04, uint8_t(capability)}, &reply);
  if (r == 0 && reply.size() < 4) r = ppad::kFailed;
  if (r != 0) {
    if (error) *error = KXUNISDKGlobals::makeError(kErrorDeviceStatusBase - r, ppad::getErrorText(r));
    return false;
  }
  if (value) *value = int(foundation::readLE32(reply.data()));
  return true;
}

}  // namespace kestra
