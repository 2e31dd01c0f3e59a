// The pinpad's barcode engine (group 0x38, and the baud-rate command of group 0x36).
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {
// Runs barcode scans on the pinpad: start, ask whether data is ready, fetch it, stop, along with
// the engine's setup and raw reads and writes. A method typically builds one request, a
// sub-command byte followed by its arguments, and hands back the pinpad's status, where 0 is
// success. Two pieces of state outlast a call: the event mask, which barStart widens and barStop
// puts back, and the cached scan mode, which the scan-mode methods share.
constexpr uint32_t kBarcodeEvents = 0x20;
constexpr int kModeMultiScan = 1;
}  // namespace

int PPad::barStart() {
  const auto held = foundation::CallerHold::of(this);
  // Barcode events for this scan without changing the mask the application chose.
  const uint32_t events = d_->events;
  if (!(events & kBarcodeEvents)) {
    sysEnableEvents(events | kBarcodeEvents);
    // The stored mask must stay without the barcode bit, because barStop reads it to learn whether
    // the events were on just for the scan. With a stored mask of 0x03 the pinpad is given 0x23
    // here, the field stays 0x03, and barStop sends 0x03 again.
    d_->events = d_->events & ~kBarcodeEvents;
  }
  return d_->command(ppad::kGroupBarcode, {0x01}, nullptr, true);
}

int PPad::barIsDataReady() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupBarcode, {0x02});
}

int PPad::barGetBarcodeData(Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupBarcode, {0x03}, &reply);
  // The caller's buffer is replaced on success and left as it was on failure; a null pointer
  // discards the code that was read.
  if (r == 0 && data) *data = std::move(reply);
  return r;
}

int PPad::barStop() {
  const auto held = foundation::CallerHold::of(this);
  // An application that enabled barcode events itself has the bit in the stored mask, so its
  // events stay on after the scan.
  if (!(d_->events & kBarcodeEvents)) sysEnableEvents(d_->events);
  return d_->command(ppad::kGroupBarcode, {0x04}, nullptr, true);
}

int PPad::_barGetScanMode() {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupBarcode, {0x05}, &reply);
  if (r != 0) return r;
  if (reply.empty()) return ppad::kFailed;
  // Modes count from 1 on the wire and from 0 here, so a reply byte of 1 is stored as mode 0;
  // barSetScanMode adds the 1 back.
  d_->barcodeScanMode = int(reply[0]) - 1;
  return 0;
}

int PPad::barGetScanMode() {
  const auto held = foundation::CallerHold::of(this);
  // The status is dropped on purpose of the return type: after a failed query the caller gets the
  // mode last cached, not an error code.
  _barGetScanMode();
  return d_->barcodeScanMode;
}

int PPad::barcodeScanMode() const { return d_->barcodeScanMode; }

int PPad::barSetScanMode(int mode) {
  const auto held = foundation::CallerHold::of(this);
  // The pinpad filters repeated codes itself in multi-scan mode.
  if (mode == kModeMultiScan) mode = MODE_MULTI_SCAN_NO_DUPLICATES;
  const int r = d_->command(ppad::kGroupBarcode, {0x05, uint8_t(mode + 1)});
  // Caches the mode really sent, so after a request for kModeMultiScan barcodeScanMode() gives
  // MODE_MULTI_SCAN_NO_DUPLICATES. A refused change leaves the cache alone.
  if (r == 0) d_->barcodeScanMode = mode;
  return r;
}

int PPad::barOpticonSetInitString(std::string_view text) {
  const auto held = foundation::CallerHold::of(this);
  const Bytes bytes = getTextBytes(text);  // its terminating zero does not go out
  // Empty text still yields the one zero byte, so the length becomes 0 and the bare sub-command
  // goes out.
  const Bytes data = withArgs({0x06}, bytes.data(), bytes.size() - 1);
  return d_->command(ppad::kGroupBarcode, data, nullptr, true);
}

int PPad::barSetInitData(const Bytes& init) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupBarcode, withArgs({0x06}, init), nullptr, true);
}

int PPad::_barcodeEngineSetInitData(const Bytes& init) {
  const auto held = foundation::CallerHold::of(this);
  return barSetInitData(init);
}

// `length` counts bytes, not numbers. When the beep is disabled or there is no beep data, the
// request is the sub-command alone; the volume limit is checked even then.
int PPad::barSetScanBeep(bool enabled, int volume, const int* beepData, int length) {
  const auto held = foundation::CallerHold::of(this);
  if (volume > 100) return ppad::kInvalidParameter;
  Bytes data = {0x07};
  if (enabled && beepData) {
    const int n = length / 4;  // an unpaired last number is ignored
    // Each pair takes five bytes: two little-endian 16-bit numbers and the halved volume. A length
    // of 20 gives n = 5, so pairs (0,1) and (2,3) are sent and number 4 is dropped; volume 100
    // goes out as 50.
    for (int i = 0; i + 1 < n; i += 2) {
      foundation::appendLE16(data, uint16_t(beepData[i]));
      foundation::appendLE16(data, uint16_t(beepData[i + 1]));
      data.push_back(uint8_t((volume / 2) & 0x7F));
    }
  }
  return d_->command(ppad::kGroupBarcode, data, nullptr, true);
}

int PPad::barReset() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupBarcode, {0x08}, nullptr, true);
}

int PPad::_barcodeEngineDownloadModeEnable(bool on) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupBarcode, {0x09, uint8_t(on ? 1 : 0)});
}

int PPad::_barcodeEngineRead(Bytes* data) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupBarcode, {0x0A}, &reply);
  if (r == 0 && data) *data = std::move(reply);
  return r;
}

int PPad::_barcodeEngineWrite(const uint8_t* bytes, int length, Bytes* out) {
  const auto held = foundation::CallerHold::of(this);
  // A null pointer is accepted only together with length 0, which sends the sub-command with no
  // payload.
  if (length < 0 || (!bytes && length > 0)) return ppad::kInvalidParameter;
  Bytes reply;
  const int r = d_->command(ppad::kGroupBarcode, withArgs({0x0B}, bytes, size_t(length)), &reply);
  if (r == 0 && out) *out = std::move(reply);
  return r;
}

int PPad::_barcodeEngineChangeBaudRate(int baud) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PPad: Cange baud to: %d", baud);
  Bytes data = {0x19, 0x03};
  // The rate goes out as four bytes, lowest first: 115200 is 0x0001C200, sent as 00 C2 01 00 and
  // followed by the closing zero.
  foundation::appendLE32(data, uint32_t(baud));
  data.push_back(0x00);
  return d_->command(ppad::kGroupSystem, data);
}

int PPad::_barcodeEngineGetInitData() { return ppad::kNotSupported; }

int PPad::_barcodeEngineSpecialWrite(const uint8_t*, int, Bytes*) { return ppad::kNotSupported; }

}  // namespace kestra
