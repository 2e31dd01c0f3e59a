/*
 * Stores small texts and bytes under keys in the shared keychain item store, as generic passwords
 * of a service or internet passwords of a server. Each call builds a JSON query from the store's
 * fields, adds the key as "acct" and hands it to KeychainItems, whose status becomes a result or
 * an Error. Text calls are a UTF-8 layer over the data calls, and values travel as Base64 in
 * "v_Data". Static calls with a service build a temporary store for one operation. Calls for
 * shared web credentials complete with an error. A missing item is not an error.
 */
#include "sdk/agent/UICKeyChainStore.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/crypto/Digest.h"
#include "platform/foundation/Json.h"
#include "platform/security/KeychainItems.h"
#include "sdk/agent/VexaDoor.h"
#include "sdk/agent/VexaHelper.h"
#include "sdk/foundation/KXBase64.h"

namespace kestra {

using nlohmann::json;

namespace {

const char kKeyMessage[] = "the key must not to be nil";
const char kServerMessage[] =
    "the server property must not to be nil, should use 'keyChainStoreWithServer:protocolType:' initializer to "
    "instantiate keychain store";

// The position is the meaning: protocolType_ 1 is the first entry, 3 is "http" and 16 is "https".
// Inserting or reordering entries would change what existing numbers select and which stored items
// a query matches.
constexpr const char* kProtocols[] = {
    "ftp",   "ftpaccount", "http", "irc",      "nntp",       "pop3",     "smtp", "socks", "imap",  "ldap",
    "appletalk", "afp",    "telnet", "ssh",    "ftps",       "https",    "httpproxy", "httpsproxy", "ftpproxy",
    "smb",   "rtsp",       "rtspproxy", "daap", "eppc",       "nntps",    "ldaps", "telnets", "ircs", "pop3s"};
// Numbered from 1 like the protocols, so authenticationType_ 5 selects "httpbasic".
constexpr const char* kAuthTypes[] = {"ntlm", "msn", "dpa", "rpa", "httpbasic", "httpdigest", "htmlform", "default"};
// Numbered from 1 like the protocols, from 1 for "WhenUnlocked" to 7 for "AlwaysThisDeviceOnly".
constexpr const char* kAccessibility[] = {"WhenUnlocked",
                                          "AfterFirstUnlock",
                                          "Always",
                                          "WhenPasscodeSetThisDeviceOnly",
                                          "WhenUnlockedThisDeviceOnly",
                                          "AfterFirstUnlockThisDeviceOnly",
                                          "AlwaysThisDeviceOnly"};

// Numbers start at 1, so 0 and numbers past the table give null, and the callers then leave the
// attribute out.
template <size_t N>
const char* lookup(const char* const (&table)[N], long long index) {
  return index >= 1 && index <= static_cast<long long>(N) ? table[index - 1] : nullptr;
}

// For other item classes the result is null, and query() then has no "class" entry.
const char* classCode(long long itemClass) {
  if (itemClass == UICKeyChainStoreItemClassGenericPassword) return "genp";
  if (itemClass == UICKeyChainStoreItemClassInternetPassword) return "inet";
  return nullptr;
}

// Callers return the result as their own failure, so it has to be false; namesRefused negates it
// to say "refused".
bool argumentError(Error* error, const char* message) {
  return foundation::fail(error, {kUICKeyChainStoreErrorDomain, UICKeyChainStoreErrorInvalidArguments, message});
}
// A store whose folder was refused (another user's, or others may change it) says which
// folder and why after the usual text.
bool securityError(Error* error, int status, const security::KeychainItems& items) {
  std::string text = "Security error has occurred.";
  if (std::string problem = items.folderProblem(); !problem.empty()) text += " " + problem;
  if (std::string problem = items.readProblem(); !problem.empty()) text += " " + problem + ".";
  // The error's code is the store's own status and not one of this class's codes. readTextInside
  // depends on that to tell an unreadable store from a damaged item.
  return foundation::fail(error, {kUICKeyChainStoreErrorDomain, status, std::move(text)});
}
bool conversionError(Error* error, const char* message) {
  return foundation::fail(error, {kUICKeyChainStoreErrorDomain, UICKeyChainStoreErrorConversion, message});
}

std::string toBase64(const Bytes& b) { return KXBase64::encodeBase64WithData(b).value_or(""); }
std::optional<Bytes> fromBase64(const json& v) {
  // get<std::string> throws for a value that is not a string, so such a value counts as
  // undecodable here.
  if (!v.is_string()) return std::nullopt;
  return KXBase64::decodeBase64WithString(v.get<std::string>());
}

// Host and port of a URL text ("https://host:8443/path").
void splitServer(const std::string& url, std::string* host, std::optional<int>* port) {
  std::string rest = url;
  if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
  // The path goes before the user part is looked for, so that an '@' in a path is not taken for
  // the end of a user name.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  // The colons of a bracketed IPv6 address belong to the address, so a text with ']' is kept whole
  // as the host.
  if (auto colon = rest.rfind(':'); colon != std::string::npos && rest.find(']') == std::string::npos) {
    const std::string digits = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    // At most five digits reach stoi, so it cannot overflow. A port that is empty or not a number
    // is cut from the host and left unset.
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 6)
      *port = std::stoi(digits);
  }
  *host = rest;
}

// Never destroyed: the agent's threads may ask for it while the process exits.
struct DefaultService {
  std::mutex mutex;
  // Guarded by mutex; unset until the default is first asked for or set.
  std::optional<std::string> service;
};

DefaultService& defaultServiceState() {
  static DefaultService* const s = new DefaultService;
  return *s;
}

}  // namespace

// An absent service takes the default as it is now, so a later change of the default does not move
// this store. The item store is shared and not owned.
UICKeyChainStore::UICKeyChainStore(OptString service, OptString accessGroup)
    : service_(service ? *service : defaultService()),
      accessGroup_(std::move(accessGroup)),
      items_(&security::KeychainItems::shared()) {}

// The server text is kept as given; query() takes host and port from it each time.
UICKeyChainStore::UICKeyChainStore(const std::string& server, long long protocolType, long long authenticationType)
    : itemClass_(UICKeyChainStoreItemClassInternetPassword),
      server_(server),
      protocolType_(protocolType),
      authenticationType_(authenticationType),
      items_(&security::KeychainItems::shared()) {}

// These two macros are the input of the include that follows, so they must be defined before it
// and name this class and its list of calls.
#define KX_DOOR_CLASS UICKeyChainStore
#define KX_DOOR_CALLS "sdk/agent/UICKeyChainStoreCalls.inc"
#include "sdk/agent/VexaDoorBodies.inc"

// The local static is built once, on the first call, even when several threads arrive together.
UICKeyChainStore& UICKeyChainStore::sharedStore() {
  // Lives for the whole process: the agent's threads may still use it while the process exits.
  static UICKeyChainStore* const store = new UICKeyChainStore(std::string("com.okt.OKTVexa"));
  return *store;
}

std::string UICKeyChainStore::defaultServiceInside() {
  auto& s = defaultServiceState();
  std::lock_guard lock(s.mutex);
  // The bundle identifier is read at the first request and then kept, so later changes to it have
  // no effect here. A service set beforehand means that it is not read at all.
  if (!s.service) s.service = VexaAppSettings::bundleIdentifier();
  return *s.service;
}

// Affects stores built afterwards; existing ones hold their own copy of the service.
void UICKeyChainStore::setDefaultServiceInside(std::string service) {
  auto& s = defaultServiceState();
  std::lock_guard lock(s.mutex);
  s.service = std::move(service);
}

// Describes which items belong to this store, without a key. Callers add "acct" for one item or
// use it as it is for all of them, and attributesForKey starts a new item from it.
json UICKeyChainStore::query() const {
  json q = json::object();
  if (const char* c = classCode(itemClass_)) q["class"] = c;
  // A search term that matches items whatever their synchronization setting. It is not a value an
  // item can hold, so attributesForKey replaces it.
  q["sync"] = "any";
  if (itemClass_ == UICKeyChainStoreItemClassGenericPassword) {
    q["svce"] = service_;
    if (accessGroup_) q["agrp"] = *accessGroup_;
  } else if (itemClass_ == UICKeyChainStoreItemClassInternetPassword) {
    std::string host;
    std::optional<int> port;
    splitServer(server_, &host, &port);
    // Parts that are missing or unknown are left out of the query and so do not narrow the match.
    if (!host.empty()) q["srvr"] = host;
    if (port) q["port"] = *port;
    if (const char* p = lookup(kProtocols, protocolType_)) q["ptcl"] = p;
    if (const char* a = lookup(kAuthTypes, authenticationType_)) q["atyp"] = a;
  }
  return q;
}

// Returns true when a name is not UTF-8, after filling the error. nlohmann::json accepts such text
// but throws when it is serialized, so callers check before they build a query. A null key passes,
// for the calls that concern the whole store.
bool UICKeyChainStore::namesRefused(const OptString& key, Error* error) const {
  if (key && !foundation::isUtf8(*key)) return !argumentError(error, "the key is not UTF-8 text");
  if (!foundation::isUtf8(service_)) return !argumentError(error, "the service is not UTF-8 text");
  if (accessGroup_ && !foundation::isUtf8(*accessGroup_))
    return !argumentError(error, "the access group is not UTF-8 text");
  if (!foundation::isUtf8(server_)) return !argumentError(error, "the server is not UTF-8 text");
  return false;
}

// Serves both kinds of write. With a key it builds a complete new item from query(); without one
// it builds just the attributes to change, because for an update the query already says which item
// is meant.
bool UICKeyChainStore::attributesForKey(const OptString& key, const Bytes& value, json* out, Error*) const {
  json a = key ? query() : json::object();
  a.erase("sync");
  if (key) a["acct"] = *key;
  a["v_Data"] = toBase64(value);
  const char* accessible = lookup(kAccessibility, accessibility_);
  // At most one of "pdmn" and "accc" is written: the plain accessibility when there is no
  // authentication policy, or the two combined when there is one. With an unknown accessibility
  // neither is.
  if (authenticationPolicy_ == 0 || !accessible) {
    if (accessible) a["pdmn"] = accessible;
  } else {
    a["accc"] = {{"accessibility", accessible}, {"flags", authenticationPolicy_}};
  }
  // Replaces the "any" of the query with this store's actual setting.
  a["sync"] = synchronizable_;
  *out = std::move(a);
  return true;
}

// ---- Items -----------------------------------------------------------------------------------

std::optional<Bytes> UICKeyChainStore::dataForKeyInside(const OptString& key, Error* error) const {
  if (!key) {
    argumentError(error, kKeyMessage);
    return std::nullopt;
  }
  if (namesRefused(key, error)) return std::nullopt;
  json q = query();
  q["acct"] = *key;
  std::vector<json> found;
  const int status = items_->copyMatching(q, false, &found);
  // Absence returns nothing and leaves the error untouched; readTextInside needs that to tell
  // absent from failed.
  if (status == security::kSecItemNotFound) return std::nullopt;
  if (status != security::kSecSuccess) {
    securityError(error, status, *items_);
    return std::nullopt;
  }
  // Reached after a success status, and front() needs that success to have filled the list. An
  // item without "v_Data", or with data that does not decode, is reported as unexpected and not as
  // absent.
  auto data = found.front().contains("v_Data") ? fromBase64(found.front()["v_Data"]) : std::nullopt;
  if (!data) foundation::fail(error, {kUICKeyChainStoreErrorDomain, UICKeyChainStoreErrorUnexpected, "Unexpected error has occurred."});
  return data;
}

OptString UICKeyChainStore::stringForKeyInside(const OptString& key, Error* error) const {
  auto data = dataForKey(key, error);
  if (!data) return std::nullopt;
  std::string text(data->begin(), data->end());
  // The bytes may have been stored through setData, which takes any content, so they are checked
  // before they are returned as text.
  if (!VexaHelper::isValidUtf8(text)) {
    conversionError(error, "failed to convert data to string");
    return std::nullopt;
  }
  return text;
}

// Separates four outcomes that stringForKey folds into two: found, absent, damaged item and
// unreadable store.
KeychainText UICKeyChainStore::readTextInside(const std::string& key) const {
  Error error;
  auto text = stringForKey(key, &error);
  if (text) return KeychainText::found(std::move(*text));
  // No text and no error means that the item does not exist.
  if (!error.isError()) return KeychainText::absent();
  // Bytes that are not text, or an item not in an item's form, are the item's own damage;
  // anything else is the store's status: the store could not be read.
  const bool damaged = error.code == UICKeyChainStoreErrorConversion || error.code == UICKeyChainStoreErrorUnexpected;
  return KeychainText::failed(damaged ? KeychainText::State::Damaged : KeychainText::State::Unreadable, std::move(error));
}

// Without an error to fill, a failed read looks the same as a missing key.
OptString UICKeyChainStore::objectForKeyedSubscriptInside(const OptString& key) const { return stringForKeyInside(key); }

// The result is dropped, so a failed write goes unnoticed by the caller; setString reports it. A
// null value removes the item.
void UICKeyChainStore::setObjectInside(const OptString& value, const OptString& key) { (void)setStringInside(value, key); }

bool UICKeyChainStore::setStringInside(const OptString& value, const OptString& key, Error* error) {
  return setString(value, key, std::nullopt, std::nullopt, std::nullopt, error);
}

bool UICKeyChainStore::setStringInside(const OptString& value, const OptString& key, const std::optional<Bytes>& genericAttribute,
                                 const OptString& label, const OptString& comment, Error* error) {
  // A null value goes on as null data, which setData treats as a removal; an empty text is stored
  // as an item with no bytes.
  if (!value) return setData(std::nullopt, key, genericAttribute, label, comment, error);
  // Checked on the way in, because stringForKey would refuse to give the same bytes back.
  if (!VexaHelper::isValidUtf8(*value)) return conversionError(error, "failed to convert string to data");
  return setData(Bytes(value->begin(), value->end()), key, genericAttribute, label, comment, error);
}

bool UICKeyChainStore::setDataInside(const std::optional<Bytes>& data, const OptString& key, Error* error) {
  return setData(data, key, std::nullopt, std::nullopt, std::nullopt, error);
}

bool UICKeyChainStore::setDataInside(const std::optional<Bytes>& data, const OptString& key,
                               const std::optional<Bytes>& genericAttribute, const OptString& label,
                               const OptString& comment, Error* error) {
  // The key is checked before the data, so a null key is an error even when the call would be a
  // removal.
  if (!key) return argumentError(error, kKeyMessage);
  if (namesRefused(key, error)) return false;
  // Null data means removal, and removing a key that does not exist succeeds.
  if (!data) return removeItemForKey(key, error);
  json q = query();
  q["acct"] = *key;
  // No list is passed, since just the status is needed to choose between update and add.
  const int lookupStatus = items_->copyMatching(q, false, nullptr);
  json attributes;
  // A status of "interaction not allowed" is handled like an existing item: it is updated, not
  // added a second time.
  if (lookupStatus == security::kSecSuccess || lookupStatus == security::kSecInteractionNotAllowed) {
    if (!attributesForKey(std::nullopt, *data, &attributes, error)) return false;
    // The optional attributes are sent when given; an absent one is not part of the update.
    if (genericAttribute) attributes["gena"] = toBase64(*genericAttribute);
    if (label) attributes["labl"] = *label;
    if (comment) attributes["icmt"] = *comment;
    const int status = items_->update(q, attributes);
    return status == security::kSecSuccess || securityError(error, status, *items_);
  }
  if (lookupStatus == security::kSecItemNotFound) {
    // With the key, the attributes include class, service or server, and account, which the new
    // item needs to be found again.
    if (!attributesForKey(key, *data, &attributes, error)) return false;
    if (genericAttribute) attributes["gena"] = toBase64(*genericAttribute);
    if (label) attributes["labl"] = *label;
    if (comment) attributes["icmt"] = *comment;
    const int status = items_->add(attributes);
    return status == security::kSecSuccess || securityError(error, status, *items_);
  }
  // Other lookup statuses stop the call before it writes anything.
  return securityError(error, lookupStatus, *items_);
}

bool UICKeyChainStore::removeItemForKeyInside(const OptString& key, Error* error) {
  if (!key) return argumentError(error, kKeyMessage);
  if (namesRefused(key, error)) return false;
  json q = query();
  q["acct"] = *key;
  const int status = items_->remove(q);
  // A missing item counts as success, so removing the same key twice gives true both times.
  return status == security::kSecSuccess || status == security::kSecItemNotFound || securityError(error, status, *items_);
}

bool UICKeyChainStore::removeAllItemsInside(Error* error) {
  if (namesRefused(std::nullopt, error)) return false;
  // The query has no "acct", so it covers every key of this store's service or server at once.
  const int status = items_->remove(query());
  return status == security::kSecSuccess || status == security::kSecItemNotFound || securityError(error, status, *items_);
}

bool UICKeyChainStore::containsInside(const OptString& key) const {
  if (!key || namesRefused(key, nullptr)) return false;
  json q = query();
  q["acct"] = *key;
  // A failed lookup also gives false, so false does not prove that the key is absent.
  return items_->copyMatching(q, false, nullptr) == security::kSecSuccess;
}

std::optional<json> UICKeyChainStore::itemsInside() const {
  if (namesRefused(std::nullopt, nullptr)) return std::nullopt;
  std::vector<json> found;
  const int status = items_->copyMatching(query(), true, &found);
  // An empty store gives an empty array and a failed read gives nothing, so callers can tell them
  // apart.
  if (status == security::kSecItemNotFound) return json::array();
  if (status != security::kSecSuccess) return std::nullopt;
  return json(found);
}

// Turns the store's short attribute names into readable ones and decodes the value. It reads
// nothing but the item passed in, so any store object can do it.
json UICKeyChainStore::prettify(const json& item) const {
  json p = json::object();
  const std::string cls = item.value("class", "");
  // Classes other than "inet" read as "GenericPassword".
  p["class"] = cls == "inet" ? "InternetPassword" : "GenericPassword";
  if (cls == "inet") {
    for (auto [from, to] : {std::pair{"srvr", "server"}, {"ptcl", "protocol"}, {"atyp", "authenticationType"}})
      if (item.contains(from)) p[to] = item[from];
  } else {
    if (item.contains("svce")) p["service"] = item["svce"];
    if (item.contains("agrp")) p["accessGroup"] = item["agrp"];
  }
  if (item.contains("acct")) p["key"] = item["acct"];
  // An item whose data is missing or does not decode has no "value" entry; its other attributes
  // are still shown.
  if (auto data = item.contains("v_Data") ? fromBase64(item["v_Data"]) : std::nullopt) {
    std::string text(data->begin(), data->end());
    if (VexaHelper::isValidUtf8(text)) {
      p["value"] = text;
    } else {
      // Bytes that are not UTF-8 cannot go into JSON text, so they stay in Base64, and
      // "valueIsData" tells the reader to decode them.
      p["value"] = toBase64(*data);
      p["valueIsData"] = true;
    }
  }
  if (item.contains("pdmn")) p["accessibility"] = item["pdmn"];
  if (item.contains("sync")) p["synchronizable"] = item["sync"];
  return p;
}

json UICKeyChainStore::allItemsInside() const {
  json out = json::array();
  // When the read fails the result is an empty array, the same as for an empty store; items()
  // tells the two apart.
  if (auto raw = items())
    for (const auto& i : *raw) out.push_back(prettify(i));
  return out;
}

std::vector<std::string> UICKeyChainStore::allKeysInside() const {
  std::vector<std::string> keys;
  // Works on the readable form, where "acct" is called "key"; items without a text key are
  // skipped.
  for (const auto& i : allItems())
    if (i.contains("key") && i["key"].is_string()) keys.push_back(i["key"].get<std::string>());
  return keys;
}

std::string UICKeyChainStore::descriptionInside() const {
  json all = allItems();
  if (all.empty()) return "()";
  std::string out = "(\n";
  for (const auto& i : all) out += "    " + foundation::prettyJson(i, 4);
  return out + ")";
}

std::string UICKeyChainStore::debugDescriptionInside() const {
  // Prints the store's own attribute names without prettify. "(null)" means that the read failed.
  auto raw = items();
  return raw ? foundation::prettyJson(*raw, 4) : "(null)";
}

// ---- One-shot operations -----------------------------------------------------------------------

OptString UICKeyChainStore::stringForKeyInServiceInside(const OptString& key, const OptString& service, const OptString& accessGroup,
                                         Error* error) {
  // A null key is refused before a store is built, so the default service is not looked up for it.
  if (!key) {
    argumentError(error, kKeyMessage);
    return std::nullopt;
  }
  // The temporary store lives until the call has returned, and the text comes back by value, so
  // nothing points into it.
  return UICKeyChainStore(service, accessGroup).stringForKey(key, error);
}

bool UICKeyChainStore::setStringInServiceInside(const OptString& value, const OptString& key, const OptString& service,
                                 const OptString& accessGroup, const std::optional<Bytes>& genericAttribute,
                                 Error* error) {
  if (!key) return argumentError(error, kKeyMessage);
  // Label and comment have no parameter here and are passed as absent.
  return UICKeyChainStore(service, accessGroup).setString(value, key, genericAttribute, std::nullopt, std::nullopt, error);
}

std::optional<Bytes> UICKeyChainStore::dataForKeyInServiceInside(const OptString& key, const OptString& service,
                                                  const OptString& accessGroup, Error* error) {
  if (!key) {
    argumentError(error, kKeyMessage);
    return std::nullopt;
  }
  return UICKeyChainStore(service, accessGroup).dataForKey(key, error);
}

// Null data removes the item, as it does in the member call this forwards to.
bool UICKeyChainStore::setDataInServiceInside(const std::optional<Bytes>& data, const OptString& key, const OptString& service,
                               const OptString& accessGroup, const std::optional<Bytes>& genericAttribute, Error* error) {
  if (!key) return argumentError(error, kKeyMessage);
  return UICKeyChainStore(service, accessGroup).setData(data, key, genericAttribute, std::nullopt, std::nullopt, error);
}

bool UICKeyChainStore::removeItemForKeyInServiceInside(const OptString& key, const OptString& service, const OptString& accessGroup,
                                        Error* error) {
  if (!key) return argumentError(error, kKeyMessage);
  return UICKeyChainStore(service, accessGroup).removeItemForKey(key, error);
}

// An absent service means the default one, so calling this without arguments clears the default
// service's items.
bool UICKeyChainStore::removeAllItemsForServiceInside(const OptString& service, const OptString& accessGroup, Error* error) {
  return UICKeyChainStore(service, accessGroup).removeAllItems(error);
}

std::optional<json> UICKeyChainStore::allKeysWithItemClassInside(long long itemClass) {
  // Numbers other than the internet class are treated as generic passwords.
  const bool internet = itemClass == UICKeyChainStoreItemClassInternetPassword;
  std::vector<json> found;
  // The query names the class alone, so the result covers all services or servers and not one
  // store's items.
  const int status = security::KeychainItems::shared().copyMatching({{"class", internet ? "inet" : "genp"}}, true, &found);
  if (status == security::kSecItemNotFound) return json::array();
  if (status != security::kSecSuccess) return std::nullopt;
  json out = json::array();
  for (const auto& i : found) {
    const char* where = internet ? "srvr" : "svce";
    // A missing attribute becomes an empty text, so each entry has both fields.
    out.push_back({{internet ? "server" : "service", i.value(where, "")}, {"key", i.value("acct", "")}});
  }
  return out;
}

std::optional<json> UICKeyChainStore::allItemsWithItemClassInside(long long itemClass) {
  const bool internet = itemClass == UICKeyChainStoreItemClassInternetPassword;
  std::vector<json> found;
  const int status = security::KeychainItems::shared().copyMatching({{"class", internet ? "inet" : "genp"}}, true, &found);
  if (status == security::kSecItemNotFound) return json::array();
  if (status != security::kSecSuccess) return std::nullopt;
  json out = json::array();
  // Needed just to call prettify, so the default service it gets has no influence on the result.
  UICKeyChainStore any;
  for (const auto& i : found) out.push_back(any.prettify(i));
  return out;
}

// ---- Shared web credentials ---------------------------------------------------------------------

namespace {
// There is no store of shared web credentials on this platform (nothing to share them with).
Error credentialsUnavailable() {
  return {kUICKeyChainStoreErrorDomain, security::kSecUnimplemented,
          "Shared web credentials are not available on this device."};
}

// Picks the error for a call that needs a server: without a host the argument is at fault,
// otherwise the feature is unavailable. A store built for a service has no server text and so gets
// the first one.
Error credentialsError(const std::string& server) {
  std::string host;
  std::optional<int> port;
  splitServer(server, &host, &port);
  if (host.empty()) return {kUICKeyChainStoreErrorDomain, UICKeyChainStoreErrorInvalidArguments, kServerMessage};
  return credentialsUnavailable();
}
// Calls the application's completion behind the door: one that throws is logged by its type.
template <class F, class... A>
void answer(const F& completion, A&&... args) {
  (void)completion.call({"UICKeyChainStore", "completion block", &vexa_door::log}, std::forward<A>(args)...);
}
}  // namespace

void UICKeyChainStore::requestSharedWebCredentialInside(const SharedCredentialsCompletion& completion) {
  requestSharedWebCredential(std::nullopt, std::nullopt, completion);
}

void UICKeyChainStore::requestSharedWebCredentialInside(const OptString&, const OptString&,
                                                  const SharedCredentialsCompletion& completion) {
  // The completion runs on the calling thread before this call returns. It gets an empty list
  // together with the error.
  answer(completion, json::array(), credentialsUnavailable());
}

void UICKeyChainStore::sharedPasswordWithCompletionInside(
    const KXBlock<void(OptString, OptString, Error)>& completion) const {
  // Both texts are absent and the error carries the reason, so the completion must look at the
  // error first.
  answer(completion, std::nullopt, std::nullopt, credentialsError(server_));
}
void UICKeyChainStore::sharedPasswordForAccountInside(const std::string&,
                                                const KXBlock<void(OptString, Error)>& completion) const {
  answer(completion, std::nullopt, credentialsError(server_));
}
void UICKeyChainStore::setSharedPasswordInside(const OptString&, const std::string&,
                                         const KXBlock<void(Error)>& completion) const {
  answer(completion, credentialsError(server_));
}
void UICKeyChainStore::removeSharedPasswordForAccountInside(const std::string& account,
                                                      const KXBlock<void(Error)>& completion) const {
  // Removing is the same as setting no password, so both report the same errors.
  setSharedPassword(std::nullopt, account, completion);
}

// Gives twelve random characters in groups of three, such as "abc-def-ghj-kmn", 15 characters with
// the dashes. It returns an empty text when no random bytes can be had, so callers must check for
// that.
std::string UICKeyChainStore::generatePasswordInside() {
  // Has 57 characters and leaves out l, I, O, 0 and 1, which are easily misread.
  static const char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char random[12];
  if (!crypto::randomBytes(random, sizeof random)) return {};
  std::string out;
  for (size_t i = 0; i < sizeof random; ++i) {
    // A dash goes before the characters at 3, 6 and 9, so there is none at either end.
    if (i && i % 3 == 0) out += '-';
    // sizeof counts the terminating zero, hence the minus one; without it a zero byte could get
    // into the password. A random byte of 200 gives 200 % 57 = 29, which is 'E'.
    out += kAlphabet[random[i] % (sizeof kAlphabet - 1)];
  }
  return out;
}

}  // namespace kestra
