// Driver events that the device API passes on to its delegates: buttons, keyboard, hub
// devices, debug text, UHF tags, RF and smart cards, PIN entry, paper and barcodes. EMV
// kernel events are parsed in KXDevicesEmv2Transaction.cpp.

#include "sdk/device/KXDevices.h"
#include "sdk/foundation/KXTLV.h"

namespace kestra {

// Passes driver events on to the application's delegates. Each handler hands fanOut the selector
// of one delegate method and a lambda that calls it with the event's values; the pinpad's button
// handlers instead join the path of the other buttons. Two handlers do more than forward: smart
// card removal depends on a flag set by insertion, and PIN entry turns its status into an optional
// error. Barcodes skip fanOut and go to KXUNISDKGlobals together with the current scan settings.
void KXDevices::pellanButtonPressedInside(int button) {
  fanOut(kxsel::deviceButtonPressed, [button](KXDeviceDelegate& d) { d.deviceButtonPressed(button); });
}

void KXDevices::pellanButtonReleasedInside(int button) {
  fanOut(kxsel::deviceButtonReleased, [button](KXDeviceDelegate& d) { d.deviceButtonReleased(button); });
}

// Calls pellanButtonPressed and not its Inside variant, so a pinpad button enters by the same
// route as any other and reaches delegates through the same callback.
void KXDevices::ppadButtonPressedInside(int button) { pellanButtonPressed(button); }
void KXDevices::ppadButtonReleasedInside(int button) { pellanButtonReleased(button); }

void KXDevices::keyboardButtonPressedInside(bool pressed, int vk, signed char character, int modifiers) {
  // The lambda holds the arguments by reference, so it must not be kept or run after this handler
  // returns. The same goes for the other handlers here that capture with [&].
  fanOut(kxsel::keyboardButtonPressed, [&](KXDeviceDelegate& d) {
    d.keyboardButtonPressed(pressed, vk, character, modifiers);
  });
}

void KXDevices::TrelmoDeviceConnectedInside(const std::shared_ptr<TrelmoDevice>& device) {
  fanOut(kxsel::TrelmoDeviceConnected, [&](KXDeviceDelegate& d) { d.TrelmoDeviceConnected(device); });
}

void KXDevices::TrelmoDeviceDisconnectedInside(const std::shared_ptr<TrelmoDevice>& device) {
  fanOut(kxsel::TrelmoDeviceDisconnected, [&](KXDeviceDelegate& d) { d.TrelmoDeviceDisconnected(device); });
}

void KXDevices::kxdev_debugInside(const std::string& text, int source) {
  fanOut(kxsel::sdkDebug, [&](KXDeviceDelegate& d) { d.sdkDebug(text, source); });
}

void KXDevices::bluetoothDevicePassKeySentInside(const std::string& address, const std::string& passKey) {
  fanOut(kxsel::bluetoothDevicePassKeySent,
         [&](KXDeviceDelegate& d) { d.bluetoothDevicePassKeySent(address, passKey); });
}

void KXDevices::kxdev_uhfCardInside(uint16_t pc, const Bytes& epc) {
  fanOut(kxsel::uhfTagDetected, [&](KXDeviceDelegate& d) { d.uhfTagDetected(pc, epc); });
}

void KXDevices::rfImplCardDetectedInside(int cardIndex, const std::shared_ptr<KXRFCardInfo>& info) {
  KXUNISDKGlobals::LOG("RF card detected at index %d", cardIndex);
  fanOut(kxsel::rfCardDetected, [&](KXDeviceDelegate& d) { d.rfCardDetected(cardIndex, info); });
}

void KXDevices::rfImplCardRemovedInside(int cardIndex) {
  KXUNISDKGlobals::LOG("RF card removed from index %d", cardIndex);
  fanOut(kxsel::rfCardRemoved, [&](KXDeviceDelegate& d) { d.rfCardRemoved(cardIndex); });
}

void KXDevices::smartCardInsertedInside(int slot) {
  // Set before the delegates are told, so a removal that arrives while they are still being called
  // is not dropped. It is one flag for all slots, and no handler here clears it.
  scinsert_ = true;
  fanOut(kxsel::smartCardInserted, [slot](KXDeviceDelegate& d) { d.smartCardInserted(slot); });
}

void KXDevices::smartCardRemovedInside(int slot) {
  // Removals are passed on once an insertion has been seen.
  if (!scinsert_.load()) return;
  fanOut(kxsel::smartCardRemoved, [slot](KXDeviceDelegate& d) { d.smartCardRemoved(slot); });
}

void KXDevices::PINEntryCompleteInside(int status) {
  // Status 0 means success and reaches the delegates as an empty optional; any other value is
  // converted by ppadError first.
  const std::optional<Error> error = status == 0 ? std::nullopt : std::optional<Error>(ppadError(status));
  fanOut(kxsel::PINEntryCompleteWithError, [&](KXDeviceDelegate& d) { d.PINEntryCompleteWithError(error); });
}

void KXDevices::paperStatusInside(bool present) {
  fanOut(kxsel::paperStatus, [present](KXDeviceDelegate& d) { d.paperStatus(present); });
}

void KXDevices::kxdev_barcodeDataInside(const Bytes& barcode) {
  // The type mode, scan mode and UPC setting are read when the barcode arrives, so a change
  // applies from the next barcode on. Each is loaded separately, not as one consistent set.
  KXUNISDKGlobals::notifyBarcode(barcodeSnapshot(), barcode, barcodeTypeMode_.load(), barcodeScanMode_.load(),
                                 computeSupportedFeature(kFeatureBarcodeEngine), stripUPCZero_.load());
}

}  // namespace kestra
