#include "platform/foundation/ProgramThreads.h"
#include "platform/system/NetworkInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"
#include "platform/system/NetworkManagerWifi.h"

namespace system_info {

namespace {

// Never destroyed: threads still at work while the process exits may read it. The source in
// force is the caller's (or the Linux source, made on first use), held behind the door.
struct NetworkState {
  std::mutex mutex;  // held while the source is replaced or made, so the Linux source is made once
  foundation::CallerSlot<NetworkInfo> shared{"NetworkInfo"};
};

NetworkState& networkState() {
  static auto* s = new NetworkState();
  return *s;
}

// The running program's configuration folder (Paths::configDir).
std::filesystem::path defaultConfigDir() { return foundation::Paths::configDir(); }

}  // namespace

std::shared_ptr<NetworkInfo> NetworkInfo::shared() {
  auto& state = networkState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.shared.present()) state.shared.keep(std::make_shared<LinuxNetworkInfo>(defaultConfigDir()));
  return state.shared.forCaller();
}

void NetworkInfo::setShared(std::shared_ptr<NetworkInfo> info) {
  auto& state = networkState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.shared.keep(std::move(info));
}

// Shared with the query threads, which may outlive the source.
struct LinuxNetworkInfo::WifiQuery {
  std::mutex mutex;
  std::condition_variable done;
  bool running = false;
  uint64_t finished = 0;
  bool lastTimedOut = false;
  std::optional<WifiNetwork> last;  // NetworkManager's last answer
  std::chrono::steady_clock::time_point answeredAt{};
};

// An answer this fresh is used again (a caller often asks whether there is Wi-Fi, then
// which network it is).
constexpr auto kWifiAnswerReuse = std::chrono::seconds(2);

LinuxNetworkInfo::LinuxNetworkInfo(std::filesystem::path configDir, std::string networkManagerBus)
    : configDir_(std::move(configDir)), bus_(std::move(networkManagerBus)), query_(std::make_shared<WifiQuery>()) {}

void LinuxNetworkInfo::setWifiQueryTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard<std::mutex> lock(query_->mutex);
  timeout_ = timeout;
}

std::optional<WifiNetwork> LinuxNetworkInfo::networkManagerWifi() const {
  auto q = query_;
  std::unique_lock<std::mutex> lock(q->mutex);
  // An earlier query still waits for NetworkManager: answer with what is known.
  if (q->running) return q->last;
  if (q->finished > 0 && !q->lastTimedOut && std::chrono::steady_clock::now() - q->answeredAt < kWifiAnswerReuse)
    return q->last;
  q->running = true;
  const uint64_t before = q->finished;
  const auto timeout = timeout_;
  foundation::runOnProgramThread([q, bus = bus_, timeout] {
    foundation::Error error;
    auto wifi = queryNetworkManagerWifi(bus, timeout, &error);
    std::lock_guard<std::mutex> l(q->mutex);
    q->running = false;
    ++q->finished;
    q->lastTimedOut = error.isError() && error.code == -1001;
    q->last = error.isError() ? std::nullopt : wifi;
    q->answeredAt = std::chrono::steady_clock::now();
    q->done.notify_all();
  });
  // After a query that timed out, the next ones refresh in the background only: a
  // NetworkManager that hangs costs the caller one time-out, not one per call.
  if (!q->lastTimedOut)
    q->done.wait_for(lock, timeout + std::chrono::milliseconds(100), [&] { return q->finished != before; });
  return q->last;
}

std::optional<WifiNetwork> LinuxNetworkInfo::configured() const {
  const char* ssid = std::getenv("KESTRA_WIFI_SSID");
  const char* bssid = std::getenv("KESTRA_WIFI_BSSID");
  if ((ssid && *ssid) || (bssid && *bssid)) {
    WifiNetwork w;
    if (ssid && *ssid) w.ssid = ssid;
    if (bssid && *bssid) w.bssid = bssid;
    return w;
  }
  // Not from a folder another user owns or may change: the network would be theirs to say.
  if (!foundation::Paths::folderProblem(configDir_).empty()) return std::nullopt;
  if (!foundation::Paths::fileOwnerProblem(configDir_ / "wifi.json").empty()) return std::nullopt;
  auto read = foundation::files::readFile(configDir_ / "wifi.json", {.maxBytes = 64 * 1024});
  if (!read.ok()) {
    if (!read.absent()) std::fprintf(stderr, "NetworkInfo: %s; no Wi-Fi network configured\n", read.problem().describe().c_str());
    return std::nullopt;
  }
  auto j = foundation::parseJson(read.bytes());
  if (!j || !j->is_object()) {
    std::fprintf(stderr, "NetworkInfo: %s is not a Wi-Fi network's settings; none configured\n",
                 (configDir_ / "wifi.json").c_str());
    return std::nullopt;
  }
  WifiNetwork w;
  if (auto it = j->find("SSID"); it != j->end() && it->is_string()) w.ssid = it->get<std::string>();
  if (auto it = j->find("BSSID"); it != j->end() && it->is_string()) w.bssid = it->get<std::string>();
  if (!w.ssid && !w.bssid) return std::nullopt;
  return w;
}

std::vector<std::string> LinuxNetworkInfo::wirelessInterfaces() const {
  std::vector<std::string> out;
  // The system's interfaces: none when it does not list them.
  const auto listing = foundation::files::listFolder("/sys/class/net");
  if (!listing.ok()) return out;
  std::error_code ec;
  for (const auto& e : listing.entries())
    if (std::filesystem::exists(e.path / "wireless", ec)) out.push_back(e.name);
  return out;
}

bool LinuxNetworkInfo::hasWifiInterface() const {
  return !wirelessInterfaces().empty() || configured().has_value() || networkManagerWifi().has_value();
}

std::optional<WifiNetwork> LinuxNetworkInfo::currentWifi() const {
  if (auto w = networkManagerWifi()) return w;
  return configured();
}

std::vector<InterfaceAddress> LinuxNetworkInfo::ipv4Addresses() const {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
    char mask[INET_ADDRSTRLEN] = {};
    if (a->ifa_netmask && a->ifa_netmask->sa_family == AF_INET) {
      auto* m = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
      if (!::inet_ntop(AF_INET, &m->sin_addr, mask, sizeof mask)) mask[0] = 0;
    }
    out.push_back({a->ifa_name, text, mask});
  }
  ::freeifaddrs(list);
  return out;
}

std::string LinuxNetworkInfo::primaryInterface() const {
  if (const char* name = std::getenv("KESTRA_WIFI_INTERFACE"); name && *name) return name;
  auto wireless = wirelessInterfaces();
  if (!wireless.empty()) return wireless.front();
  for (auto& a : ipv4Addresses()) {
    if (a.interface != "lo") return a.interface;
  }
  return "lo";
}

void FixedNetworkInfo::setWifi(std::optional<WifiNetwork> wifi) {
  std::lock_guard<std::mutex> lock(mutex_);
  wifi_ = std::move(wifi);
}
void FixedNetworkInfo::setHasWifiInterface(bool has) {
  std::lock_guard<std::mutex> lock(mutex_);
  hasWifi_ = has;
}
void FixedNetworkInfo::setAddresses(std::vector<InterfaceAddress> addresses) {
  std::lock_guard<std::mutex> lock(mutex_);
  addresses_ = std::move(addresses);
}
void FixedNetworkInfo::setPrimaryInterface(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  primary_ = std::move(name);
}
bool FixedNetworkInfo::hasWifiInterface() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasWifi_;
}
std::optional<WifiNetwork> FixedNetworkInfo::currentWifi() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasWifi_) return std::nullopt;
  return wifi_;
}
std::vector<InterfaceAddress> FixedNetworkInfo::ipv4Addresses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return addresses_;
}
std::string FixedNetworkInfo::primaryInterface() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return primary_;
}

}  // namespace system_info
