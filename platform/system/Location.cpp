#include "platform/foundation/ProgramThreads.h"
#include "platform/system/Location.h"

#include <dbus/dbus.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "platform/foundation/MainQueue.h"

namespace system_info {

namespace {

// Never destroyed: threads still at work while the process exits may read it. The provider
// in force is the caller's (or GeoClue, made on first use), held behind the door.
struct SharedState {
  std::mutex mutex;  // held while the provider is replaced or made, so GeoClue is made once
  foundation::CallerSlot<LocationProvider> shared{"LocationProvider"};
};

SharedState& sharedState() {
  static auto* s = new SharedState();
  return *s;
}

// Runs a fixed gdbus command line (no outside text is ever put into it) and returns its
// output, or nothing when it failed.
std::optional<std::string> gdbus(const std::string& arguments) {
  const std::string command = "timeout 10 gdbus " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 512> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// Whether GeoClue answers a ping on the bus at `address` (empty: the system bus) within
// `limit`, counted from the dialling through the bus's greeting to the answer. Asked over the
// bus directly, without starting a program: this runs at every launch where location is on.
bool geoClueAnswers(const std::string& address, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  const char* systemBus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string where =
      !address.empty() ? address : systemBus && *systemBus ? systemBus : "unix:path=/var/run/dbus/system_bus_socket";
  dbus_threads_init_default();
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* connection = dbus_connection_open_private(where.c_str(), &err);
  if (!connection) {
    dbus_error_free(&err);
    return false;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  // The sign-in first, within the deadline: a call made before it would wait for it without
  // any limit.
  while (!dbus_connection_get_is_authenticated(connection) && left() > 0)
    if (!dbus_connection_read_write(connection, int(left()))) break;
  // One call, answered with `signature` before the deadline.
  auto answered = [&](const char* destination, const char* path, const char* iface, const char* method,
                      const char* signature) {
    if (!dbus_connection_get_is_authenticated(connection) || left() <= 0) return false;
    DBusMessage* call = dbus_message_new_method_call(destination, path, iface, method);
    if (!call) return false;
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, int(left()), &err);
    dbus_message_unref(call);
    if (!reply) {
      dbus_error_free(&err);
      return false;
    }
    const bool ok = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN &&
                    dbus_message_has_signature(reply, signature);
    dbus_message_unref(reply);
    return ok;
  };
  // The bus hears nothing else from a connection before its greeting.
  const bool answers =
      answered(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello", "s") &&
      answered("org.freedesktop.GeoClue2", "/org/freedesktop/GeoClue2/Manager", "org.freedesktop.DBus.Peer", "Ping", "");
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  return answers;
}

// "call <bus> --dest org.freedesktop.GeoClue2 --object-path ".
std::string dest(const std::string& bus) { return "call " + bus + " --dest org.freedesktop.GeoClue2 --object-path "; }

std::optional<std::string> objectPath(const std::string& text) {
  std::smatch m;
  static const std::regex re("objectpath '([^']+)'");
  if (std::regex_search(text, m, re)) return m[1].str();
  return std::nullopt;
}

std::optional<double> number(const std::string& text, const char* name) {
  const std::string key = std::string("'") + name + "': <";
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  const char* start = text.c_str() + at + key.size();
  char* end = nullptr;
  const double v = std::strtod(start, &end);
  if (end == start || *end != '>' || !std::isfinite(v)) return std::nullopt;
  return v;
}

// One fix from GeoClue, waiting at most about 30 s for it.
std::optional<LocationFix> geoClueFix(const std::string& bus) {
  const std::string target = dest(bus);
  auto client = gdbus(target + "/org/freedesktop/GeoClue2/Manager --method org.freedesktop.GeoClue2.Manager.GetClient");
  auto path = client ? objectPath(*client) : std::nullopt;
  if (!path) return std::nullopt;
  const std::string on = target + *path + " --method ";
  gdbus(on + "org.freedesktop.DBus.Properties.Set org.freedesktop.GeoClue2.Client DesktopId \"<'kestra-agent'>\"");
  gdbus(on + "org.freedesktop.DBus.Properties.Set org.freedesktop.GeoClue2.Client RequestedAccuracyLevel \"<uint32 8>\"");
  if (!gdbus(on + "org.freedesktop.GeoClue2.Client.Start")) return std::nullopt;
  std::optional<LocationFix> fix;
  for (int i = 0; i < 60 && !fix; ++i) {
    auto loc = gdbus(on + "org.freedesktop.DBus.Properties.Get org.freedesktop.GeoClue2.Client Location");
    auto locPath = loc ? objectPath(*loc) : std::nullopt;
    if (locPath && *locPath != "/") {
      auto all = gdbus(target + *locPath +
                       " --method org.freedesktop.DBus.Properties.GetAll org.freedesktop.GeoClue2.Location");
      if (all) fix = parseGeoClueLocation(*all);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  gdbus(on + "org.freedesktop.GeoClue2.Client.Stop");
  return fix;
}

}  // namespace

std::optional<LocationFix> parseGeoClueLocation(std::string_view view) {
  const std::string text(view);
  auto lat = number(text, "Latitude");
  auto lon = number(text, "Longitude");
  if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180) return std::nullopt;
  LocationFix f;
  f.latitude = *lat;
  f.longitude = *lon;
  f.altitude = number(text, "Altitude").value_or(0);
  f.horizontalAccuracy = number(text, "Accuracy").value_or(0);
  f.timestamp = std::chrono::system_clock::now();
  return f;
}

std::shared_ptr<LocationProvider> LocationProvider::shared() {
  auto& state = sharedState();
  std::lock_guard lock(state.mutex);
  if (!state.shared.present()) state.shared.keep(std::make_shared<GeoClueLocationProvider>());
  return state.shared.forCaller();
}

void LocationProvider::setShared(std::shared_ptr<LocationProvider> provider) {
  auto& state = sharedState();
  std::lock_guard lock(state.mutex);
  state.shared.keep(std::move(provider));
}

// ---- GeoClue ---------------------------------------------------------------------------------

GeoClueLocationProvider::GeoClueLocationProvider(std::string busAddress) : bus_("--system") {
  // Only a plain address is used (it goes on a command line); anything else leaves GeoClue
  // unused.
  if (!busAddress.empty()) {
    address_ = busAddress.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789=,/:_.-") ==
                       std::string::npos
                   ? std::move(busAddress)
                   : "invalid:";
    bus_ = "--address " + address_;
  }
}

bool GeoClueLocationProvider::locationServicesEnabled() {
  auto known = [this]() -> std::optional<bool> {
    std::lock_guard lock(mutex_);
    return available_;
  };
  if (auto answer = known()) return *answer;
  // A second caller waits for the first one's answer; `servicesKnown` never waits for it.
  std::lock_guard asking(asking_);
  if (auto answer = known()) return *answer;
  const bool answer = geoClueAnswers(address_, std::chrono::seconds(2));
  std::lock_guard lock(mutex_);
  available_ = answer;
  return answer;
}

bool GeoClueLocationProvider::servicesKnown() {
  std::lock_guard lock(mutex_);
  return available_.has_value();
}

LocationAuthorization GeoClueLocationProvider::authorizationStatus() {
  return locationServicesEnabled() ? LocationAuthorization::Always : LocationAuthorization::NotDetermined;
}

void GeoClueLocationProvider::requestLocation(Completion completion) {
  foundation::runOnProgramThread([bus = bus_, completion = std::move(completion)] {
    auto fix = geoClueFix(bus);
    foundation::MainQueue::post([completion, fix] {
      if (fix)
        completion(fix, {});
      else
        completion(std::nullopt, {"kCLErrorDomain", 0, "The location is unknown."});
    });
  });
}

// ---- Simulated ----------------------------------------------------------------------------------

bool SimulatedLocationProvider::locationServicesEnabled() {
  std::lock_guard lock(mutex_);
  return enabled_;
}
LocationAuthorization SimulatedLocationProvider::authorizationStatus() {
  std::lock_guard lock(mutex_);
  return status_;
}
void SimulatedLocationProvider::requestAlwaysAuthorization() {
  std::lock_guard lock(mutex_);
  if (status_ == LocationAuthorization::NotDetermined) status_ = answer_;
}
void SimulatedLocationProvider::requestWhenInUseAuthorization() { requestAlwaysAuthorization(); }
void SimulatedLocationProvider::requestLocation(Completion completion) {
  std::lock_guard lock(mutex_);
  ++requests_;
  pending_.push_back(std::move(completion));
}
void SimulatedLocationProvider::setServicesEnabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}
void SimulatedLocationProvider::setAuthorization(LocationAuthorization a) {
  std::lock_guard lock(mutex_);
  status_ = a;
}
void SimulatedLocationProvider::setAuthorizationAnswer(LocationAuthorization a) {
  std::lock_guard lock(mutex_);
  answer_ = a;
}
size_t SimulatedLocationProvider::pendingRequests() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}
size_t SimulatedLocationProvider::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
void SimulatedLocationProvider::deliver(const LocationFix& fix) {
  std::vector<Completion> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(pending_);
  }
  for (auto& c : waiting) foundation::MainQueue::post([c, fix] { c(fix, {}); });
}
void SimulatedLocationProvider::fail() {
  std::vector<Completion> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(pending_);
  }
  for (auto& c : waiting) foundation::MainQueue::post([c] { c(std::nullopt, {"kCLErrorDomain", 0, "The location is unknown."}); });
}

}  // namespace system_info
