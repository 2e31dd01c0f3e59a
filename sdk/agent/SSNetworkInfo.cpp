/*
 * Answers questions about the machine's Wi-Fi and cellular networks from three places: the
 * installed network facts source, files below the info root, and an HTTPS lookup service. Most
 * address questions go through lastEntryOf, which picks one interface entry, and the small helpers
 * around it take the address, netmask, broadcast or hardware address from there. Nothing is
 * cached, so two calls in a row may see different networks. The one shared state is the lookup
 * configuration, which a mutex guards and the external lookup copies before it sends its request.
 * A fact that is missing or malformed comes back as an empty optional.
 */
#include "sdk/agent/SSNetworkInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpClient.h"
#include "platform/system/NetworkInfo.h"
#include "sdk/agent/SSInfo.h"
#include "sdk/agent/VexaPhonePlugins.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace kestra {

namespace {

// Never destroyed: the agent's threads may read it while the process exits.
struct LookupState {
  std::mutex mutex;
  std::string origin, caFile;  // guarded by mutex
};

LookupState& lookupState() {
  static LookupState* const s = new LookupState;
  return *s;
}

// Asks the network facts source in force (the caller's, where one is installed) behind the
// door: one that throws answers `fallback`, as a machine without the fact.
template <class R, class F>
R askNetwork(std::string_view name, R fallback, F&& ask) {
  // The slot is built for each question and reads the shared source anew, so a source installed
  // later takes effect from the next question on.
  KXDelegateSlot<system_info::NetworkInfo> source("SSNetworkInfo");
  source.keep(system_info::NetworkInfo::shared());
  return source.ask<R>(name, std::forward<F>(ask)).valueOr(std::move(fallback));
}

// The last IPv4 address of the Wi-Fi or the cellular interface (a later address replaces an
// earlier one).
std::optional<system_info::InterfaceAddress> lastEntryOf(bool cellular) {
  // Asked once before the loop, so that all entries are compared with the same interface name.
  const std::string wifi =
      askNetwork<std::string>("primaryInterface", {}, [](system_info::NetworkInfo& n) { return n.primaryInterface(); });
  std::optional<system_info::InterfaceAddress> found;
  for (const auto& a : askNetwork<std::vector<system_info::InterfaceAddress>>(
           "ipv4Addresses", {}, [](system_info::NetworkInfo& n) { return n.ipv4Addresses(); })) {
    // The cellular case is a prefix match that takes in wwan0, wwan1 and so on; the Wi-Fi case
    // needs the exact name of the primary interface.
    const bool match = cellular ? a.interface.starts_with("wwan") : a.interface == wifi;
    if (match) found = a;
  }
  return found;
}

std::optional<std::string> nonEmptyText(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> lastAddressOf(bool cellular) {
  const auto entry = lastEntryOf(cellular);
  // An entry whose address is empty counts as no address, which also makes connectedToWiFi and
  // connectedToCellNetwork false.
  return entry ? nonEmptyText(entry->address) : std::nullopt;
}

std::optional<std::string> netmaskOf(bool cellular) {
  const auto entry = lastEntryOf(cellular);
  return entry ? nonEmptyText(entry->netmask) : std::nullopt;
}

std::optional<std::string> broadcastOf(bool cellular) {
  const auto entry = lastEntryOf(cellular);
  return entry ? ipv4BroadcastAddress(entry->address, entry->netmask) : std::nullopt;
}

// The two networks differ in what they need. The cellular interface name comes from an address
// entry, so without an address there is no hardware address; the Wi-Fi name is the primary
// interface, which is known without one.
std::optional<std::string> macOf(bool cellular) {
  std::string name;
  if (cellular) {
    const auto entry = lastEntryOf(true);
    if (!entry) return std::nullopt;
    name = entry->interface;
  } else {
    name = askNetwork<std::string>("primaryInterface", {},
                                   [](system_info::NetworkInfo& n) { return n.primaryInterface(); });
  }
  // An interface name is one path component.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  // No address known when the system does not give it.
  const auto text = foundation::files::readFile(SSInfoRoot::root() / "sys/class/net" / name / "address", {.maxBytes = 4096});
  // The file's text ends with a newline, which macAddressFromText strips before it checks the
  // form.
  return text.ok() ? SSNetworkInfo::macAddressFromText(text.bytes()) : std::nullopt;
}

// The argument goes into s_addr unswapped, because in_addr holds its bytes in network order.
// Swapping here would print the parts backwards.
std::string dotted(uint32_t networkOrder) {
  in_addr address{};
  address.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  // A failed conversion gives an empty text, which getAddrStringByIndex turns into no value.
  return ::inet_ntop(AF_INET, &address, text, sizeof text) ? text : "";
}

std::string envOr(const char* name) {
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  // Unset and empty therefore look the same to the caller.
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::optional<std::string> SSNetworkInfo::cellIPAddress() { return lastAddressOf(true); }
std::optional<std::string> SSNetworkInfo::wiFiIPAddress() { return lastAddressOf(false); }
// Being connected means having an IPv4 address on the interface; the link state is not asked for.
bool SSNetworkInfo::connectedToCellNetwork() { return cellIPAddress().has_value(); }
bool SSNetworkInfo::connectedToWiFi() { return wiFiIPAddress().has_value(); }
std::optional<std::string> SSNetworkInfo::cellMACAddress() { return macOf(true); }
std::optional<std::string> SSNetworkInfo::wiFiMACAddress() { return macOf(false); }
std::optional<std::string> SSNetworkInfo::cellNetmaskAddress() { return netmaskOf(true); }
std::optional<std::string> SSNetworkInfo::wiFiNetmaskAddress() { return netmaskOf(false); }
std::optional<std::string> SSNetworkInfo::cellBroadcastAddress() { return broadcastOf(true); }
std::optional<std::string> SSNetworkInfo::wiFiBroadcastAddress() { return broadcastOf(false); }

// The source is asked once for the test and again for the value, so the result can still be empty
// when the address goes away in between.
std::optional<std::string> SSNetworkInfo::currentIPAddress() {
  if (connectedToWiFi()) return wiFiIPAddress();
  if (connectedToCellNetwork()) return cellIPAddress();
  return std::nullopt;
}

std::optional<std::string> SSNetworkInfo::currentMACAddress() {
  // On Wi-Fi the answer is the Wi-Fi hardware address or nothing; a missing one does not fall
  // through to the cellular address.
  if (connectedToWiFi()) return wiFiMACAddress();
  if (connectedToCellNetwork()) return cellMACAddress();
  return std::nullopt;
}

std::optional<std::string> SSNetworkInfo::wiFiRouterAddress() {
  const auto routes = Route_Info::getRoutes();
  if (routes.empty()) return std::nullopt;
  // getRoutes gives at most one route, so back() is that route. A zero gateway, as on a directly
  // connected network, comes out as the text "default".
  return routes.back().getGateway();
}

std::optional<std::string> SSNetworkInfo::wifiName() {
  if (!askNetwork<bool>("hasWifiInterface", false, [](system_info::NetworkInfo& n) { return n.hasWifiInterface(); }))
    return "Not Found";
  const auto wifi = askNetwork<std::optional<system_info::WifiNetwork>>(
      "currentWifi", std::nullopt, [](system_info::NetworkInfo& n) { return n.currentWifi(); });
  if (!wifi) return "Not Found";
  // A joined network whose name is unknown or empty gives nothing, which callers can tell from the
  // text "Not Found" for no network.
  return wifi->ssid && !wifi->ssid->empty() ? wifi->ssid : std::nullopt;
}

std::optional<std::string> SSNetworkInfo::macAddressFromText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // Six pairs of digits and five colons make 6 * 2 + 5 = 17 characters.
  if (text.size() != 17) return std::nullopt;
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    // Positions 2, 5, 8, 11 and 14 must be colons, the others hex digits. The casts to unsigned
    // char matter because the ctype functions are undefined for negative char values.
    if (i % 3 == 2) {
      if (out[i] != ':') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(out[i]))) {
      return std::nullopt;
    } else {
      out[i] = char(std::toupper(static_cast<unsigned char>(out[i])));
    }
  }
  return out;
}

// ---- Routes ----------------------------------------------------------------------------------

std::optional<Route_Info> Route_Info::getRoute(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  // Splits at runs of blanks and tabs, so two tabs in a row make no empty field and the column
  // numbers below stay right.
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    // The last field has no separator after it; find_first_of then gives npos and min turns that
    // into the end of the line.
    const size_t end = std::min(line.find_first_of(" \t\r\n", start), line.size());
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  // The mask is field 7, so a usable line has at least eight fields.
  if (fields.size() < 8) return std::nullopt;
  // Takes one to eight hex digits without sign or prefix, so the value fits into 32 bits. Each
  // digit shifts the value by four bits: "1F" is 1, then 1 * 16 + 15 = 31.
  const auto hexWord = [](std::string_view text) -> std::optional<uint32_t> {
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value << 4 | uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return value;
  };
  // The table's header line falls out here, since "Destination" is not a hex number.
  const auto destination = hexWord(fields[1]), gateway = hexWord(fields[2]), flags = hexWord(fields[3]),
             mask = hexWord(fields[7]);
  constexpr uint32_t kRouteUp = 0x1;
  // Flags 0003 have the lowest bit set and pass; 0002 does not and the route is dropped.
  if (!destination || !gateway || !flags || !mask || !(*flags & kRouteUp)) return std::nullopt;
  Route_Info route;
  route.interface_ = std::string(fields[0]);
  // The kernel prints each address as the number its bytes make in this machine's order.
  route.addrs_[0] = *destination;
  route.addrs_[1] = *gateway;
  route.addrs_[2] = *mask;
  return route;
}

std::vector<Route_Info> Route_Info::getRoutes() {
  // No route known when the system does not give its table.
  auto read = foundation::files::readFile(SSInfoRoot::root() / "proc/net/route");
  if (!read.ok()) return {};
  const std::optional<std::string> text = read.take();
  size_t start = 0;
  // A last line without a newline ends at the text's size, and start = end + 1 then passes that
  // size and ends the loop.
  while (start < text->size()) {
    const size_t end = std::min(text->find('\n', start), text->size());
    if (auto route = getRoute(std::string_view(*text).substr(start, end - start))) return {*route};
    start = end + 1;
  }
  return {};
}

std::optional<std::string> Route_Info::getAddrStringByIndex(int index) const {
  if (index < 0 || index > 2) return std::nullopt;
  // Zero reads as "default" for each of the three fields, so a zero gateway or netmask gives that
  // text too.
  if (addrs_[index] == 0) return "default";
  return nonEmptyText(dotted(addrs_[index]));
}

void SSNetworkInfo::setPublicAddressLookup(std::string origin, std::string caFile) {
  auto& state = lookupState();
  // Both values change under one lock, so a lookup does not pair one setting's origin with
  // another's authorities.
  std::lock_guard lock(state.mutex);
  state.origin = std::move(origin);
  state.caFile = std::move(caFile);
}

std::optional<std::string> SSNetworkInfo::publicAddressFromAnswer(std::string_view body) {
  const auto json = foundation::parseJson(body);
  if (!json || !json->is_object()) return std::nullopt;
  const auto it = json->find("ip");
  // The type is tested before the read, because get<std::string> throws for a number or null.
  if (it == json->end() || !it->is_string()) return std::nullopt;
  const std::string ip = it->get<std::string>();
  // Four dotted parts of 0-255 (the broadcast of the address alone is the address, written
  // as the address's own form): a part with leading zeros ("010", read as octal by some
  // readers) is not that form, and the address would not be one address to every reader.
  if (ipv4BroadcastAddress(ip, "255.255.255.255") != ip) return std::nullopt;
  return ip;
}

std::optional<std::string> SSNetworkInfo::externalIPAddress() {
  if (!connectedToCellNetwork() && !connectedToWiFi()) return std::nullopt;
  // The configuration is copied out so that the lock is free during the request, which may take
  // seconds.
  std::string origin, caFile;
  {
    auto& state = lookupState();
    std::lock_guard lock(state.mutex);
    origin = state.origin;
    caFile = state.caFile;
  }
  // The environment replaces both values together: without a configured origin, a configured
  // authorities file is not used either.
  if (origin.empty()) {
    origin = envOr("KESTRA_PUBLIC_IP_URL");
    caFile = envOr("KESTRA_PUBLIC_IP_CA_FILE");
  }
  if (origin.empty()) return std::nullopt;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  ::net::HttpRequest request;
  // Trailing slashes are gone by now, so one slash stands between the origin and the query.
  request.url = origin + "/?format=json";
  request.caFile = caFile;
  // Like every request of the agent: https only, redirects included.
  request.protocols = "https";
  request.timeout = std::chrono::seconds(10);
  request.resourceTimeout = std::chrono::seconds(10);
  // The expected answer is a small JSON object, and the limit of 65536 bytes bounds what a service
  // can make this process hold.
  request.maxResponseSize = 64 * 1024;
  const auto response = ::net::HttpClient::sendSync(std::move(request));
  if (!response || response->status != 200) return std::nullopt;
  return publicAddressFromAnswer(response->body);
}

std::optional<std::string> SSCarrierInfo::carrierCountry() {
  const auto locale = SSLocalizationInfo::country();
  if (!locale) return std::nullopt;
  // In de_AT the underscore is at 2, so the region is the text from 3 on, "AT". Neither "fr" nor a
  // text that ends in the underscore has a region.
  const size_t underscore = locale->find('_');
  if (underscore == std::string::npos || underscore + 1 >= locale->size()) return std::nullopt;
  return locale->substr(underscore + 1);
}

}  // namespace kestra
