/*
 * Drives a firmware update of the charging case from notifications. An update opens a boot loader
 * session and checks model and hardware revision; the image is sent only when the boot loader says
 * it is ready, and its later notifications become phase and percent reports to the delegate. The
 * update ends in one of three ways: the case disconnects, the boot loader reports something other
 * than an install, or the restart timer runs out. `flUpdateDidStart_` and `installing_` are the
 * state these paths share, and `finish` clears both before the final report goes out.
 */
#include "sdk/device/FirmwareLoader.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/device/ChargingCaseFrames.h"
#include "sdk/device/OKTCD.h"
#include "sdk/foundation/KXUNISDKGlobals.h"

namespace kestra {

using namespace chargingcase;

foundation::Error caseError(const std::string& text) { return foundation::Error(kOKTErrorDomain, 1, text); }

namespace {

// Strips spaces only, not tabs or line ends. "  ab " has its first non-blank at 2 and its last at
// 3, so 2 characters are kept; a string of nothing but spaces becomes empty.
std::string trimBlanks(std::string s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string lower(std::string s) {
  // The cast matters: `std::tolower` is undefined for a negative `char`, which bytes above 127 are
  // where `char` is signed.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

FirmwareLoader::FirmwareLoader(ProtocolControl& control)
    : controller_(control.eaSessionController()) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  auto& registry = controller_->registry();
  registry.registerForLocalNotifications();
  center.addObserver(this, accessory::kAccessoryDidConnectNotification, &registry,
                     [this, &registry](const foundation::Notification& n) {
                       if (OKTCD::isAccessoryToravel(registry.accessoryFromNotification(n))) flDeviceConnected_ = true;
                     });
  center.addObserver(this, accessory::kAccessoryDidDisconnectNotification, &registry,
                     [this, &registry](const foundation::Notification& n) {
                       if (OKTCD::isAccessoryToravel(registry.accessoryFromNotification(n))) caseDisconnected();
                     });
  // Observed for any sender, because no boot loader exists yet and each update makes a new one.
  // The handler compares the sender with the current one, so a notification from an earlier
  // update's boot loader is ignored.
  center.addObserver(this, kBootloaderStatusReady, nullptr, [this](const foundation::Notification& n) {
    if (bootloader_ && n.object == bootloader_.get()) bootloaderReady();
  });
  center.addObserver(this, kBootloaderStatusUpdate, nullptr, [this](const foundation::Notification& n) {
    if (bootloader_ && n.object == bootloader_.get()) bootloaderUpdate();
  });
  center.addObserver(this, kBootloaderStatusComplete, nullptr, [this](const foundation::Notification& n) {
    if (!bootloader_ || n.object != bootloader_.get()) return;
    // Stays empty when the notification carries no string under the key; an empty text names no
    // install, so a running update then ends as failed.
    std::string text;
    if (n.userInfo.is_object() && n.userInfo.contains(kBootloaderStatusKey) &&
        n.userInfo[kBootloaderStatusKey].is_string())
      text = n.userInfo[kBootloaderStatusKey].get<std::string>();
    bootloaderComplete(text);
  });
}

FirmwareLoader::~FirmwareLoader() {
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  controller_->registry().unregisterForLocalNotifications();
  // The timer's callback holds a bare `this`, so it must not fire once the loader is gone.
  if (restartWatchdog_) restartWatchdog_->invalidate();
}

std::optional<foundation::Error> FirmwareLoader::updateFirmware(const Bytes& image) {
  // Set before the session opens, since progress and completion notifications are dropped while it
  // is false.
  flUpdateDidStart_ = true;
  installing_ = false;
  // Kept as a member because the download starts later, from `bootloaderReady`, when the caller's
  // buffer may no longer exist.
  firmwareData_ = image;
  bootloader_ = std::make_unique<ProtocolBootloader>(controller_);
  flDownloading_ = false;
  const int result = bootloader_->openSession();
  std::optional<foundation::Error> error;
  switch (result) {
    case kEADSessionOpened: {
      const std::string model = bootloader_->getAccessoryModel();
      const std::string hardware = bootloader_->getAccessoryHardwareRevision();
      // Model and hardware revision must match as a pair; a known model with another revision is
      // refused as incompatible.
      if (model == kCaseBoardModel && hardware == kCaseBoardHardwareRevision) {
        flDemoPIC32_ = true;
        if (!bootloader_->initializeAccessory())
          error = caseError("Update error: bootloader unable to communicate with device.");
      } else if (model == kCaseModel && hardware == kCaseHardwareRevision) {
        flDemoPIC32_ = false;
        if (!bootloader_->initializeAccessory()) error = caseError("Update error: unable to communicate with device.");
      } else {
        error = caseError("Update error: the firmware file is not compatible with connected device.");
      }
      break;
    }
    case kEADNoAccessory: error = caseError("Update error: no device connected."); break;
    case kEADProtocolNotFound: error = caseError("Update error: protocol not found."); break;
    case kEADSessionNotCreated: error = caseError("Update error: unable to open session."); break;
    case kEADSessionGone: error = caseError("Update error: bad access!"); break;
    case 0: error = caseError("Update error: code 0!"); break;
    default: error = caseError("Update error: unknown!"); break;
  }
  // An update that never started must not take the next disconnect for its restart.
  if (error) flUpdateDidStart_ = false;
  return error;
}

void FirmwareLoader::startDownloading(const Bytes& image) {
  if (bootloader_) bootloader_->startDownload(image);
}

nlohmann::json FirmwareLoader::getFirmwareInformation(const std::optional<Bytes>& data, foundation::Error* error) {
  if (error) *error = {};
  if (!data) {
    foundation::fail(error, caseError("Data cannot be nil."));
    return nullptr;
  }
  // Must come before any look at the header: the code below indexes bytes 4 to 10 and unpacks the
  // name from byte 12 on.
  if (data->size() < 32) {
    foundation::fail(error, caseError("Incorrect data length."));
    return nullptr;
  }
  if (!OKTCD::isToravelFirmware(*data)) {
    foundation::fail(error, caseError("Incompatible firmware data."));
    return nullptr;
  }
  const Bytes& d = *data;
  char text[32];
  // The revision is stored lowest part first: bytes 8, 9, 10 holding 3, 2, 1 give "1.2.3".
  std::snprintf(text, sizeof text, "%01x.%01x.%01x", d[10], d[9], d[8]);
  const std::string revision = trimBlanks(text);
  // Also lowest byte first: bytes 4 to 7 holding 78 56 34 12 (hex) give "12345678".
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", d[7], d[6], d[5], d[4]);
  const std::string id = text;
  std::string digits;
  // Dropping the dots turns the revision into one number: "1.2.3" becomes "123", then 123.
  for (char c : revision)
    if (c != '.') digits += c;
  long long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  return nlohmann::json{{"firmwareRevision", revision},
                        {"firmwareID", id},
                        {"deviceName", trimBlanks(unpackCaseName(d.data() + 12))},
                        {"firmwareRevisionNumber", number},
                        {"deviceModel", kCaseModel}};
}

void FirmwareLoader::report(int phase, int percent) {
  delegate_.notify("firmwareUpdateProgress", [&](FirmwareDelegate& d) { d.firmwareUpdateProgress(phase, percent); });
}

void FirmwareLoader::bootloaderReady() {
  flReadyToDownload_ = true;
  flDownloading_ = true;
  flDownloadNormal_ = true;
  startDownloading(firmwareData_);
}

void FirmwareLoader::bootloaderUpdate() {
  if (!bootloader_ || !flUpdateDidStart_) return;
  const size_t handed = bootloader_->getCurrentDownloadLocation();
  const size_t size = bootloader_->getFirmwareSize();
  if (size == 0) return;  // nothing to download: no progress to tell
  // Capped at 95 because the bytes being handed over is not the end: 98 and 100 are left for the
  // install and the restart. 500 of 1000 bytes gives 50, 990 gives 95.
  int percent = std::min(95, int(double(handed) / double(size) * 100.0));
  // The first 10 bytes count as the starting phase: 10 of 1000 is reported as (1, 1), 11 of 1000
  // as (2, 1).
  int phase = handed <= 10 ? 1 : 2;
  if (handed > 10 && handed == size) percent = 95;
  report(phase, percent);
}

void FirmwareLoader::bootloaderComplete(const std::string& text) {
  flIsDownloadSuccesful_ = true;
  // A report after the update already ended (a late reply) changes nothing.
  if (!flUpdateDidStart_) return;
  const std::string l = lower(text);
  // A "nack" outweighs the install words, so a text such as "Install NACK" fails the update
  // instead of starting the wait for a restart.
  const bool refused = l.find("nack") != std::string::npos;
  if (!refused && (l.find("verifying") != std::string::npos || l.find("installing") != std::string::npos ||
                   l.find("install") != std::string::npos)) {
    installing_ = true;
    // The case restarts once it has installed the image; one that never does fails the update.
    if (restartWatchdog_) restartWatchdog_->invalidate();
    // One-shot, and replaced by each further install message, so the time allowed counts from the
    // latest one. `caseDisconnected` cancels it through `finish`.
    restartWatchdog_ = foundation::Timer::scheduled(kCaseRestartTimeout, false, [this](foundation::Timer&) {
      restartWatchdog_.reset();
      if (!flUpdateDidStart_) return;
      KXUNISDKGlobals::LOG("Warning: Toravel update error: the case did not restart");
      // State is cleared first and the report comes last, because the delegate may start another
      // update or drop the loader from inside it.
      finish();
      report(-1, 95);
    });
    report(2, 98);
    return;
  }
  KXUNISDKGlobals::LOG("Warning: Toravel update error: %s", text.c_str());
  finish();
  report(-1, 95);
}

void FirmwareLoader::finish() {
  flUpdateDidStart_ = false;
  installing_ = false;
  if (restartWatchdog_) restartWatchdog_->invalidate();
  restartWatchdog_.reset();
}

void FirmwareLoader::caseDisconnected() {
  if (flUpdateDidStart_) {
    // Read before `finish`, which clears it; it decides between (3, 100) and (-1, 95).
    const bool installed = installing_;
    finish();
    // Only a case that took the image restarts into it; going away before that is a failure.
    // The delegate may let go of the loader from inside the report: nothing of it is touched.
    const auto here = delegate_.watch();
    report(installed ? 3 : -1, installed ? 100 : 95);
    if (!here) return;
    // The restarted case gets a second to settle. Rather than holding the main thread (and
    // with it every other device and the screen) for that second, the case driver holds
    // back only the case's own return until the pause is over.
    if (installed) restartPauseEnds_ = foundation::Clock::current().now() + kCaseRestartPause;
  }
  // Reached on a disconnect outside an update as well, so the session is closed whenever the case
  // goes away.
  flDownloading_ = false;
  flDeviceConnected_ = false;
  if (bootloader_) bootloader_->closeSession();
}

}  // namespace kestra
