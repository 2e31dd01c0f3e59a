/*
 * Keeps one identifier for the installation in two stores and settles disagreements between them
 * each time it is read. Reading and setting the identifier share one process-wide mutex, so a set
 * cannot land halfway through a reconciliation. The phone number lives in the keychain alone and
 * is handled without that lock. The team prefix is looked up in the user defaults first, then
 * taken from a keychain item, and saved in the defaults for later calls.
 */
#include "sdk/agent/VexaIdentifier.h"

#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "platform/security/KeychainItems.h"
#include "sdk/agent/UICKeyChainStore.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/agent/VexaLog.h"

namespace kestra {

namespace {
constexpr const char* kUUIDKey = "UUID";
constexpr size_t kMinimumLength = 6;

// Length is the only check: "abcde" (5) counts as missing, "abcdef" (6) is accepted.
bool valid(const std::optional<std::string>& s) { return s && s->size() >= kMinimumLength; }

// The agent's queues ask at the same time; one reconciliation at a time keeps them from
// making two identifiers on a fresh installation.
std::mutex& identityMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string VexaIdentifier::getUUID() {
  std::lock_guard lock(identityMutex());
  auto& defaults = foundation::UserDefaults::standard();
  auto& keychain = UICKeyChainStore::sharedStore();
  const KeychainText stored = keychain.readText(kUUIDKey);
  // A keychain that could not be read is not one without an identifier: the one the user
  // defaults keep (or a fresh one) serves meanwhile, and the keychain's wins once it reads.
  if (!stored.isFound() && !stored.isAbsent())
    VexaLog("<OKTVexa> The device identifier could not be read from the keychain (%s)", stored.error().text.c_str());
  const std::optional<std::string> k = stored.isFound() ? std::optional(stored.text()) : std::nullopt;
  const std::optional<std::string> d = defaults.stringForKey(kUUIDKey);
  if (valid(k) && valid(d)) {
    // Writes only on a difference, so the usual call with matching stores changes nothing.
    if (*k != *d) {
      foundation::noteIfNotKept(defaults.setString(kUUIDKey, *k), "The agent's setting " + std::string(kUUIDKey));
    }
    return *k;
  }
  if (valid(k)) {
    foundation::noteIfNotKept(defaults.setString(kUUIDKey, *k), "The agent's setting " + std::string(kUUIDKey));
    return *k;
  }
  // Also reached when the keychain holds a too short value: with "abc" there and "abcdef12" in the
  // defaults, the latter is returned and written over "abc".
  if (valid(d)) {
    keychain.setString(*d, std::string(kUUIDKey));
    return *d;
  }
  const std::string fresh = foundation::uuidString();
  foundation::noteIfNotKept(defaults.setString(kUUIDKey, fresh), "The agent's setting " + std::string(kUUIDKey));
  keychain.setString(fresh, std::string(kUUIDKey));
  return fresh;
}

// Takes any length, but a value under 6 characters is treated as missing by the next getUUID.
void VexaIdentifier::setUUID(const std::string& uuid) {
  std::lock_guard lock(identityMutex());
  auto& defaults = foundation::UserDefaults::standard();
  foundation::noteIfNotKept(defaults.setString(kUUIDKey, uuid), "The agent's setting " + std::string(kUUIDKey));
  UICKeyChainStore::sharedStore().setString(uuid, std::string(kUUIDKey));
}

void VexaIdentifier::setPhoneNumber(const std::optional<std::string>& number) {
  UICKeyChainStore::sharedStore().setString(number, std::string("phoneNumber"));
}

std::optional<std::string> VexaIdentifier::getPhoneNumber(Error* error) {
  const KeychainText number = UICKeyChainStore::sharedStore().readText("phoneNumber");
  // An absent number leaves `error` untouched, which lets the caller tell "none stored" from
  // "could not read".
  if (!number.isFound() && !number.isAbsent()) foundation::fail(error, number.error());
  return number.isFound() ? std::optional(number.text()) : std::nullopt;
}

std::optional<std::string> VexaIdentifier::bundleSeedID() {
  auto& defaults = foundation::UserDefaults::standard();
  if (auto team = defaults.stringForKey("TEAM_ID"); team && !team->empty()) return team;
  nlohmann::json item = {{"class", "genp"}, {"acct", "bundleSeedID"}, {"svce", ""}};
  std::vector<nlohmann::json> found;
  int status = security::KeychainItems::shared().copyMatching(item, false, &found);
  // Only a definite "not found" creates the item; any other failure falls through to the check
  // below and yields nothing.
  if (status == security::kSecItemNotFound) {
    // The publisher's prefix: configured, or made once for this user.
    const char* configured = std::getenv("KESTRA_TEAM_ID");
    std::string prefix = configured && *configured ? configured : foundation::uuidString().substr(0, 10);
    // Applies to a configured prefix too: "AB-12" becomes "AB12".
    std::erase(prefix, '-');
    item["agrp"] = prefix + "." + VexaAppSettings::bundleIdentifier();
    status = security::KeychainItems::shared().add(item);
    // The item just added stands in for a search result, so both paths share the checks below.
    if (status == security::kSecSuccess) found = {item};
  }
  if (status != security::kSecSuccess || found.empty() || !found.front().contains("agrp") ||
      !found.front()["agrp"].is_string())
    return std::nullopt;
  const std::string group = found.front()["agrp"].get<std::string>();
  // "TEAM1.com.example.app" gives "TEAM1"; a group without a dot is kept whole, and one starting
  // with a dot gives an empty team, rejected next.
  const std::string team = group.substr(0, group.find('.'));
  if (team.empty()) return std::nullopt;
  foundation::noteIfNotKept(defaults.setString("TEAM_ID", team), "The agent's setting \"TEAM_ID\"");
  return team;
}

}  // namespace kestra
