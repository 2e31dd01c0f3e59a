// Barcode scanning, scan settings, kiosk mode and battery commands of the sleeve.

#include <nlohmann/json.hpp>
#include <thread>

#include "sdk/foundation/KXBatteryInfo.h"
#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"

namespace kestra {

namespace {

// Turns scanner, setting and battery calls into sleeve commands and decodes the short replies.
// Where one command both reads and writes, its first payload byte is 01 to read and 00 to write;
// the settings command adds a second byte that picks the item. Range checks come before anything
// is sent, and values from the sleeve reach the output pointers only after a usable reply. The
// scan mode is cached on the host, and the barcode type mode used for naming is kept there too.
// Starting and stopping a scan share a lock.
constexpr uint8_t kCmdStartScan = 3;
constexpr uint8_t kCmdStopScan = 4;
constexpr uint8_t kCmdScanTimeout = 8;
constexpr uint8_t kCmdScanMode = 9;
constexpr uint8_t kCmdScanButtonMode = 10;
constexpr uint8_t kCmdScanBeep = 11;
constexpr uint8_t kCmdBatteryVoltage = 13;
constexpr uint8_t kCmdCharging = 16;
constexpr uint8_t kCmdBarcodeTypeMode = 21;
constexpr uint8_t kCmdSettings = 58;
constexpr uint8_t kCmdBatteryInfo = 64;

constexpr uint8_t kSettingBatteryMaxCapacity = 0x07;
constexpr uint8_t kSettingKiosk = 0x08;
constexpr uint8_t kSettingChargeCurrentMode = 0x0E;
constexpr uint8_t kSettingUVLights = 0x0F;
constexpr uint8_t kSettingBeepOnReady = 0x10;

constexpr std::chrono::milliseconds kStopScanPause{10};

}  // namespace

// Serves callers that need just one byte of a reply. Without a reply the error stays as the
// command left it; an empty reply sets the time-out error. On failure *out is not written, so
// callers may read their uninitialised byte only after true.
bool pellanFirstByte(const std::optional<Bytes>& answer, uint8_t* out, Error* error) {
  if (!answer) return false;
  if (answer->empty()) return pellanFail(error, kErrorTimeout, "Invalid data length received");
  *out = (*answer)[0];
  return true;
}

namespace {

// Writes one on/off setting as 00, its number, then 0 or 1: switching the UV lights on sends 00 0F
// 01.
bool setSetting(Pellan::Impl& d, uint8_t id, bool on, Error* error) {
  return d.command(0, kCmdSettings, {0x00, id, uint8_t(on ? 1 : 0)}, error).has_value();
}

bool getSettingFlag(Pellan::Impl& d, uint8_t id, bool* on, Error* error) {
  uint8_t b;
  if (!pellanFirstByte(d.command(0, kCmdSettings, {0x01, id}, error), &b, error)) return false;
  // Any non-zero byte counts as on. With a null pointer the call only tells whether the setting
  // could be read.
  if (on) *on = b != 0;
  return true;
}

}  // namespace

bool Pellan::barcodeStartScan(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  std::lock_guard<std::mutex> lock(d_->btLock);
  // Done before the command goes out, so the first barcode of the new scan meets a filter that is
  // already reset.
  KXUNISDKGlobals::filterBarcodeReset();
  return d_->command(0, kCmdStartScan, {}, error).has_value();
}

bool Pellan::barcodeStopScan(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The lock is still held during the pause below, so a barcodeStartScan on another thread waits
  // until the pause is over.
  std::lock_guard<std::mutex> lock(d_->btLock);
  if (!d_->command(0, kCmdStopScan, {}, error)) return false;
  // A short settling pause for the engine (not a time-out, so it is real time).
  std::this_thread::sleep_for(kStopScanPause);
  return true;
}

bool Pellan::barcodeGetScanTimeout(int* timeout, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t b;
  if (!pellanFirstByte(d_->command(0, kCmdScanTimeout, {0x01}, error), &b, error)) return false;
  if (timeout) *timeout = b;
  return true;
}

bool Pellan::barcodeSetScanTimeout(int timeout, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (timeout < 0 || timeout > 60)
    return pellanFail(error, kErrorInvalidParameter, "Timeout must be between 0 and 255");
  return d_->command(0, kCmdScanTimeout, {0x00, uint8_t(timeout)}, error).has_value();
}

bool Pellan::barcodeGetScanButtonMode(int* mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t b;
  if (!pellanFirstByte(d_->command(0, kCmdScanButtonMode, {0x01}, error), &b, error))
    return false;
  if (mode) *mode = b;
  return true;
}

bool Pellan::barcodeSetScanButtonMode(int mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (mode != BUTTON_DISABLED && mode != BUTTON_ENABLED)
    return pellanFail(error, kErrorInvalidParameter, "Mode can be BUTTON_DISABLED or BUTTON_ENABLED");
  return d_->command(0, kCmdScanButtonMode, {0x00, uint8_t(mode)}, error).has_value();
}

bool Pellan::barcodeGetScanMode(int* mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  int cached = d_->barScanMode;
  // -1 marks a mode that is not known yet. One successful read fills the cache and later calls are
  // answered from it; a failed read leaves -1, so the next call asks again.
  if (cached == -1) {
    uint8_t b;
    if (!pellanFirstByte(d_->command(0, kCmdScanMode, {0x01}, error), &b, error)) return false;
    cached = b;
    d_->barScanMode = cached;
  }
  if (mode) *mode = cached;
  return true;
}

bool Pellan::barcodeSetScanMode(int mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (mode < 0 || mode >= 5)
    return pellanFail(error, kErrorInvalidParameter,
                      "Mode can be MODE_SINGLE_SCAN, MODE_MULTI_SCAN, MODE_MOTION_DETECT, "
                      "MODE_SINGLE_SCAN_RELEASE, MODE_MULTI_SCAN_NO_DUPLICATES");
  int sent = mode;
  // With firmware above 5000 and feature 1 equal to 1, the no-duplicates mode goes out as plain
  // multi-scan. The cache keeps what was sent, so barcodeGetScanMode then reports MODE_MULTI_SCAN,
  // not the mode that was asked for.
  if (mode == MODE_MULTI_SCAN_NO_DUPLICATES && d_->fwVer > 5000 && d_->feature(1) == 1)
    sent = MODE_MULTI_SCAN;
  if (!d_->command(0, kCmdScanMode, {0x00, uint8_t(sent)}, error)) return false;
  // Updated only once the sleeve has accepted the command, so a failed call leaves the last known
  // mode in place.
  d_->barScanMode = sent;
  return true;
}

namespace {

// Checks a beep or sound table: volume 0..100, at most 200 bytes in whole pairs of ints.
bool checkTones(int volume, int length, Error* error) {
  if (volume < 0 || volume > 100)
    return pellanFail(error, kErrorInvalidParameter, "Volume can be between 0 and 100");
  // The length counts bytes, not entries: the limit of 200 is 50 ints of four bytes.
  if (length < 0 || length > 200 || length % 4 != 0)
    return pellanFail(error, kErrorInvalidParameter, "Length must be no more than 200 bytes");
  return true;
}

void appendTones(Bytes& out, const int* tones, int length) {
  // Each int goes out as two bytes, high byte first: 2000 and 100 with a length of 8 become 07 D0
  // 00 64. A null table adds nothing, whatever the length.
  for (int i = 0; tones && i < length / 4; ++i) foundation::appendBE16(out, uint16_t(tones[i]));
}

}  // namespace

bool Pellan::barcodeSetScanBeep(bool enabled, int volume, const int* beepData, int length,
                                Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Switching off returns before the tone check, so volume and table are ignored and may hold
  // anything.
  if (!enabled) {
    uint8_t b;
    if (!pellanFirstByte(d_->command(0, kCmdScanBeep, {0x00, 0x00}, error), &b, error))
      return false;
    // The sleeve has to answer with the 0 it was sent; another value is reported as invalid data.
    // Switching on has no such comparison.
    if (b != 0)
      return pellanFail(error, kErrorInvalidData, pellanFormat("Enabled sent: %d, received: %d", 0, b));
    return true;
  }
  if (!checkTones(volume, length, error)) return false;
  // Three leading bytes plus at most 50 tones of two bytes keep the payload within 103 bytes.
  Bytes payload = {0x00, 0x01, uint8_t(volume)};
  appendTones(payload, beepData, length);
  return d_->command(0, kCmdScanBeep, payload, error).has_value();
}

// Answered from the host's own field without a sleeve command, so it cannot fail.
bool Pellan::barcodeGetTypeMode(int* mode, Error*) {
  if (mode) *mode = d_->barcodeTypeMode;
  return true;
}

int Pellan::barcodeGetTypeMode() const { return d_->barcodeTypeMode; }

bool Pellan::barcodeSetTypeMode(int mode, Error* error) {
  if (mode < 0 || mode > 2)
    return pellanFail(error, kErrorInvalidParameter,
                      "Mode can be BARCODE_TYPE_DEFAULT, BARCODE_TYPE_EXTENDED or "
                      "BARCODE_TYPE_ISO15424");
  // Changes only the host's field, which barcodeType2Text uses from its next call on. Sending a
  // mode to the sleeve is left to _barcodeSetTypeMode.
  d_->barcodeTypeMode = mode;
  return true;
}

// Sends the mode without a range check and without touching the host's field. The reply must hold
// at least one byte, but its value is not compared with the mode.
bool Pellan::_barcodeSetTypeMode(int mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t b;
  return pellanFirstByte(d_->command(0, kCmdBarcodeTypeMode, {0x00, uint8_t(mode)}, error), &b,
                         error);
}

std::string Pellan::barcodeType2Text(int type) const {
  return KXUNISDKGlobals::barcodeType2Text(type, d_->barcodeTypeMode);
}

bool Pellan::barcodeSetUVLights(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return setSetting(*d_, kSettingUVLights, on, error);
}
bool Pellan::barcodeGetUVLights(bool* on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return getSettingFlag(*d_, kSettingUVLights, on, error);
}
bool Pellan::barcodeSetBeepOnReady(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return setSetting(*d_, kSettingBeepOnReady, on, error);
}
bool Pellan::barcodeGetBeepOnReady(bool* on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return getSettingFlag(*d_, kSettingBeepOnReady, on, error);
}

bool Pellan::setKioskMode(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The charging source is asked for only when switching on, and before the setting is written, so
  // a refusal leaves kiosk mode as it was.
  if (on) {
    uint8_t source;
    if (!pellanFirstByte(d_->command(0, kCmdCharging, {0x01}, error), &source, error))
      return false;
    if (source != 2)
      return pellanFail(error, kErrorCommandFailed,
                        "Kiosk mode can be only enabled when plugged to a cable!");
  }
  if (!setSetting(*d_, kSettingKiosk, on, error)) return false;
  // The setting has been accepted by now, so a failure to set the charge current is not reported.
  // The current is requested after switching off as well as on.
  setUSBChargeCurrent(2400, nullptr);
  return true;
}

bool Pellan::getKioskMode(bool* on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return getSettingFlag(*d_, kSettingKiosk, on, error);
}

bool Pellan::setBatteryMaxCapacity(int capacity, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes payload = {0x00, kSettingBatteryMaxCapacity};
  // The capacity is sent as 16 bits, high byte first: 3000 makes the whole payload 00 07 0B B8.
  foundation::appendBE16(payload, uint16_t(capacity));
  return d_->command(0, kCmdSettings, payload, error).has_value();
}

bool Pellan::setInternalBatteryChargeCurrentMode(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return setSetting(*d_, kSettingChargeCurrentMode, on, error);
}
bool Pellan::getInternalBatteryChargeCurrentMode(bool* on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return getSettingFlag(*d_, kSettingChargeCurrentMode, on, error);
}

bool Pellan::getBatteryCapacity(int* percent, float* volts, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t tenths;
  if (!pellanFirstByte(d_->command(0, kCmdBatteryVoltage, {}, error), &tenths, error))
    return false;
  // The reply is in tenths of a volt, so 2.0 to 5.0 V is accepted. Other values are refused before
  // either output is written.
  if (tenths < 20 || tenths > 50)
    return pellanFail(error, kErrorInvalidParameter, "Invalid battery voltage received");
  // The ladder the sleeve's firmware has always reported: 1, 25 and 75 per cent never come
  // out (the thresholds were compared against the voltage as a widened float).
  int p;
  // The branches run upwards and each relies on the ones before it. The steps are uneven: 36 (3.6
  // V) gives 10 per cent, 37 already gives 50, and 42 or more gives 100.
  if (tenths <= 33) p = 0;
  else if (tenths == 34) p = 5;
  else if (tenths <= 36) p = 10;
  else if (tenths <= 38) p = 50;
  else if (tenths == 39) p = 90;
  else if (tenths <= 41) p = 95;
  else p = 100;
  if (volts) *volts = float(tenths) / 10.0f;
  if (percent) *percent = p;
  return true;
}

// Prefers the detailed battery command and falls back to getBatteryCapacity. The fallback fills in
// only capacity and voltage; the other fields keep the values a new KXBatteryInfo has.
std::shared_ptr<KXBatteryInfo> Pellan::getBatteryInfo(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  auto info = std::make_shared<KXBatteryInfo>();
  // No error object is passed because a failure here is not final; if the fallback fails too, it
  // reports through error.
  const auto answer = d_->command(0, kCmdBatteryInfo, {}, nullptr);
  // Six bytes cover the fixed part up to the maximum capacity, so the direct reads below stay
  // inside the reply.
  if (!answer || answer->size() < 6) {
    int percent = 0;
    float volts = 0;
    if (!getBatteryCapacity(&percent, &volts, error)) return nullptr;
    info->capacity = percent;
    info->voltage = volts;
    return info;
  }
  const Bytes& a = *answer;
  // Byte 6 is missing from a six-byte reply; it then reads as 0 and the battery counts as not
  // charging.
  auto at = [&](size_t i) -> int { return i < a.size() ? a[i] : 0; };
  // The voltage comes in thousandths of a volt, high byte first: 0F A0 is 4000, or 4.0 V.
  info->voltage = float(foundation::readBE16(a.data()) / 1000.0);
  info->capacity = a[2];
  info->health = a[3];
  info->maximumCapacity = foundation::readBE16(a.data() + 4);
  info->charging = at(6) != 0;
  info->batteryChipType = 0;
  info->extendedInfo = nullptr;
  if (a.size() > 7) {
    info->batteryChipType = a[7];
    // Extended values are taken only as far as the answer reaches.
    auto s16 = [&](size_t i) -> std::optional<int> {
      if (i + 1 >= a.size()) return std::nullopt;
      // Unlike the fixed part, these values are low byte first and signed: F6 FF is -10.
      return int(int16_t(foundation::readLE16(a.data() + i)));
    };
    nlohmann::json ext = nlohmann::json::object();
    // For chip types other than 1 and 2 the type is recorded, but extendedInfo stays null.
    if (info->batteryChipType == 1) {
      static constexpr struct {
        const char* key;
        size_t at;
      } kFields[] = {{"Temperature", 8},          {"Voltage", 10},
                     {"NominalAvailableCapacity", 12}, {"FullAvailableCapacity", 14},
                     {"RemainingCapacity", 16},    {"FullChargeCapacity", 18},
                     {"AverageCurrent", 20},       {"StandbyCurrent", 22},
                     {"MaxLoadCurrent", 24},       {"AveragePower", 26}};
      // Keys beyond the end of the reply are left out, not set to 0: of these fields, a 12-byte
      // reply yields only Temperature and Voltage.
      for (const auto& f : kFields)
        if (auto v = s16(f.at)) ext[f.key] = *v;
      if (a.size() > 28) ext["StateOfCharge"] = int(int8_t(a[28]));
      if (auto v = s16(30)) ext["IntTemperature"] = *v;
      // Taken from byte 3 of the fixed part, so it is there even when the reply ends right after
      // the chip type.
      ext["StateOfHealth"] = info->health;
      info->extendedInfo = ext;
    } else if (info->batteryChipType == 2) {
      if (auto v = s16(8)) ext["CRRatePercent"] = *v;
      info->extendedInfo = ext;
    }
  }
  return info;
}

}  // namespace kestra
