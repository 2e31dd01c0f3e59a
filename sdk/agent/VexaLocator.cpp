#include "sdk/agent/VexaLocator.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProgramThreads.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaLog.h"

namespace kestra {

using system_info::LocationAuthorization;

namespace {
constexpr const char* kLocationEnabledKey = "locationEnabled";
constexpr const char* kLocationUploadIntervalKey = "locationUploadInterval";
constexpr const char* kSavedLocationKey = "OKTVEXA_SAVED_LOCATION";
constexpr foundation::Duration kForegroundDelay = std::chrono::seconds(5);

std::string f(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}
}  // namespace

VexaLocator& VexaLocator::sharedLocator() {
  static VexaLocator* locator = [] {
    auto* l = new VexaLocator(system_info::LocationProvider::shared(), true);
    l->startMonitoringLocation();
    return l;
  }();
  return *locator;
}

VexaLocator::VexaLocator(std::shared_ptr<system_info::LocationProvider> provider, bool observeApplication)
    : observing_(observeApplication) {
  provider_.keep(std::move(provider));
  if (observing_) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.addObserver(this, kApplicationDidBecomeActiveNotification, nullptr,
                       [this](const foundation::Notification&) { appDidBecomeActive(); });
    center.addObserver(this, kVexaApplicationDidEnterBackgroundNotification, nullptr,
                       [this](const foundation::Notification&) { appDidEnterBackground(); });
  }
}

VexaLocator::~VexaLocator() {
  if (observing_) foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

bool VexaLocator::isLocationEnabled() const { return foundation::UserDefaults::standard().boolForKey(kLocationEnabledKey); }

bool VexaLocator::isLocationPermissionPlistAvailable() const {
  return VexaAppSettings::bundleInfo().hasLocationUsageDescription;
}

std::optional<bool> VexaLocator::servicesEnabled() {
  return provider_.ask<bool>("locationServicesEnabled", [](auto& p) { return p.locationServicesEnabled(); }).value();
}

std::optional<LocationAuthorization> VexaLocator::authorization() {
  return provider_.ask<LocationAuthorization>("authorizationStatus", [](auto& p) { return p.authorizationStatus(); })
      .value();
}

bool VexaLocator::servicesKnownNow() {
  // One that throws is taken as not knowing: it is asked off the main thread.
  return provider_.ask<bool>("servicesKnown", [](auto& p) { return p.servicesKnown(); }).valueOr(false);
}

bool VexaLocator::permitted() {
  // The provider is the caller's: it may let go of the locator from inside any of its calls,
  // and then nothing of the locator is touched (the answer is no).
  const auto here = provider_.watch();
  if (!isLocationEnabled() || !isLocationPermissionPlistAvailable()) return false;
  const bool enabled = servicesEnabled().value_or(false);
  if (!here || !enabled) return false;
  auto status = authorization();
  if (!here || status == LocationAuthorization::Denied || status == LocationAuthorization::Restricted) return false;
  if (status == LocationAuthorization::NotDetermined) {
    provider_.notify("requestAlwaysAuthorization", [](auto& p) { p.requestAlwaysAuthorization(); });
    if (!here) return false;
    status = authorization();
    if (!here) return false;
    if (status == LocationAuthorization::NotDetermined) {
      provider_.notify("requestWhenInUseAuthorization", [](auto& p) { p.requestWhenInUseAuthorization(); });
      if (!here) return false;
      status = authorization();
      if (!here) return false;
    }
  }
  return status == LocationAuthorization::Always || status == LocationAuthorization::WhenInUse;
}

void VexaLocator::startMonitoringLocation() {
  foundation::MainQueue::runOrPost([this, here = provider_.watch()] {
    if (here) startMonitoringOnMain();
  });
}

void VexaLocator::askServicesThen(void (VexaLocator::*then)(bool asked)) {
  // The thread holds the provider in a slot of its own: the locator may be gone before it asks.
  auto provider = std::make_shared<Provider>("VexaLocator");
  provider->keepFrom(provider_);
  foundation::runOnProgramThread([this, provider, here = provider_.watch(), then] {
    // Only to have the answer at hand: the step that follows asks again, on the main thread.
    (void)provider->ask<bool>("locationServicesEnabled", [](auto& p) { return p.locationServicesEnabled(); });
    foundation::MainQueue::post([this, here, then] {
      if (here) (this->*then)(true);
    });
  });
}

void VexaLocator::startMonitoringOnMain(bool asked) {
  // The provider is asked within the call and may let go of the locator there.
  const auto here = provider_.watch();
  if (!asked && isLocationEnabled() && isLocationPermissionPlistAvailable()) {
    const bool known = servicesKnownNow();
    if (!here) return;
    if (!known) return askServicesThen(&VexaLocator::startMonitoringOnMain);
  }
  const bool allowed = permitted();
  if (!here || !allowed) return;
  auto& defaults = foundation::UserDefaults::standard();
  if (defaults.stringForKey(kLocationUploadIntervalKey).value_or("").empty()) {
    foundation::noteIfNotKept(defaults.setString(kLocationUploadIntervalKey, "3600"), "The agent's setting " + std::string(kLocationUploadIntervalKey));
  }
  requestOnMain(true);
}

void VexaLocator::requestNewLocation() {
  foundation::MainQueue::runOrPost([this, here = provider_.watch()] {
    if (here) requestOnMain();
  });
}

void VexaLocator::requestOnMain(bool asked) {
  // The provider is asked within the call and may let go of the locator there.
  const auto watched = provider_.watch();
  if (!asked && isLocationEnabled() && isLocationPermissionPlistAvailable()) {
    const bool known = servicesKnownNow();
    if (!watched) return;
    if (!known) return askServicesThen(&VexaLocator::requestOnMain);
  }
  const bool allowed = permitted();
  if (!watched || !allowed) return;
  uint64_t request = 0;
  {
    std::lock_guard lock(mutex_);
    if (isRequestingLocation_) return;
    isRequestingLocation_ = true;
    request = ++request_;
  }
  // The provider may answer within its call, and the delegate let go of the locator there.
  const auto here = provider_.watch();
  const auto outcome = provider_.call("requestLocation", [&](system_info::LocationProvider& p) {
    p.requestLocation([this, here, request](std::optional<LocationFix> fix, foundation::Error) {
      if (!here) return;
      if (fix)
        didUpdateLocations(*fix, request);
      else
        endRequest(request);
    });
  });
  // A provider that threw has failed this request (whatever it does with the completion
  // later): the next one goes out.
  if (here && outcome != KXCallOutcome::kAnswered) endRequest(request);
}

void VexaLocator::didUpdateLocations(const LocationFix& fix, uint64_t request) {
  VexaLog("<OKTVexa> Location Updated");
  {
    std::lock_guard lock(mutex_);
    lastLocation_ = fix;
  }
  saveLocation(fix, "GPS");
  // The delegate may let go of the locator from inside its callback (a program that wanted one
  // fix): then the request's end is nobody's.
  const auto here = delegate_.watch();
  delegate_.notify("didUpdateLocation", [&](VexaLocatorDelegate& d) { d.didUpdateLocation(fix); });
  if (here) endRequest(request);
}

void VexaLocator::endRequest(uint64_t request) {
  std::lock_guard lock(mutex_);
  // A late answer to a request that has ended leaves the one in flight alone.
  if (request == request_) isRequestingLocation_ = false;
}

std::optional<LocationFix> VexaLocator::enabledFix() {
  std::lock_guard lock(mutex_);
  if (lastLocation_ && foundation::UserDefaults::standard().boolForKey(kLocationEnabledKey)) {
    locationMethod_ = "GPS";
    return lastLocation_;
  }
  return std::nullopt;
}

LocationFix VexaLocator::location() {
  if (auto fix = enabledFix()) return *fix;
  LocationFix placeholder;
  placeholder.timestamp = foundation::Clock::current().wallNow();
  {
    std::lock_guard lock(mutex_);
    locationMethod_ = "Unknown";
  }
  saveLocation(placeholder, "Unknown");
  return placeholder;
}

double VexaLocator::lastLatitude() {
  auto fix = enabledFix();
  return fix ? fix->latitude : 0;
}
double VexaLocator::lastLongitude() {
  auto fix = enabledFix();
  return fix ? fix->longitude : 0;
}
double VexaLocator::lastAltitude() {
  auto fix = enabledFix();
  return fix ? fix->altitude : 0;
}
std::optional<foundation::WallTime> VexaLocator::timeStamp() {
  auto fix = enabledFix();
  return fix ? std::optional(fix->timestamp) : std::nullopt;
}

void VexaLocator::saveLocation(const LocationFix& location, const std::string& method) {
  const std::string stamp = VexaHelper::systemDateString(foundation::Clock::current().wallNow());
  {
    std::lock_guard lock(mutex_);
    lastTimeStamp_ = stamp;
  }
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setObject(kSavedLocationKey, {{"latitute", f(location.latitude)},
                                                                   {"longitude", f(location.longitude)},
                                                                   {"altitude", f(location.altitude)},
                                                                   {"timeStamp", stamp},
                                                                   {"method", method}}),
                            "The agent's last location");
}

std::string VexaLocator::locationMethod() const {
  std::lock_guard lock(mutex_);
  return locationMethod_;
}
std::string VexaLocator::lastTimeStamp() const {
  std::lock_guard lock(mutex_);
  return lastTimeStamp_;
}
bool VexaLocator::isRequestingLocation() const {
  std::lock_guard lock(mutex_);
  return isRequestingLocation_;
}
void VexaLocator::setDelegate(std::weak_ptr<VexaLocatorDelegate> delegate) { delegate_.set(std::move(delegate)); }

void VexaLocator::appDidBecomeActive() {
  foundation::MainQueue::postAfter(kForegroundDelay, [this, here = provider_.watch()] {
    if (here) startMonitoringOnMain();
  });
}

}  // namespace kestra
