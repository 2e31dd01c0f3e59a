// System and settings commands of the sleeve: power, clock, identification, sound,
// charging, sync button, LEDs, vibration, speaker, automatic power-off and raw pass-through
// commands; and the magnetic-stripe reader's modes.

#include <cmath>
#include <cstdint>
#include <ctime>

#include "sdk/foundation/KXErrors.h"
#include "sdk/sleeve/Pellan.h"
#include "sdk/sleeve/PellanImpl.h"
#include "sdk/sleeve/PellanModels.h"

namespace kestra {

namespace {

// Command numbers on channel 0. The system command takes one of the sub-commands below as its
// first payload byte.
constexpr uint8_t kCmdSystem = 1;
constexpr uint8_t kCmdSound = 15;
constexpr uint8_t kSystemCmdCharging = 16;
constexpr uint8_t kCmdSyncButton = 17;
constexpr uint8_t kCmdLeds = 52;
constexpr uint8_t kCmdVibration = 53;
constexpr uint8_t kSystemCmdSettings = 58;
constexpr uint8_t kCmdVoltage = 59;
constexpr uint8_t kCmdEngineReady = 63;
constexpr uint8_t kCmdTransArmor = 65;
constexpr uint8_t kCmdHandle = 80;

constexpr uint8_t kSysPowerOff = 0x01;
constexpr uint8_t kSysSaveSettings = 0x02;
constexpr uint8_t kSysSetDate = 0x03;
constexpr uint8_t kSysGetDate = 0x04;
constexpr uint8_t kSysIdent = 0x05;
constexpr uint8_t kSysMute = 0x0D;
constexpr uint8_t kSysPassThrough = 0x10;

// Setting numbers for the settings command, whose payload starts with 00 to write or 01 to read,
// followed by one of these and, when writing, the value.
constexpr uint8_t kSettingUsbCurrent = 0x02;
constexpr uint8_t kSettingOffWhenDisconnected = 0x03;
constexpr uint8_t kSettingOffWhenIdle = 0x04;
constexpr uint8_t kSettingCharging = 0x05;
constexpr uint8_t kSettingSpeaker = 0x06;
constexpr uint8_t kSettingSpeakerAuto = 0x09;
constexpr uint8_t kSettingSpeakerButton = 0x0A;

// Reported, in seconds, when the sleeve does not give a value of its own.
constexpr double kDefaultOffWhenDisconnected = 30.0;

// Magnetic reader, channel 1.
constexpr uint8_t kMsEnable = 0;
constexpr uint8_t kMsDisable = 1;
constexpr uint8_t kMsCardDataMode = 4;
// From this firmware on, the reader's card data mode 0 travels as 2; the two mode methods
// translate it in both directions.
constexpr int kMsModeTranslationFirmware = 2043;

// Succeeds when the sleeve answers the write. The contents of the answer are not compared with the
// value sent.
bool setFlag(Pellan::Impl& d, uint8_t id, bool on, Error* error) {
  return d.command(0, kSystemCmdSettings, {0x00, id, uint8_t(on ? 1 : 0)}, error).has_value();
}

// Any value other than 0 counts as on. `on` may be null, and it is left untouched on failure.
bool getFlag(Pellan::Impl& d, uint8_t id, bool* on, Error* error) {
  uint8_t b;
  if (!pellanFirstByte(d.command(0, kSystemCmdSettings, {0x01, id}, error), &b, error)) return false;
  if (on) *on = b != 0;
  return true;
}

// Chooses between two ways of handling charging: models whose name starts with a listed prefix use
// the settings command, the rest the separate charging command.
bool chargingBySettings(const std::string& name) {
  for (auto prefix : pellan::kSettingsChargingModels)
    if (pellan::nameHasPrefix(name, prefix)) return true;
  return false;
}

// The whole part of `v`, saturated to the 64-bit range (NaN gives 0): a caller's time that
// is out of range never becomes an undefined conversion.
int64_t wholePart(double v) {
  // NaN has to be caught first: it is neither above nor below the limits, so it would pass both
  // comparisons and reach the cast.
  if (std::isnan(v)) return 0;
  // The limit lies a little under 2^63 (about 9.22e18), so whatever gets past the two comparisons
  // fits in the result.
  if (v >= 9.2e18) return INT64_MAX;
  if (v <= -9.2e18) return INT64_MIN;
  return int64_t(v);
}

// Drops the fraction and writes four bytes, high byte first: 30.9 becomes 00 00 00 1E. A negative
// time is sent in two's complement, so -1 is FF FF FF FF, which the getters read back as -1.
Bytes seconds4(double s) {
  Bytes b;
  foundation::appendBE32(b, uint32_t(wholePart(s)));
  return b;
}

}  // namespace

bool Pellan::sysPowerOff(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // True means that the sleeve answered the command. The other methods here that end in
  // `has_value()` follow the same rule.
  return d_->command(0, kCmdSystem, {kSysPowerOff}, error).has_value();
}

bool Pellan::sysSaveSettingsToFlash(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdSystem, {kSysSaveSettings}, error).has_value();
}

bool Pellan::rtcSetDate(std::optional<std::chrono::system_clock::time_point> date, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // The date given is the one the sleeve gets: a caller that names a date means that date.
  // Only a call without one (the connection set-up's) sets the phone's present time.
  const auto when = date ? *date : foundation::Clock::current().wallNow();
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  // The clock is set in UTC, whatever the phone's time zone; `rtcGetDate` reads it back on the
  // same footing.
  std::tm utc{};
  gmtime_r(&t, &utc);
  // The year is sent as its distance from 2000 and the month counts from 1, while `tm` counts from
  // 1900 and from 0. March 2025 is 125 and 2 in `tm`, and 25 and 3 on the wire.
  const Bytes payload = {kSysSetDate,
                         uint8_t(utc.tm_year + 1900 - 2000),
                         uint8_t(utc.tm_mon + 1),
                         uint8_t(utc.tm_mday),
                         uint8_t(utc.tm_hour),
                         uint8_t(utc.tm_min),
                         uint8_t(utc.tm_sec)};
  return d_->command(0, kCmdSystem, payload, error).has_value();
}

std::optional<std::chrono::system_clock::time_point> Pellan::rtcGetDate(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto answer = d_->command(0, kCmdSystem, {kSysGetDate}, error);
  if (!answer) return std::nullopt;
  // All six fields, from year to seconds, are needed; a shorter answer is reported as an error and
  // not as a partly filled date.
  if (answer->size() < 6) {
    pellanFail(error, kErrorTimeout, "Invalid data length received");
    return std::nullopt;
  }
  const Bytes& a = *answer;
  std::tm utc{};
  // Undoes the conversion in `rtcSetDate`: 25 becomes 125, which is 2025 for `tm`.
  utc.tm_year = a[0] + 2000 - 1900;
  utc.tm_mon = a[1] - 1;
  utc.tm_mday = a[2];
  utc.tm_hour = a[3];
  utc.tm_min = a[4];
  utc.tm_sec = a[5];
  // `timegm` reads the fields as UTC, where `mktime` would shift them by the phone's time zone.
  // The result has whole seconds only.
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

// Splits the answer at each '|'. Empty parts are kept, so "A||B" gives three items and an empty
// answer gives one empty item; positions in the list therefore stay fixed.
std::optional<std::vector<std::string>> Pellan::sysGetIdent(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto answer = d_->command(0, kCmdSystem, {kSysIdent}, error);
  if (!answer) return std::nullopt;
  std::vector<std::string> items;
  std::string cur;
  for (uint8_t c : *answer) {
    if (c == '|') {
      items.push_back(std::move(cur));
      // A string that has been moved from may hold anything, so it is emptied before the next item
      // is collected.
      cur.clear();
    } else {
      cur.push_back(char(c));
    }
  }
  // No separator follows the last item, so the loop does not store it.
  items.push_back(std::move(cur));
  return items;
}

bool Pellan::sysMute(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdSystem, {kSysMute}, error).has_value();
}

bool Pellan::sysEnterPassThrough(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdSystem, {kSysPassThrough}, error).has_value();
}

// `length` is in bytes of `beepData`, counted as four to a value, so 200 bytes are at most 50
// values. Each is sent as two bytes, high byte first.
bool Pellan::playSound(int volume, const int* beepData, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (volume < 0 || volume > 100)
    return pellanFail(error, kErrorInvalidParameter, "Volume can be between 0 and 100");
  if (length < 0 || length > 200 || length % 4 != 0)
    return pellanFail(error, kErrorInvalidParameter, "Length must be no more than 200 bytes");
  // The sleeve's scale is half the caller's: 100 is sent as 50, and both 0 and 1 as 0.
  Bytes payload = {uint8_t((volume / 2) & 0x7F)};
  // With no `beepData` the loop does not run, and only the volume byte is sent, whatever `length`
  // says.
  for (int i = 0; beepData && i < length / 4; ++i)
    foundation::appendBE16(payload, uint16_t(beepData[i]));
  return d_->command(0, kCmdSound, payload, error).has_value();
}

bool Pellan::getCharging(bool* charging, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (chargingBySettings(d_->name())) return getFlag(*d_, kSettingCharging, charging, error);
  uint8_t b;
  if (!pellanFirstByte(d_->command(0, kSystemCmdCharging, {0x01}, error), &b, error)) return false;
  // On this road only the value 1 means charging, whereas the settings road takes any value other
  // than 0.
  if (charging) *charging = b == 1;
  return true;
}

bool Pellan::setCharging(bool enabled, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  if (chargingBySettings(d_->name())) return setFlag(*d_, kSettingCharging, enabled, error);
  const uint8_t value = enabled ? 1 : 0;
  uint8_t echo;
  if (!pellanFirstByte(d_->command(0, kSystemCmdCharging, {0x00, value}, error), &echo, error))
    return false;
  // The separate charging command answers with the state it is now in, so a refusal shows as a
  // different value. The settings road has no such check.
  if (echo != value) return pellanFail(error, kErrorCommandFailed, "Failed changing charging");
  return true;
}

bool Pellan::getSyncButtonMode(int* mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t b;
  if (!pellanFirstByte(d_->command(0, kCmdSyncButton, {0x01}, error), &b, error)) return false;
  if (mode) *mode = b;
  return true;
}

bool Pellan::setSyncButtonMode(int mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Checked before anything is sent, so a bad mode costs no command and cannot be cut down to a
  // valid byte.
  if (mode != 0 && mode != 1)
    return pellanFail(error, kErrorInvalidParameter, "Mode can be BUTTON_DISABLED or BUTTON_ENABLED");
  uint8_t echo;
  if (!pellanFirstByte(d_->command(0, kCmdSyncButton, {0x00, uint8_t(mode)}, error), &echo,
                       error))
    return false;
  // The sleeve echoes the mode it took. Any other value is a failure, and both numbers go into the
  // message.
  if (echo != mode)
    return pellanFail(error, kErrorInvalidParameter, pellanFormat("Mode sent: %d, received: %d", mode, echo));
  return true;
}

// Pass-through sync is the sync button's mode seen as a yes or no. There is no separate setting,
// so a change through either pair of methods shows in the other.
bool Pellan::getPassThroughSync(bool* enabled, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  int mode = 0;
  if (!getSyncButtonMode(&mode, error)) return false;
  if (enabled) *enabled = mode != 0;
  return true;
}

bool Pellan::setPassThroughSync(bool enabled, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return setSyncButtonMode(enabled ? 1 : 0, error);
}

bool Pellan::uiControlLEDsWithBitMask(uint32_t mask, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes payload;
  // Sent high byte first: the mask 0x00000102 goes out as 00 00 01 02.
  foundation::appendBE32(payload, mask);
  return d_->command(0, kCmdLeds, payload, error).has_value();
}

bool Pellan::uiEnableVibrationForTime(float seconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes payload;
  // The sleeve takes milliseconds in two bytes: 1.5 seconds is 1500, sent as 05 DC. The field
  // holds at most 65535, about 65.5 seconds.
  foundation::appendBE16(payload, uint16_t(wholePart(double(seconds * 1000))));
  return d_->command(0, kCmdVibration, payload, error).has_value();
}

bool Pellan::setUSBChargeCurrent(int current, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  Bytes payload = {0x00, kSettingUsbCurrent};
  // Unlike the on/off settings, this value takes two bytes: 500 is sent as 01 F4.
  foundation::appendBE16(payload, uint16_t(current));
  return d_->command(0, kSystemCmdSettings, payload, error).has_value();
}

bool Pellan::getUSBChargeCurrent(int* current, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto a = d_->command(0, kSystemCmdSettings, {0x01, kSettingUsbCurrent}, error);
  if (!a) return false;
  if (a->size() < 2) return pellanFail(error, kErrorTimeout, "Invalid data length received");
  if (current) *current = foundation::readBE16(a->data());
  return true;
}

// The speaker, its automatic control and its button differ only in the setting number; each pair
// shares `setFlag` and `getFlag` and their rules on null and failure.
bool Pellan::uiEnableSpeaker(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return setFlag(*d_, kSettingSpeaker, on, error);
}
bool Pellan::uiIsSpeakerEnabled(bool* on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return getFlag(*d_, kSettingSpeaker, on, error);
}
bool Pellan::uiEnableSpeakerAutoControl(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PN:Enable speaker mode: %d", on ? 1 : 0);
  return setFlag(*d_, kSettingSpeakerAuto, on, error);
}
bool Pellan::uiIsSpeakerAutoControlEnabled(bool* on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return getFlag(*d_, kSettingSpeakerAuto, on, error);
}
bool Pellan::uiEnableSpeakerButton(bool on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  KXUNISDKGlobals::LOG("PN:Enable speaker button: %d", on ? 1 : 0);
  return setFlag(*d_, kSettingSpeakerButton, on, error);
}
bool Pellan::uiIsSpeakerButtonEnabled(bool* on, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return getFlag(*d_, kSettingSpeakerButton, on, error);
}

bool Pellan::setAutoOffWhenIdle(double idleSeconds, double disconnectedSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // `getTimeRemainingToPowerOff` counts down from this copy, so it does not have to ask the
  // sleeve.
  d_->idleTimeout = idleSeconds;
  Bytes idle = {0x00, kSettingOffWhenIdle};
  const Bytes is = seconds4(idleSeconds);
  idle.insert(idle.end(), is.begin(), is.end());
  if (!d_->command(0, kSystemCmdSettings, idle, error)) return false;
  Bytes disc = {0x00, kSettingOffWhenDisconnected};
  const Bytes ds = seconds4(disconnectedSeconds);
  disc.insert(disc.end(), ds.begin(), ds.end());
  // The second setting is sent only after the first was accepted, and its own failure is ignored:
  // true speaks for the idle time alone.
  d_->command(0, kSystemCmdSettings, disc, nullptr);
  return true;
}

bool Pellan::getAutoOffWhenIdle(double* idleSeconds, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  const auto a = d_->command(0, kSystemCmdSettings, {0x01, kSettingOffWhenIdle}, error);
  if (!a) return false;
  if (a->size() < 4) return pellanFail(error, kErrorTimeout, "Invalid data length received");
  // Read as signed, so that FF FF FF FF comes back as -1, the form in which `seconds4` sends it.
  if (idleSeconds) *idleSeconds = int32_t(foundation::readBE32(a->data()));
  return true;
}

bool Pellan::getAutoOffWhenIdle(double* idleSeconds, double* disconnectedSeconds,
                                Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Both results get their defaults before the sleeve is asked, so after a failure they hold 0 and
  // 30, not whatever the caller had there.
  if (idleSeconds) *idleSeconds = 0;
  if (disconnectedSeconds) *disconnectedSeconds = kDefaultOffWhenDisconnected;
  if (!getAutoOffWhenIdle(idleSeconds, error)) return false;
  const auto a = d_->command(0, kSystemCmdSettings, {0x01, kSettingOffWhenDisconnected}, error);
  if (!a) return false;
  // A short answer to the second question is not an error: the default of 30 seconds stands and
  // the call succeeds.
  if (a->size() >= 4 && disconnectedSeconds)
    *disconnectedSeconds = int32_t(foundation::readBE32(a->data()));
  return true;
}

// Works out the time on the phone and sends nothing, because a command would itself move the time
// of the last command. With a timeout of 300 and the last command 40 seconds ago the result is
// 260; it turns negative once the timeout has passed.
bool Pellan::getTimeRemainingToPowerOff(double* seconds, Error* error) {
  const auto last = d_->transport.lastCommandTime();
  // Without a last command there is nothing to count from, and a transport with two channels is
  // reported as unsupported as well.
  if (d_->transport.nChannels() == 2 || !last)
    return pellanFail(error, kErrorUnsupported, kTextUnsupported);
  const double since =
      std::chrono::duration<double>(foundation::Clock::current().now() - *last).count();
  if (seconds) *seconds = d_->idleTimeout - since;
  return true;
}

std::optional<Bytes> Pellan::voltageCommand(const uint8_t* data, int length, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // A negative length is sent as 0; converted directly to an unsigned 64-bit number it would
  // become enormous.
  return sendCommand(0, kCmdVoltage, data, uint64_t(std::max(length, 0)), error);
}

bool Pellan::barcodeEngineCheckReady(bool* ready, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Only the engine type 2 has to be asked. Any other is reported ready without a command.
  if (d_->feature(1) != 2) {
    if (ready) *ready = true;
    return true;
  }
  Error e;
  // Busy counts as ready. The error is kept in a local variable so that its code can be read even
  // when the caller passed null, and so that a busy answer leaves the caller's error alone.
  if (d_->command(0, kCmdEngineReady, {}, &e) || e.code == kErrorBusy) {
    if (ready) *ready = true;
    return true;
  }
  return foundation::fail(error, e);
}

std::optional<Bytes> Pellan::taCommand(const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Bit 32 of the feature value must be set. Without it nothing is sent, and the caller gets an
  // unsupported error.
  if (!(d_->feature(0) & 32)) {
    pellanFail(error, kErrorUnsupported, "TransArmor not supported on this device");
    return std::nullopt;
  }
  return d_->command(0, kCmdTransArmor, data, nullptr);
}

std::optional<Bytes> Pellan::handleCommand(const Bytes& data, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(0, kCmdHandle, data, error);
}

// ---- Magnetic-stripe reader ------------------------------------------------------------------

bool Pellan::msEnable(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Reader commands go to channel 1, where the numbers have their own meaning: 0 and 1 here switch
  // the reader on and off.
  return d_->command(1, kMsEnable, {}, error).has_value();
}

bool Pellan::msDisable(Error* error) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(1, kMsDisable, {}, error).has_value();
}

bool Pellan::msGetCardDataMode(int* mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  uint8_t b;
  if (!pellanFirstByte(d_->command(1, kMsCardDataMode, {0x01}, error), &b, error)) return false;
  int m = b;
  // Turns the 2 of newer firmware back into the caller's 0, so callers see the same numbers on
  // every firmware.
  if (d_->fwVer >= kMsModeTranslationFirmware && m == 2) m = 0;
  if (mode) *mode = m;
  return true;
}

bool Pellan::msSetCardDataMode(int mode, Error* error) {
  const auto held = foundation::CallerHold::of(this);
  // Mode 0 is sent as 2 from firmware 2043 on; other modes, and all modes on older firmware, go
  // out as given.
  const int sent = (d_->fwVer >= kMsModeTranslationFirmware && mode == 0) ? 2 : mode;
  uint8_t echo;
  if (!pellanFirstByte(d_->command(1, kMsCardDataMode, {0x00, uint8_t(sent)}, error), &echo,
                       error))
    return false;
  // The echo is compared with the translated number. Comparing it with `mode` would reject a good
  // answer, 2 against 0, on newer firmware.
  if (echo != sent)
    return pellanFail(error, kErrorInvalidParameter, pellanFormat("Mode sent: %d, received: %d", sent, echo));
  return true;
}

}  // namespace kestra
