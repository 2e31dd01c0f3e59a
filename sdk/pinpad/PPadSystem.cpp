// The pinpad's system commands (group 0x36): settings, clock, sound, LEDs, status line,
// flash, system and hardware information, power, events and firmware update.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/foundation/DateFormat.h"
#include "platform/foundation/Values.h"
#include "sdk/pinpad/PPad.h"
#include "sdk/pinpad/PPadImpl.h"

namespace kestra {

namespace {

// Settings share these two opcodes: the byte after the opcode picks the setting, and a write adds
// the value after that.
constexpr uint8_t kGetSetting = 0x15;
constexpr uint8_t kSetSetting = 0x16;
constexpr uint8_t kSettingBatteryWarning = 0x02;
constexpr uint8_t kSettingAutoOff = 0x03;
constexpr uint8_t kSettingUSBCurrent = 0x06;
constexpr uint8_t kSettingVolume = 0x07;
constexpr size_t kFirmwarePage = 256;
// Six fields separated by single spaces. sysGetDate builds text in this shape and sysSetDate
// splits on the spaces, so a change here must be made in both.
constexpr const char* kDatePattern = "yyyy MM dd HH mm ss";

}  // namespace

// ---- Settings ----------------------------------------------------------------------------

namespace {
// A setting read: reply byte 0 (or bytes 0-1), 9 when the reply has fewer.
int readSetting(PPad::Impl& d, uint8_t setting, size_t bytes, bool cached, int* value) {
  Bytes reply;
  const int r = d.command(ppad::kGroupSystem, {kGetSetting, setting}, &reply, cached);
  if (r != 0) return r;
  // This length check must come before the reply is indexed. A longer reply passes and its extra
  // bytes are ignored.
  if (reply.size() < bytes) return ppad::kFailed;
  // Two-byte values arrive low byte first, so 0x2C 0x01 reads as 300. A null value still runs the
  // command and reports its result.
  if (value) *value = bytes == 2 ? foundation::readLE16(reply.data()) : reply[0];
  return 0;
}
}  // namespace

int PPad::sysGetBatteryWarningLevelPercent(int* percent) {
  const auto held = foundation::CallerHold::of(this);
  return readSetting(*d_, kSettingBatteryWarning, 1, false, percent);
}

int PPad::sysSetBatteryWarningLevelPercent(int percent) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupSystem, {kSetSetting, kSettingBatteryWarning, uint8_t(percent)}, nullptr, true);
}

int PPad::sysGetAutoOffTimeSec(int* seconds) {
  const auto held = foundation::CallerHold::of(this);
  int minutes = 0;
  const int r = readSetting(*d_, kSettingAutoOff, 2, false, &minutes);
  // The pinpad keeps this setting in minutes, so a stored 10 is returned as 600 seconds.
  if (r == 0 && seconds) *seconds = minutes * 60;
  return r;
}

int PPad::sysSetAutoOffTimeSec(int seconds) {
  const auto held = foundation::CallerHold::of(this);
  // Anything under a minute would divide down to 0 minutes, so it is refused.
  if (seconds < 60) return ppad::kInvalidParameter;
  Bytes data = {kSetSetting, kSettingAutoOff};
  // Division drops the odd seconds: 150 is sent as 2 minutes and reads back as 120 seconds.
  foundation::appendLE16(data, uint16_t(seconds / 60));
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

int PPad::uiGetSettingsGlobalVolume(int* volume) {
  const auto held = foundation::CallerHold::of(this);
  return readSetting(*d_, kSettingVolume, 1, false, volume);
}

int PPad::uiSetSettingsGlobalVolume(int volume) {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupSystem, {kSetSetting, kSettingVolume, uint8_t(volume)}, nullptr, true);
}

int PPad::sysGetUSBChargingCurrent(int* value) {
  const auto held = foundation::CallerHold::of(this);
  // The one setting here that is read with the cached flag set.
  return readSetting(*d_, kSettingUSBCurrent, 1, true, value);
}

int PPad::sysSetUSBChargingCurrent(int value) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {kSetSetting, kSettingUSBCurrent};
  foundation::appendLE16(data, uint16_t(value));
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

// ---- Clock ---------------------------------------------------------------------------------

int PPad::sysGetDate(std::chrono::system_clock::time_point* date) {
  const auto held = foundation::CallerHold::of(this);
  Bytes r;
  const int result = d_->command(ppad::kGroupSystem, {0x01}, &r);
  if (result != 0) return result;
  if (r.size() < 6) return ppad::kFailed;
  char text[40];
  // The year byte counts from 2000, so bytes 24, 3, 9, 14, 5, 0 become "2024 03 09 14 05 00". Even
  // with every byte at 255 the text is 24 characters long, which fits the buffer.
  std::snprintf(text, sizeof text, "%04d %02d %02d %02d %02d %02d", 2000 + r[0], r[1], r[2], r[3], r[4], r[5]);
  // The bytes go through the date parser instead of being used directly, so that impossible values
  // can be turned down before date is written.
  const auto parsed = foundation::toWallTime(foundation::parseDate(text, kDatePattern));
  if (!parsed) return ppad::kFailed;  // not a date the pinpad could hold
  if (date) *date = *parsed;
  return 0;
}

int PPad::sysSetDate(std::chrono::system_clock::time_point date) {
  const auto held = foundation::CallerHold::of(this);
  const std::string text = foundation::formatDate(date, kDatePattern);
  Bytes data = {0x02};
  size_t start = 0;
  // Takes the formatted text apart one field at a time, in the order year, month, day, hour,
  // minute, second, and adds one byte for each after the opcode.
  for (int field = 0; field < 6; ++field) {
    const size_t end = text.find(' ', start);
    // For the last field end is npos, and substr cuts the oversized count down to the rest of the
    // text.
    const int v = foundation::intValue(std::string_view(text).substr(start, end - start));
    // Only the year is shifted, so 2024 is sent as 24, the reverse of what sysGetDate does.
    data.push_back(uint8_t(field == 0 ? v - 2000 : v));
    // Leaving here matters because npos + 1 wraps to 0 and would start again at the year.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // One opcode plus six fields makes seven bytes. Fewer means the text did not split as expected,
  // and nothing is sent.
  if (data.size() != 7) return ppad::kInvalidParameter;
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

// ---- Sound and lights ------------------------------------------------------------------------

int PPad::sysBeep(int frequency, int durationMs, int volume) {
  const auto held = foundation::CallerHold::of(this);
  if (volume < 0 || volume > 100) return ppad::kInvalidParameter;
  Bytes data = {0x03};
  foundation::appendLE16(data, uint16_t(frequency));
  foundation::appendLE16(data, uint16_t(durationMs));
  // The 0 to 100 scale is halved to 0 to 50, so 75 is sent as 37. The range check above keeps the
  // result well inside the seven-bit mask.
  data.push_back(uint8_t((volume / 2) & 0x7F));
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

int PPad::sysPlaySound(const int* data, int length, int volume) {
  const auto held = foundation::CallerHold::of(this);
  if (volume < 0 || volume > 100) return ppad::kInvalidParameter;
  // Having nothing to play counts as success, but the volume has already been checked by then.
  if (!data || length < 4) return 0;
  // length is in bytes, at four per number. With 20 bytes there are 5 numbers, which gives two
  // beeps and one number left over.
  const int n = length / 4;  // an unpaired last number is ignored
  for (int i = 0; i + 1 < n; i += 2) {
    // Numbers come in pairs of frequency and duration, each cut to its low 16 bits. The first beep
    // that fails ends the sequence and its result is returned.
    const int r = sysBeep(data[i] & 0xFFFF, data[i + 1] & 0xFFFF, volume);
    if (r != 0) return r;
  }
  return 0;
}

int PPad::sysLEDControl(int led, int pattern) {
  const auto held = foundation::CallerHold::of(this);
  if (led < 0 || led > 3) return ppad::kInvalidParameter;
  Bytes data = {0x04, uint8_t(led)};
  foundation::appendLE16(data, uint16_t(pattern));
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

int PPad::sysBitmaskLEDControl2(uint32_t value) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {0x04};
  // Uses the same opcode as sysLEDControl, but a four-byte value, low byte first, takes the place
  // of the LED number and 16-bit pattern.
  foundation::appendLE32(data, value);
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

int PPad::sysBitmaskLEDControl(const std::vector<PPadLEDEntry>& leds) {
  const auto held = foundation::CallerHold::of(this);
  // Entries are gathered into a single command that is sent after the loop, so one bad bit count
  // rejects the whole list before any LED changes.
  Bytes data = {0x04, 0x00};
  for (const auto& e : leds) {
    // A 32-bit pattern has at most 32 bits to send.
    if (e.bitCount < 0 || e.bitCount > 32) return ppad::kInvalidParameter;
    // LED value 0x1F is sent as 4; other values go out as their low byte.
    data.push_back(uint8_t(e.led == 0x1F ? 4 : e.led));
    // The period is sent in tens, so 250 becomes 25 and any remainder is lost.
    data.push_back(uint8_t(e.period / 10));
    data.push_back(uint8_t(e.bitCount));
    // Sends just enough bytes to hold bitCount bits, high byte first, unlike the low-first values
    // elsewhere in this group. Twelve bits of 0xABC go out as 0x0A 0xBC, and a bit count of 0
    // sends no pattern bytes.
    for (int k = (e.bitCount + 7) / 8 - 1; k >= 0; --k) data.push_back(uint8_t(e.pattern >> (8 * k)));
  }
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

int PPad::sysStatusLine(bool on) {
  const auto held = foundation::CallerHold::of(this);
  const int r = d_->command(ppad::kGroupSystem, {0x05, uint8_t(on ? 1 : 0)}, nullptr, true);
  // The top margin follows the status line: its height while shown, 0 while hidden. It changes
  // only after the pinpad accepts the command, so the two stay in step.
  if (r == 0) d_->topMargin = on ? d_->statusHeight.load() : 0;
  return r;
}

int PPad::sysMelody(const Bytes& melody) {
  const auto held = foundation::CallerHold::of(this);
  if (melody.empty()) return ppad::kInvalidParameter;
  Bytes data = withArgs({0x06}, melody);
  // A zero byte closes the melody, so callers pass the notes without one.
  data.push_back(0x00);
  return d_->command(ppad::kGroupSystem, data, nullptr, true);
}

// ---- Flash, information, power ------------------------------------------------------------------

int PPad::sysEraseFlashPage(uint32_t page) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {0x07};
  foundation::appendLE32(data, page);
  return d_->command(ppad::kGroupSystem, data);
}

int PPad::sysWriteFlashPage(uint32_t page, const Bytes& bytes) {
  const auto held = foundation::CallerHold::of(this);
  if (bytes.empty()) return ppad::kInvalidParameter;
  // The page number is laid out low byte first, as in sysEraseFlashPage, followed by a zero byte
  // and then the contents. This sends the write alone; erasing is a separate call.
  const Bytes data = withArgs({0x08, uint8_t(page), uint8_t(page >> 8), uint8_t(page >> 16),
                               uint8_t(page >> 24), 0x00},
                              bytes);
  return d_->command(ppad::kGroupSystem, data);
}

int PPad::sysGetSystemInfo(ppad::SystemInfo* info) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  // This query passes its own timeout in place of the default one.
  const int r = d_->command(ppad::kGroupSystem, {0x09}, &reply, false, kSystemInfoTimeout);
  if (r == 0 && info) *info = ppad::parseSystemInfo(reply);
  return r;
}

int PPad::sysGetHardwareInfo(PPadHardwareInfo* info) {
  const auto held = foundation::CallerHold::of(this);
  Bytes r;
  const int result = d_->command(ppad::kGroupSystem, {0x0A}, &r);
  if (result != 0) return result;
  if (r.size() < 3) return ppad::kFailed;
  if (info) {
    // Byte 1 packs four flags, one per low bit. A value of 0x05 sets charging and flag2 and clears
    // the other two.
    info->charging = r[1] & 0x01;
    info->flag1 = r[1] & 0x02;
    info->flag2 = r[1] & 0x04;
    info->flag3 = r[1] & 0x08;
    info->value0 = r[0];
    info->value2 = r[2];
  }
  return 0;
}

int PPad::sysTurnOff() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupSystem, {0x0B});
}
int PPad::sysRestart() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupSystem, {0x0C});
}
int PPad::sysStartFirmwareUpdate() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupSystem, {0x0D});
}

int PPad::sysFirmwareUpdateWritePage(const uint8_t* page, size_t length) {
  const auto held = foundation::CallerHold::of(this);
  // The page is sent at exactly the length given. Filling a short page is left to the caller, as
  // sysUpdateFile does.
  return d_->command(ppad::kGroupSystem, withArgs({0x0E}, page, length));
}

int PPad::sysEndFirmwareUpdate() {
  const auto held = foundation::CallerHold::of(this);
  return d_->command(ppad::kGroupSystem, {0x0F});
}

int PPad::sysEnableEvents(uint32_t mask) {
  const auto held = foundation::CallerHold::of(this);
  Bytes data = {0x10};
  foundation::appendLE32(data, mask);
  const int r = d_->command(ppad::kGroupSystem, data, nullptr, true);
  // The mask is saved only after the pinpad accepts it, since sysGetEnabledEvents answers from
  // this copy without asking the device.
  if (r == 0) d_->events = mask;
  return r;
}

int PPad::sysGetEnabledEvents(uint32_t* mask) const {
  if (mask) *mask = d_->events;
  return 0;
}

int PPad::btUpdate(const std::optional<Bytes>& extra) {
  const auto held = foundation::CallerHold::of(this);
  // An absent extra and an empty one lead to the same two-byte command.
  const Bytes data = extra ? withArgs({0x14, 0x66}, *extra) : Bytes{0x14, 0x66};
  return d_->command(ppad::kGroupSystem, data, nullptr, false, kBTUpdateTimeout);
}

int PPad::btGetFirmwareVersion(std::string* version) {
  const auto held = foundation::CallerHold::of(this);
  Bytes reply;
  const int r = d_->command(ppad::kGroupSystem, {0x14, 0x67}, &reply);
  if (r == 0 && version) {
    // The version text ends at the first zero byte, or at the end of the reply if there is none.
    const auto end = std::find(reply.begin(), reply.end(), 0);
    *version = std::string(reply.begin(), end);
  }
  return r;
}

int PPad::getTimeRemainingToPowerOff(double* seconds) const {
  const auto last = d_->transport.lastCommandTime();
  // The countdown runs from the last command, so before any command has been sent there is nothing
  // to measure from.
  if (!last) return ppad::kNotSupported;
  if (!seconds) return 0;
  // With an idle timeout of 60 and the last command 45 seconds ago, the answer is 15. It turns
  // negative once the idle time passes the timeout.
  const double idle = std::chrono::duration<double>(foundation::Clock::current().now() - *last).count();
  *seconds = d_->idleTimeout - idle;
  return 0;
}

std::optional<nlohmann::json> PPad::sysGetFirmwareFileInformation(const Bytes& file) const {
  const auto info = ppad::firmwareFileInformation(file);
  if (!info) return std::nullopt;
  return nlohmann::json{{"deviceModel", info->deviceModel},
                        {"deviceName", info->deviceName},
                        {"firmwareRevisionNumber", info->firmwareRevisionNumber},
                        {"firmwareRevision", info->firmwareRevision}};
}

void PPad::updateNotify(int phase, int percent) {
  const auto held = foundation::CallerHold::of(this);
  // Progress reaches the delegates through fanOut. The update methods below use phase 0 for the
  // start, 2 for pages being written and 3 for a finished transfer.
  d_->fanOut(ppsel::firmwareUpdateProgress,
             [&](PPadDelegate& del) { del.firmwareUpdateProgress(phase, percent); });
}

int PPad::commTest(int repetitions, int nBytes) {
  const auto held = foundation::CallerHold::of(this);
  if (repetitions < 1) return 0;
  // Negative sizes must be refused before the casts, which would turn them into huge lengths.
  if (nBytes < 0 || size_t(nBytes) > PPadTransport::kCmdBufferSize) return ppad::kInvalidParameter;
  Bytes pattern(static_cast<size_t>(nBytes), 0);
  // Fills the buffer with repeating digits, so 12 bytes hold "012345678901". A size of 0 sends an
  // empty payload.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t('0' + i % 10);
  for (int i = 0; i < repetitions; ++i) {
    const int r = d_->command(ppad::kGroupTest, pattern);
    if (r != 0) return r;
  }
  return 0;
}

// ---- Firmware update ---------------------------------------------------------------------------

int PPad::sysUpdateFile(const std::optional<Bytes>& file) {
  const auto held = foundation::CallerHold::of(this);
  if (!file || file->empty()) return ppad::kInvalidParameter;
  // Listeners hear of the start before the first command goes out, so they may see phase 0 even if
  // the pinpad then refuses the update.
  updateNotify(0, 0);
  int r = sysStartFirmwareUpdate();
  if (r != 0) return r;
  const size_t total = file->size();
  // Starting at -1 makes the first page report 0 percent. After that, pages that round to the same
  // percentage report nothing.
  int lastPercent = -1;
  for (size_t offset = 0; offset < total; offset += kFirmwarePage) {
    // Each page starts out full of 0xFF, so a short last page is padded to full size. A 600-byte
    // file makes three pages, the last with 88 bytes of data and 168 of filler.
    Bytes page(kFirmwarePage, 0xFF);
    const size_t n = std::min(kFirmwarePage, total - offset);
    std::copy(file->begin() + long(offset), file->begin() + long(offset + n), page.begin());
    // Measured at the start of the page, so those 600 bytes report 0, 42 and 85. It cannot reach
    // 100 here; the calling methods report that once the end command succeeds.
    const int percent = int(offset * 100 / total);
    if (percent != lastPercent) {
      updateNotify(2, percent);
      lastPercent = percent;
    }
    r = sysFirmwareUpdateWritePage(page.data(), page.size());
    if (r != 0) return r;
  }
  return sysEndFirmwareUpdate();
}

int PPad::sysFirmwareUpdate(const std::optional<Bytes>& file) {
  const auto held = foundation::CallerHold::of(this);
  const int r = sysUpdateFile(file);
  if (r == 0) {
    // Completion is announced before the restart command is sent, and only when every page and the
    // end command succeeded.
    updateNotify(3, 100);
    sysRestart();
  }
  return r;
}

int PPad::btFirmwareUpdate(const std::optional<Bytes>& file, const std::optional<Bytes>& additionalData) {
  const auto held = foundation::CallerHold::of(this);
  // The file takes the same page-by-page route as a system update. What differs is the last step,
  // where btUpdate is sent with the additional data instead of a restart.
  const int r = sysUpdateFile(file);
  if (r == 0) {
    updateNotify(3, 100);
    btUpdate(additionalData);
  }
  return r;
}

}  // namespace kestra
