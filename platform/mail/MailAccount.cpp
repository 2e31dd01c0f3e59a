/*
 * Builds the sending account from the user defaults and the keychain, and stores the password that
 * a later reading finds. Both directions use the same keychain query and base64 data, so a change
 * to either must be made on both sides. A password that cannot be read does not make the account
 * disappear: the reason is kept in `passwordProblem`, and the sender must check it before logging
 * in. The base64 work is done by libcrypto, which may fail to open.
 */
#include "platform/mail/MailAccount.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/crypto/CryptoLibrary.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/security/KeychainItems.h"

namespace mail {
namespace {

// Serves as the lookup, the removal filter and the base of the stored item. A field changed here
// also stops items stored earlier from matching.
nlohmann::json passwordQuery(const std::string& server, const std::string& user) {
  return {{"class", "inet"}, {"srvr", server}, {"acct", user}, {"ptcl", "smtp"}};
}

// The parameter is `unsigned char` because `std::tolower` is undefined for negative values, which
// a plain char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The bytes of base64 `text` decoded by `lib`, or nothing when it is not base64 (a length not a
// multiple of four, a character outside the alphabet, padding other than at the end).
std::optional<std::string> decodeBase64(const crypto::CryptoLibrary& lib, const std::string& text) {
  if (text.size() % 4) return std::nullopt;
  // Only the trailing `=` signs are exempt from the alphabet check below. For "a===" the padding
  // is 2, so the `=` at index 1 is still checked and refused.
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!inAlphabet) return std::nullopt;
  }
  if (text.empty()) return std::string();
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = lib.decode_block(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  // The decoder counts padding as zero bytes, so these are cut off the end. "YQ==" has padding 2,
  // decodes to 3 bytes and leaves 1, the letter "a".
  if (n < 0 || static_cast<size_t>(n) < padding) return std::nullopt;
  return std::string(out.begin(), out.begin() + static_cast<long>(static_cast<size_t>(n) - padding));
}

// Why the data of the keychain's password item cannot be the user's password (missing, not
// base64, empty: `storePassword` stores none of these); nothing when `password` is set to it.
std::optional<std::string> passwordDataProblem(const nlohmann::json& item, std::string& password) {
  const auto data = item.find("v_Data");
  // The type is checked before `get_ref`, which throws when the value is not a string.
  if (data == item.end() || !data->is_string()) return "its keychain item holds no password data";
  if (data->get_ref<const std::string&>().empty()) return "its keychain item holds an empty password";
  const crypto::CryptoLibrary* lib = crypto::CryptoLibrary::get();
  if (!lib) return "libcrypto, which decodes it, could not be opened";
  auto decoded = decodeBase64(*lib, data->get<std::string>());
  if (!decoded) return "its keychain item's data is not base64 text";
  if (decoded->empty()) return "its keychain item holds an empty password";
  password = std::move(*decoded);
  return std::nullopt;
}

}  // namespace

std::string encodeBase64(const std::string& bytes) {
  const crypto::CryptoLibrary* lib = crypto::CryptoLibrary::get();
  if (!lib) return {};
  // Four characters for every three bytes begun, plus one for the NUL the encoder writes. Four
  // bytes need 4 * (6 / 3) + 1 = 9. The returned count leaves the NUL out, so it does not reach
  // the string.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n = lib->encode_block(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
  return std::string(out.begin(), out.begin() + n);
}

int MailAccount::effectivePort() const {
  if (port > 0) return port;
  switch (security) {
    case MailSecurity::Tls: return 465;
    case MailSecurity::StartTls: return 587;
    case MailSecurity::None: return 25;
  }
  // Reached only if `security` holds a value outside the enumerators.
  return 25;
}

std::string MailAccount::url() const {
  return std::string(security == MailSecurity::Tls ? "smtps://" : "smtp://") + server + ":" +
         std::to_string(effectivePort());
}

std::optional<MailAccount> MailAccount::fromUserDefaults() {
  auto& defaults = foundation::UserDefaults::standard();
  MailAccount a;
  a.server = defaults.stringForKey(kMailServerKey).value_or("");
  if (a.server.empty()) return std::nullopt;
  a.port = static_cast<int>(defaults.integerForKey(kMailPortKey));
  const std::string security = lower(defaults.stringForKey(kMailSecurityKey).value_or("starttls"));
  // A word that is not recognised falls back to STARTTLS, so a misspelt setting does not turn
  // encryption off.
  a.security = security == "tls" ? MailSecurity::Tls : security == "none" ? MailSecurity::None : MailSecurity::StartTls;
  a.user = defaults.stringForKey(kMailUserKey).value_or("");
  a.from = defaults.stringForKey(kMailFromKey).value_or(a.user);
  // Without a login the keychain is not asked, and both `password` and `passwordProblem` stay
  // empty.
  if (!a.user.empty()) {
    auto& keychain = security::KeychainItems::shared();
    std::vector<nlohmann::json> items;
    const int status = keychain.copyMatching(passwordQuery(a.server, a.user), false, &items);
    // Stays empty only when the password was read. Every other outcome must put a reason here, or
    // the account would pass as usable with an empty password.
    std::string why;
    if (status == security::kSecSuccess && !items.empty()) {
      why = passwordDataProblem(items.front(), a.password).value_or("");
    } else if (status == security::kSecSuccess || status == security::kSecItemNotFound) {
      why = "no password is stored for it in the keychain";
    } else {
      // The most specific reason wins: the keychain's own reading problem, then its folder's, and
      // the bare status number only when both are empty.
      why = keychain.readProblem();
      if (why.empty()) why = keychain.folderProblem();
      if (why.empty()) why = "the keychain answered " + std::to_string(status);
    }
    if (!why.empty())
      a.passwordProblem = "The mail password of " + a.user + " at " + a.server + " could not be read: " + why;
  }
  return a;
}

bool MailAccount::storePassword(const std::string& server, const std::string& user, const std::string& password) {
  if (password.empty()) return false;  // read back as a password that could not be read
  auto& keychain = security::KeychainItems::shared();
  const auto query = passwordQuery(server, user);
  // The old item goes first, because `fromUserDefaults` takes the first match and must not meet a
  // replaced password.
  keychain.remove(query);
  auto item = query;
  // Base64 keeps the JSON value plain ASCII whatever bytes the password holds.
  item["v_Data"] = encodeBase64(password);
  return keychain.add(item) == security::kSecSuccess;
}

}  // namespace mail
