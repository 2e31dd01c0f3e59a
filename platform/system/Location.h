#pragma once
// Where the phone is. `LocationProvider::shared()` is the source in force: on Linux the
// GeoClue service over the system D-Bus (asked directly whether it runs, and through the
// `gdbus` tool for a fix), which reports "services off" where GeoClue does not run; tests
// install a `SimulatedLocationProvider`.
//
// A request gives one fix or one failure, on the main queue, exactly once. Authorization
// follows the platform's model (not determined, restricted, denied, always, when in use);
// GeoClue asks its own agent, so it reports "always" once the service answers.
//
// A provider is the caller's code where the caller installs one (`setShared`): the agent holds
// it in the door's slot and calls it only behind the door (platform/foundation/CallerDoor.h),
// so a provider that throws fails that call and nothing more. A request's completion runs
// behind the door too, whoever calls it.
//
// Thread-safe. Nothing here throws.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/CallerDoor.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

namespace system_info {

struct LocationFix {
  double latitude = 0;
  double longitude = 0;
  double altitude = 0;
  double horizontalAccuracy = 0;
  double verticalAccuracy = 0;
  foundation::WallTime timestamp{};
};

enum class LocationAuthorization { NotDetermined, Restricted, Denied, Always, WhenInUse };

// A fix from the text `gdbus` prints for GeoClue's Location properties ("({'Latitude':
// <51.5>, 'Longitude': <-0.12>, ...},)"); nothing without both coordinates in range.
std::optional<LocationFix> parseGeoClueLocation(std::string_view text);

// The names a request's completion is logged under when it throws.
struct LocationCompletionNames {
  static constexpr const char* owner = "LocationProvider";
  static constexpr std::string_view name = "requestLocation's completion";
};

class LocationProvider : public virtual foundation::CallerInterface {
 public:
  // Called as a function, behind the door (CallerDoor.h); a lambda goes where one is taken.
  using Completion = foundation::CallerCompletion<LocationCompletionNames,
                                                  void(std::optional<LocationFix>, foundation::Error)>;
  ~LocationProvider() override = default;
  virtual bool locationServicesEnabled() = 0;
  // Whether `locationServicesEnabled` answers at once: false while it would first have to ask
  // the system (which may take seconds), so that a caller on the main thread asks elsewhere.
  virtual bool servicesKnown() { return true; }
  virtual LocationAuthorization authorizationStatus() = 0;
  virtual void requestAlwaysAuthorization() {}
  virtual void requestWhenInUseAuthorization() {}
  // One fix, delivered on the main queue.
  virtual void requestLocation(Completion completion) = 0;

  static std::shared_ptr<LocationProvider> shared();
  // nullptr restores GeoClue.
  static void setShared(std::shared_ptr<LocationProvider> provider);
};

class GeoClueLocationProvider final : public LocationProvider {
 public:
  // `busAddress`: a D-Bus address to find GeoClue on; empty means the system bus.
  explicit GeoClueLocationProvider(std::string busAddress = {});
  // Asks GeoClue once (a D-Bus call, up to 2 s) and keeps the answer.
  bool locationServicesEnabled() override;
  bool servicesKnown() override;
  LocationAuthorization authorizationStatus() override;
  void requestLocation(Completion completion) override;

 private:
  std::string address_;  // the bus's address; empty: the system bus
  std::string bus_;      // the gdbus option that names the bus
  std::mutex asking_;  // held while GeoClue is asked, so it is asked once
  std::mutex mutex_;   // guards the answer only, never held while asking
  std::optional<bool> available_;
};

// A provider whose answers the test decides: requests wait until `deliver` or `fail`.
class SimulatedLocationProvider final : public LocationProvider {
 public:
  bool locationServicesEnabled() override;
  LocationAuthorization authorizationStatus() override;
  void requestAlwaysAuthorization() override;
  void requestWhenInUseAuthorization() override;
  void requestLocation(Completion completion) override;

  void setServicesEnabled(bool on);
  void setAuthorization(LocationAuthorization a);
  // What a "not determined" status becomes when authorization is requested.
  void setAuthorizationAnswer(LocationAuthorization a);
  size_t pendingRequests() const;
  size_t requestCount() const;
  // Answers every waiting request with `fix` / with an error.
  void deliver(const LocationFix& fix);
  void fail();

 private:
  mutable std::mutex mutex_;
  bool enabled_ = true;
  LocationAuthorization status_ = LocationAuthorization::Always;
  LocationAuthorization answer_ = LocationAuthorization::Always;
  std::vector<Completion> pending_;
  size_t requests_ = 0;
};

}  // namespace system_info
