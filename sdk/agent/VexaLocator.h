#pragma once
// VexaLocator: the phone's position for the agent. It asks for one fix at a time (never
// tracks), only while user defaults "locationEnabled" is on, the application explains its
// use of the location, location services are on and the user has not refused; it keeps the
// last fix, saves it in user defaults "OKTVEXA_SAVED_LOCATION" and tells its delegate (the
// agent) of each new fix. Without a fix (or with location off) it answers a placeholder at
// 0, 0 whose method is "Unknown".
//
// The provider is the caller's code where the caller installed one: every call into it runs
// behind the door, and one that throws fails that step only. A request whose provider threw
// (asked whether location is on, for its authorization, or for the fix) has ended, and the
// next request goes out; so does the next after a fix or a failure.
//
// The caller may let go of the locator from inside its delegate's callback (or the provider's
// answer): the locator ends there, and nothing of it is touched once the callback returns.
//
// Threads: requests and the provider's answers run on the main queue; the readers may be
// called from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system/Location.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

using system_info::LocationFix;

inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kVexaApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";

class VexaLocatorDelegate : public virtual KXDelegate {
 public:
  virtual ~VexaLocatorDelegate() = default;
  virtual void didUpdateLocation(const LocationFix& /*location*/) {}
};

class VexaLocator {
 public:
  static VexaLocator& sharedLocator();
  // A locator over `provider` (tests); it does not start monitoring by itself.
  explicit VexaLocator(std::shared_ptr<system_info::LocationProvider> provider, bool observeApplication = false);
  ~VexaLocator();

  bool isLocationEnabled() const;
  bool isLocationPermissionPlistAvailable() const;
  // Both run on the main queue (posted when called elsewhere).
  void startMonitoringLocation();
  void requestNewLocation();

  // The last fix ("GPS"), or the saved placeholder at 0, 0 ("Unknown").
  LocationFix location();
  double lastLatitude();
  double lastLongitude();
  double lastAltitude();
  std::optional<foundation::WallTime> timeStamp();
  void saveLocation(const LocationFix& location, const std::string& method);

  std::string locationMethod() const;
  std::string lastTimeStamp() const;
  bool isRequestingLocation() const;
  void setDelegate(std::weak_ptr<VexaLocatorDelegate> delegate);

  void appDidBecomeActive();
  void appDidEnterBackground() {}

 private:
  using Provider = KXDelegateSlot<system_info::LocationProvider>;
  bool permitted();
  // The provider's answers, behind the door: nothing when it threw.
  std::optional<bool> servicesEnabled();
  std::optional<system_info::LocationAuthorization> authorization();
  // Runs `then(true)` on the main queue once the provider has been asked whether the location
  // service answers, on a thread of its own (on a desktop a D-Bus call of up to 2 s), so that
  // the main thread never waits for the system. `then` does not ask again, whatever the
  // provider answered (or threw), so a provider that never learns cannot keep it asking.
  void askServicesThen(void (VexaLocator::*then)(bool asked));
  bool servicesKnownNow();
  void startMonitoringOnMain(bool asked = false);
  void requestOnMain(bool asked = false);
  void didUpdateLocations(const LocationFix& fix, uint64_t request);
  // Ends request `request` (a fix, a failure, or a provider that threw) unless another has begun.
  void endRequest(uint64_t request);
  std::optional<LocationFix> enabledFix();

  // The caller's provider (`LocationProvider::setShared`), called only behind the door. Its
  // life is the locator's: work posted for later, and the code after a call out, go on only
  // while it is there (a delegate may let go of the locator from inside its callback).
  Provider provider_{"VexaLocator"};
  mutable std::mutex mutex_;
  std::optional<LocationFix> lastLocation_;
  std::string lastTimeStamp_;
  bool isRequestingLocation_ = false;
  // The request in flight: its answer, and only its answer, ends it.
  uint64_t request_ = 0;
  std::string locationMethod_ = "Unknown";
  // Told of each fix behind the door (KXCallerDoor.h).
  KXDelegateSlot<VexaLocatorDelegate> delegate_{"VexaLocator"};
  bool observing_ = false;
};

}  // namespace kestra
