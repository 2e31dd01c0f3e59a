#pragma once
// UICKeyChainStore: the agent's door to the phone's secret store (platform/security). One
// store is a set of password items that share an item class and either a service (generic
// passwords) or a server, protocol and authentication type (internet passwords); items are
// addressed by key (the account attribute) and hold bytes or UTF-8 text. The agent keeps
// what must outlive a reinstallation of the application in `sharedStore()` (service
// "com.okt.OKTVexa").
//
// Errors are in the domain "com.okt.OKTVexa": 1 for a missing key or server, -67594 for a
// value that is not UTF-8, the store's status for a store failure ("Security error has
// occurred."), -99999 for anything else ("Unexpected error has occurred."). An `Error*`
// is written only on failure and only when given. Reading a missing key gives nothing and no
// error; removing one succeeds.
//
// Threads: any; every call goes to the file store synchronously. The shared store and the
// default service are made once, thread-safely.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.h"
#include "platform/foundation/Error.h"
#include "sdk/foundation/KXCallerDoor.h"

namespace security {
class KeychainItems;
}

namespace kestra {

using foundation::Bytes;
using foundation::Error;
using OptString = std::optional<std::string>;

inline constexpr const char* kUICKeyChainStoreErrorDomain = "com.okt.OKTVexa";

enum UICKeyChainStoreItemClass : long long { UICKeyChainStoreItemClassGenericPassword = 1, UICKeyChainStoreItemClassInternetPassword = 2 };
enum UICKeyChainStoreErrorCode : int {
  UICKeyChainStoreErrorInvalidArguments = 1,
  UICKeyChainStoreErrorConversion = -67594,
  UICKeyChainStoreErrorUnexpected = -99999,
};
// Protocols 1..29 and authentication types 1..8 in the platform's order; accessibility 1..7.
inline constexpr long long kUICKeyChainStoreAuthenticationTypeDefault = 8;
inline constexpr long long kUICKeyChainStoreAccessibilityAfterFirstUnlock = 2;

// One read of an item as text, which the reader must open: the text, no such item, an item
// whose bytes are not text (or not an item's form), or a store that could not be read at all
// (its file unreadable, its folder refused). The last is never "no such item": a reader that
// takes it for one would act on a setting it could not see.
class [[nodiscard]] KeychainText {
 public:
  enum class State { Found, Absent, Damaged, Unreadable };
  static KeychainText found(std::string text) { return KeychainText(State::Found, std::move(text), {}); }
  static KeychainText absent() { return KeychainText(State::Absent, {}, {}); }
  static KeychainText failed(State state, Error why) { return KeychainText(state, {}, std::move(why)); }
  // A read that did not get as far as the store's answer (the door's answer when a read
  // threw): could not be read, "Unexpected error has occurred.".
  KeychainText()
      : KeychainText(State::Unreadable, {},
                     Error(kUICKeyChainStoreErrorDomain, UICKeyChainStoreErrorUnexpected, "Unexpected error has occurred.")) {}

  State state() const { return state_; }
  bool isFound() const { return state_ == State::Found; }
  bool isAbsent() const { return state_ == State::Absent; }
  bool isDamaged() const { return state_ == State::Damaged; }
  bool isUnreadable() const { return state_ == State::Unreadable; }
  // The text; "" unless found.
  const std::string& text() const { return text_; }
  // Why not, when damaged or unreadable.
  const Error& error() const { return error_; }

 private:
  KeychainText(State state, std::string text, Error error)
      : state_(state), text_(std::move(text)), error_(std::move(error)) {}
  State state_;
  std::string text_;
  Error error_;
};

class UICKeyChainStore {
 public:
  // Generic-password store of `service` (the default service when absent).
  explicit UICKeyChainStore(OptString service = std::nullopt, OptString accessGroup = std::nullopt);
  // Internet-password store of `server` (a URL; its host and port become attributes).
  UICKeyChainStore(const std::string& server, long long protocolType,
                   long long authenticationType = kUICKeyChainStoreAuthenticationTypeDefault);
  // The agent's store.
  static UICKeyChainStore& sharedStore();
  static std::shared_ptr<UICKeyChainStore> keyChainStore() { return std::make_shared<UICKeyChainStore>(); }
  static std::shared_ptr<UICKeyChainStore> keyChainStoreWithService(OptString service, OptString accessGroup = std::nullopt) {
    return std::make_shared<UICKeyChainStore>(std::move(service), std::move(accessGroup));
  }
  static std::shared_ptr<UICKeyChainStore> keyChainStoreWithServer(const std::string& server, long long protocolType,
                                                                   long long authenticationType = kUICKeyChainStoreAuthenticationTypeDefault) {
    return std::make_shared<UICKeyChainStore>(server, protocolType, authenticationType);
  }
  using SharedCredentialsCompletion = KXBlock<void(const nlohmann::json& credentials, Error error)>;

  // Every call that reaches the store, through the SDK's door (UICKeyChainStoreCalls.inc;
  // bodies in UICKeyChainStore.cpp).
#define KX_DOOR_CALLS "sdk/agent/UICKeyChainStoreCalls.inc"
#include "sdk/agent/VexaDoorDeclare.inc"

  // ---- Options ---------------------------------------------------------------------------
  long long itemClass() const { return itemClass_; }
  const std::string& service() const { return service_; }
  const OptString& accessGroup() const { return accessGroup_; }
  const std::string& server() const { return server_; }
  long long protocolType() const { return protocolType_; }
  long long authenticationType() const { return authenticationType_; }
  bool synchronizable() const { return synchronizable_; }
  void setSynchronizable(bool on) { synchronizable_ = on; }
  long long accessibility() const { return accessibility_; }
  void setAccessibility(long long a) { accessibility_ = a; }
  void setAccessibility(long long a, long long authenticationPolicy) {
    accessibility_ = a;
    authenticationPolicy_ = authenticationPolicy;
  }
  long long authenticationPolicy() const { return authenticationPolicy_; }
  const OptString& authenticationPrompt() const { return authenticationPrompt_; }
  void setAuthenticationPrompt(OptString prompt) { authenticationPrompt_ = std::move(prompt); }
  void synchronize() {}
  bool synchronizeWithError(Error* = nullptr) { return true; }

  // Routes this store to another item file (tests).
  void setItemStore(security::KeychainItems* items) { items_ = items; }

 private:
#include "sdk/agent/VexaDoorInside.inc"
  nlohmann::json query() const;
  // Refuses (an argument error) a key, or a store's service, access group or server, that is
  // not UTF-8: the keychain's file could not keep such a name, and two of them would become
  // one item.
  bool namesRefused(const OptString& key, Error* error) const;
  bool attributesForKey(const OptString& key, const Bytes& value, nlohmann::json* out, Error* error) const;
  nlohmann::json prettify(const nlohmann::json& item) const;

  long long itemClass_ = UICKeyChainStoreItemClassGenericPassword;
  std::string service_;
  OptString accessGroup_;
  std::string server_;
  long long protocolType_ = 0;
  long long authenticationType_ = 0;
  bool synchronizable_ = false;
  long long accessibility_ = kUICKeyChainStoreAccessibilityAfterFirstUnlock;
  long long authenticationPolicy_ = 0;
  OptString authenticationPrompt_;
  security::KeychainItems* items_;
};

}  // namespace kestra
