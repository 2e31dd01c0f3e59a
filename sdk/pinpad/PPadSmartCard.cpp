// The contact smart-card reader (group 0x33): set-up, power, presence and APDU exchange.
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {
// Slots are numbered 0 and 1. The slot methods below check this before narrowing the number to a
// byte, so a bad slot is refused without a command being sent.
bool validSlot(int slot) { return slot == 0 || slot == 1; }
}  // namespace

int PPad::scInit(int slot, int voltage, int protocol) {
  const auto held = foundation::CallerHold::of(this);
  if (!validSlot(slot) || voltage < 3 || voltage > 5 || protocol < 0 || protocol > 1)
    return ppad::kInvalidParameter;
  const int r = d_->command(ppad::kGroupSmartCard, {0x01, uint8_t(slot), uint8_t(voltage), uint8_t(protocol)});
  // The slot is remembered only once set-up succeeds, so smartCardSlot() keeps its earlier value
  // after a failure. The presence query's result is dropped, so an empty slot does not make scInit
  // fail. That query takes its own CallerHold, so holds must nest.
  if (r == 0) {
    d_->smartCardSlot = slot;
    scIsCardPresent(slot);
  }
  return r;
}

int PPad::scIsCardPresent(int slot) {
  const auto held = foundation::CallerHold::of(this);
  if (!validSlot(slot)) return ppad::kInvalidParameter;
  return d_->command(ppad::kGroupSmartCard, {0x04, uint8_t(slot)});
}

int PPad::scCardPowerOn(int slot, Bytes* atr) {
  const auto held = foundation::CallerHold::of(this);
  if (!validSlot(slot)) return ppad::kInvalidParameter;
  int r = commandInto(*d_, ppad::kGroupSmartCard, {0x02, uint8_t(slot)}, atr);
  // Any non-zero result earns one second attempt, and the caller sees only that attempt's result.
  if (r != 0) r = commandInto(*d_, ppad::kGroupSmartCard, {0x02, uint8_t(slot)}, atr);
  return r;
}

int PPad::scCardPowerOff(int slot) {
  const auto held = foundation::CallerHold::of(this);
  if (!validSlot(slot)) return ppad::kInvalidParameter;
  return d_->command(ppad::kGroupSmartCard, {0x03, uint8_t(slot)}, nullptr, true);
}

int PPad::scCAPDU(int slot, const Bytes& apdu, Bytes* response) {
  const auto held = foundation::CallerHold::of(this);
  if (!validSlot(slot)) return ppad::kInvalidParameter;
  return commandInto(*d_, ppad::kGroupSmartCard, withArgs({0x05, uint8_t(slot)}, apdu), response);
}

int PPad::scEncryptedCAPDU(int slot, int encryption, int keyID, const Bytes& apdu, Bytes* response) {
  const auto held = foundation::CallerHold::of(this);
  if (!validSlot(slot)) return ppad::kInvalidParameter;
  Bytes ksn;
  // With encryption 0 the key is generated before the APDU goes out, so a key failure returns with
  // nothing sent to the card. For other values ksn stays empty.
  if (encryption == 0) {
    if (const int r = dukptGenerateKeyOnline(keyID, &ksn); r != 0) return r;
  }
  Bytes reply;
  const int r = commandInto(*d_, ppad::kGroupSmartCard, withArgs({0x07, uint8_t(slot)}, apdu), &reply);
  // The KSN follows the card's reply with no separator. The copy must be made before reply is
  // wiped, and on failure response is left untouched.
  if (r == 0 && response) *response = joined(reply, ksn);
  foundation::secureClear(reply);
  return r;
}

int PPad::scClose(int slot) {
  const auto held = foundation::CallerHold::of(this);
  if (!validSlot(slot)) return ppad::kInvalidParameter;
  return d_->command(ppad::kGroupSmartCard, {0x06, uint8_t(slot)}, nullptr, true);
}

int PPad::smartCardSlot() const { return d_->smartCardSlot; }

}  // namespace kestra
