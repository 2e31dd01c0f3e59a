// The facade's automatic charging of the phone and its HID access-card helpers.

#include <algorithm>
#include <filesystem>

#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "sdk/device/OKTKXDevices.h"
#include "sdk/foundation/KXErrors.h"

namespace kestra {

namespace {

// The phone's battery from the Linux power-supply class: the first supply of type
// "Battery". Without one the state is unknown and the level -1.
class SystemPhoneBattery final : public KXPhoneBattery {
 public:
  // Reads the status anew at each call. Not charging counts as unplugged, so a low phone that is
  // attached but not filling can still have charging switched on. Any other text, or none, is
  // unknown.
  int batteryState() override {
    const std::string status = read("status");
    if (status == "Charging") return kCharging;
    if (status == "Full") return kFull;
    if (status == "Discharging" || status == "Not charging") return kUnplugged;
    return kUnknown;
  }
  // The file holds a percentage, so 85 becomes 0.85, and values outside 0 to 100 are clamped. Text
  // that is not a number gives -1, which the automatic charging takes as no reading.
  float batteryLevel() override {
    const std::string capacity = read("capacity");
    try {
      return capacity.empty() ? -1.0f : std::clamp(std::stof(capacity) / 100.0f, 0.0f, 1.0f);
    } catch (...) {
      return -1.0f;
    }
  }

 private:
  // The first line of `item` of the first battery, empty when there is none or it cannot be
  // read (the level is then unknown, as without a battery).
  static std::string read(const char* item) {
    namespace files = foundation::files;
    const files::Listing supplies = files::listFolder("/sys/class/power_supply");
    if (!supplies.ok()) return {};
    for (const auto& entry : supplies.entries()) {
      const files::Read type = files::readFile(entry.path / "type", {.maxBytes = 4096, .ownOnly = false});
      // Supplies of another type, such as a mains adapter, are passed over, as are those whose
      // type cannot be read.
      if (!type.ok() || firstLine(type.bytes()) != "Battery") continue;
      const files::Read value = files::readFile(entry.path / item, {.maxBytes = 4096, .ownOnly = false});
      // The first battery decides. If it lacks the item, the result is empty and no second battery
      // is tried.
      return value.ok() ? firstLine(value.bytes()) : std::string();
    }
    return {};
  }
  // These files normally end in a newline, which would make the comparisons fail. Without one,
  // find returns npos and the whole text is kept.
  static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
};

}  // namespace

std::shared_ptr<KXPhoneBattery> KXPhoneBattery::system() { return std::make_shared<SystemPhoneBattery>(); }

bool OKTKXDevices::shouldAutoChargeInside() const { return shouldAutoCharge_.load(); }

// Switching this off makes the battery check return early, but the timer and the limits stay.
// Switching it on alone starts nothing: the limits are still -1 until setAutoChargeWithUpperLimit
// has set them.
void OKTKXDevices::setShouldAutoChargeInside(bool on) { shouldAutoCharge_ = on; }

// A fraction, not the percentage that was passed in: an upper limit of 80 is returned as 0.8. It
// is -1 until limits are set.
float OKTKXDevices::upperChargeLimitInside() const { return upperChargeLimit_.load(); }

float OKTKXDevices::lowerChargeLimitInside() const { return lowerChargeLimit_.load(); }

void OKTKXDevices::setPhoneBatteryInside(std::shared_ptr<KXPhoneBattery> battery) {
  // The system battery is used only when this slot is empty, so a battery set here is the one
  // asked from then on.
  phoneBattery_.keep(std::move(battery));
}

std::shared_ptr<foundation::Timer> OKTKXDevices::batteryTimerInside() const {
  // The timer can be replaced or dropped from another thread, so the pointer is copied under the
  // lock. It is null before the first arming and after charging was switched off at the upper
  // limit.
  std::lock_guard lock(chargeMutex_);
  return batteryTimer_;
}

// Arms the automatic charging with limits in percent. The lower one must be 1 to 99 and the upper
// one above it and at most 100, so 80 and 20 are accepted and 50 and 50 are not. Something must
// also be connected. A refused call changes nothing, so an earlier arming stays in force.
bool OKTKXDevices::setAutoChargeWithUpperLimitInside(int upper, int lower) {
  if (lower < 1 || lower > 99 || upper > 100 || upper <= lower) return false;
  if (connstate() != CONN_CONNECTED) return false;
  shouldAutoCharge_ = true;
  upperChargeLimit_ = float(upper) / 100.0f;
  lowerChargeLimit_ = float(lower) / 100.0f;
  // The timer and the observation hold only this weak pointer. The facade owns the timer, so a
  // strong pointer in its callback would keep both alive for good.
  std::weak_ptr<OKTKXDevices> self = weak_from_this();
  std::lock_guard lock(chargeMutex_);
  if (!phoneBattery_.present()) phoneBattery_.keep(KXPhoneBattery::system());
  phoneBattery_.notify("setBatteryMonitoringEnabled", [](KXPhoneBattery& b) { b.setBatteryMonitoringEnabled(true); });
  // One observation is enough: every later arming reuses it.
  if (batteryObservers_.empty())
    batteryObservers_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
        this, kDeviceBatteryLevelDidChangeNotification, nullptr, [self](const foundation::Notification&) {
          if (auto f = self.lock()) f->iOSBatteryLevelDidChange();
        }));
  // Arming again replaces the running timer; otherwise every new pair of limits would add another
  // one.
  if (batteryTimer_) batteryTimer_->invalidate();
  // Arming itself checks nothing. The first check comes with a tick, a battery notification or a
  // new connection.
  batteryTimer_ = foundation::Timer::scheduled(kBatteryCheckInterval, true, [self](foundation::Timer&) {
    if (auto f = self.lock()) f->iOSBatteryLevelDidChange();
  });
  return true;
}

// With limits of 80 and 20, a phone that is not charging is switched on at 0.20 or below and left
// alone at 0.50. One that is charging is left alone at 0.50 and switched off from 0.80. The gap
// between the limits keeps the charging from flipping back and forth.
void OKTKXDevices::iOSBatteryLevelDidChangeInside() {
  if (!(upperChargeLimit_.load() > 0) || !(lowerChargeLimit_.load() > 0) || !shouldAutoCharge_.load()) return;
  {
    // The lock covers only the filling of the slot. The battery is asked after it is released.
    std::lock_guard lock(chargeMutex_);
    if (!phoneBattery_.present()) phoneBattery_.keep(KXPhoneBattery::system());
  }
  const auto stateAnswer = phoneBattery_.ask<int>("batteryState", [](KXPhoneBattery& b) { return b.batteryState(); });
  const auto levelAnswer = phoneBattery_.ask<float>("batteryLevel", [](KXPhoneBattery& b) { return b.batteryLevel(); });
  // A battery that cannot be read, or a level the phone cannot tell, is no reason to switch
  // anything.
  if (!stateAnswer.answered() || !levelAnswer.answered()) return;
  const int state = *stateAnswer.value();
  const float level = *levelAnswer.value();
  if (level < 0) return;
  if (state != KXPhoneBattery::kCharging) {
    // An unknown state is handled like an unplugged one: a low level alone is enough to switch
    // charging on.
    if (level <= lowerChargeLimit_.load()) {
      setCharging(true, nullptr);
      return;
    }
    // A full phone above the lower limit goes on to the switch-off below; an unplugged or unknown
    // one is left as it is.
    if (state != KXPhoneBattery::kFull) return;
  } else if (!(level >= 1.0f || level >= upperChargeLimit_.load())) {
    return;
  }
  setCharging(false, nullptr);
  // Taken only after setCharging, so the mutex is not held during the device call. The regular
  // ticks end here, but the observation and the limits remain: a later battery notification or
  // connection still runs the check and can switch charging on again.
  std::lock_guard lock(chargeMutex_);
  if (batteryTimer_) batteryTimer_->invalidate();
  batteryTimer_.reset();
}

// ---- HID access cards ----------------------------------------------------------------------------

const Bytes& OKTKXDevices::pacsReadCommand() {
  static const Bytes command{0xFF, 0x68, 0x0D, 0x00, 0x00};
  return command;
}

std::optional<std::string> OKTKXDevices::hidReadPACSInside(int cardIndex, Error* error) {
  // The same command as in hidReadDataInside, with the reply returned as text. An empty result
  // means the device API gave no data.
  auto data = api_->hidExecuteAPDUInside(cardIndex, pacsReadCommand(), error);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

std::optional<Bytes> OKTKXDevices::hidReadDataInside(Error* error) { return hidReadDataInside(-1, error); }

std::optional<Bytes> OKTKXDevices::hidReadDataInside(int cardIndex, Error* error) {
  return api_->hidExecuteAPDUInside(cardIndex, pacsReadCommand(), error);
}

// Reads fields out of hexadecimal card text by a format such as 5-P-FFF-P: the bit count, then one
// part for each field. The text 16 is 00010110, whose last five bits are 10110. P takes the 1, FFF
// takes 011 and gives Facility 3, and the last P takes the 0.
std::optional<KXCardFields> OKTKXDevices::hidExtractCardInfoInside(const Bytes& cardData,
                                                                              const std::string& format) {
  std::string bits;
  for (uint8_t c : cardData) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      break;
    // Each digit adds four bits, highest first. The loop ends at the first character that is not a
    // digit or a lowercase a to f, and the bits gathered so far are used.
    for (int b = 3; b >= 0; --b) bits += ((v >> b) & 1) ? '1' : '0';
  }
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dash = format.find('-', start);
    // At least one part is always stored, even for an empty format, so front() below has something
    // to return.
    parts.push_back(format.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  size_t n = 0;
  // The first part must start with a number that is not negative; an empty format or one that
  // starts with a letter gives no result.
  try {
    const long value = std::stol(parts.front());
    if (value < 0) return std::nullopt;
    n = size_t(value);
  } catch (...) {
    return std::nullopt;
  }
  if (bits.size() < n) return std::nullopt;
  // The card number is aligned to the right, so leading padding is skipped. Seven hex digits hold
  // 28 bits, and a 26-bit number then starts at bit 2.
  size_t pos = bits.size() - n;
  std::map<std::string, int64_t> out;
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty()) continue;
    // A part that starts with P is one bit wide however long it is written; for the others the
    // number of characters is the width.
    const size_t width = part[0] == 'P' ? 1 : part.size();
    // A field that runs past the card number's bits has no value.
    if (pos + width > bits.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t b = 0; b < width; ++b) value = (value << 1) | (bits[pos + b] == '1' ? 1u : 0u);
    pos += width;
    const char* key = nullptr;
    switch (part[0]) {
      case 'F': key = "Facility"; break;
      case 'N': key = "CardNumber"; break;
      case 'C': key = "CompanyCode"; break;
      case 'M': key = "ManufacturerCode"; break;
      case 'A': key = "Auxiliary"; break;
      default: break;
    }
    // Parts with another letter, P among them, have moved the position but are not reported. If a
    // letter occurs twice, the later field replaces the earlier one.
    if (key) out[key] = int64_t(value);
  }
  return out;
}

// Missing data is handed on to a connected case, which decides what to do with it. Without the
// case it is refused here with the no-device error, because the device API's call needs actual
// bytes.
bool OKTKXDevices::updateFirmwareDataInside(const std::optional<Bytes>& data, Error* error) {
  if (caseConnected()) return caseUpdate(data, true, error);
  if (!data)
    return foundation::fail(error, KXUNISDKGlobals::makeError(kErrorNoDevice, kTextNoDevice));
  return api_->updateFirmwareDataInside(*data, true, error);
}

bool OKTKXDevices::updateFirmwareDataInside(const Bytes& data, Error* error) {
  return updateFirmwareDataInside(data, true, error);
}

bool OKTKXDevices::updateFirmwareDataInside(const Bytes& data, bool validate, Error* error) {
  if (caseConnected()) return caseUpdate(data, validate, error);
  return api_->updateFirmwareDataInside(data, validate, error);
}

// Tries the device API first and then the case, without checking that the case is connected. An
// exception from the device API is swallowed so that the case still gets its turn. If both fail,
// the caller sees the device API's error and the case's is dropped.
std::optional<nlohmann::json> OKTKXDevices::getFirmwareFileInformationInside(const Bytes& data, Error* error) {
  Error apiError;
  try {
    if (auto info = api_->getFirmwareFileInformationInside(data, &apiError)) return info;
  } catch (...) {
  }
  const auto info = case_.ask<nlohmann::json>("getFirmwareFileInformation", [&](KXChargingCase& c) {
    Error caseError;
    return c.getFirmwareFileInformation(data, &caseError);
  });
  // A null JSON value from the case counts as no information.
  if (info.answered() && !info.value()->is_null()) return *info.value();
  foundation::fail(error, apiError);
  return std::nullopt;
}

bool OKTKXDevices::hidLoadConfigInside(const std::string& path, Error* error) {
  // A regular file only, and no more of it than a configuration can be: a folder, a FIFO or
  // a device (/dev/zero) is refused before a byte is read, and nothing is waited for.
  foundation::files::Read read = foundation::files::readFile(path, {.maxBytes = kMaxHidConfigBytes, .ownOnly = false});
  if (!read.ok())
    return foundation::fail(error, KXUNISDKGlobals::makeError(kErrorInvalidParameter,
                                                              "Cannot read " + path + " (" + read.problem().reason() + ")"));
  const std::string& bytes = read.bytes();
  // The whole file is handed over in one piece, and the device API's result is the result of the
  // call.
  return api_->hidUpdateConfigInside(Bytes(bytes.begin(), bytes.end()), error);
}

}  // namespace kestra
